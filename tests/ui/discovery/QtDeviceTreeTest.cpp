/*
 * Feeds module replies through a real DeviceList into a QtDeviceTree on a live QTreeWidget, then
 * checks what the widget holds: labels, order, nesting, icons, selection and records. Other tests
 * call the tree directly for single items, or check the strip of state images without any list.
 * The fixture's widget, tree and list share one chain, so a reply handed to the list shows up in
 * the widget with no further call.
 */
#include "core/discovery/DeviceList.h"
#include "core/discovery/ModuleReplies.h"
#include "ui/discovery/QtDeviceTree.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTreeWidget>

#include <string>

using namespace WireFormat;

namespace {

// The tree as text, as the recording fake renders it: "state|label" per item
// in tree order, children indented, " <selected>" after the selection.
QString Dump(const QTreeWidget& widget) {
    QString out;
    // The lambda gets itself as an argument because a variable declared auto cannot be used in its
    // own initialiser. Each level adds one to depth, so a child's line starts with two spaces.
    const auto dumpItem = [&](const auto& self, QTreeWidgetItem* item, int depth) -> void {
        out += QString(depth * 2, QLatin1Char(' ')) + QString::number(QtDeviceTree::StateImageOf(item)) +
               QLatin1Char('|') + item->text(0) + (item->isSelected() ? QStringLiteral(" <selected>") : QString()) +
               QLatin1Char('\n');
        for (int index = 0; index < item->childCount(); ++index) {
            self(self, item->child(index), depth + 1);
        }
    };
    for (int index = 0; index < widget.topLevelItemCount(); ++index) {
        dumpItem(dumpItem, widget.topLevelItem(index), 0);
    }
    return out;
}

class QtDeviceTreeTest : public testing::Test {
protected:
    void Receive(const ReplyFields& fields, Ipv4Address sender) { list.HandleReply(BuildReply(fields), sender); }

    // The order of these three matters: the tree is built on the widget and the list on the tree,
    // and destruction runs the other way, so neither outlives what it was built on.
    QTreeWidget widget;
    QtDeviceTree tree{&widget};
    DeviceList list{tree};
};

TEST_F(QtDeviceTreeTest, ShowsTheListInArrivalOrderWithStateImagesAndRecords) {
    Receive(Module(5), Ipv4Address(192, 168, 1, 5));
    Receive(Module(9), Ipv4Address(192, 168, 1, 9));
    ReplyFields wireless = Module(9, 2);
    wireless.interfaceKind = 1;
    wireless.configuredAddress = Ipv4Address();
    wireless.currentAddress = Ipv4Address(10, 0, 0, 7);
    Receive(wireless, Ipv4Address(172, 16, 0, 1));
    Receive(Module(7), Ipv4Address(192, 168, 1, 7));

    EXPECT_EQ(Dump(widget), QStringLiteral("2|M5  at 192.168.1.5 running :App <selected>\n"
                                           "1|M9 running :App\n"
                                           "  2|Ethernet at 192.168.1.9\n"
                                           "  5|WiFi DHCP'd at 10.0.0.7\n"
                                           "2|M7  at 192.168.1.7 running :App\n"));
    // Every item carries its record and an icon for its state image.
    for (const DeviceRecord* module = list.head(); module; module = module->next.get()) {
        QTreeWidgetItem* item = QtDeviceTree::ItemOf(module->treeItem);
        EXPECT_EQ(tree.ItemData(module->treeItem), module);
        EXPECT_FALSE(item->icon(0).isNull());
        for (const DeviceRecord* child = module->firstChild.get(); child; child = child->next.get()) {
            EXPECT_EQ(tree.ItemData(child->treeItem), child);
            EXPECT_EQ(QtDeviceTree::ItemOf(child->treeItem)->parent(), item);
        }
    }
    // The list runs against the tree's order: of three modules, M5 is two steps after the head,
    // yet it is the first item in the widget. The later arrivals have not moved the selection.
    EXPECT_EQ(tree.SelectedItem(), list.head()->next->next->treeItem);  // M5, the first heard

    list.Clear();
    EXPECT_EQ(widget.topLevelItemCount(), 0);
    EXPECT_EQ(tree.SelectedItem(), TreeItem::None);
}

TEST_F(QtDeviceTreeTest, StateImageZeroShowsNoImage) {
    const TreeItem item = tree.InsertItem("plain", TreeItem::None);
    // Image 3 goes on first, so that the null icon below proves a removal and not just an item
    // that never had an icon.
    tree.SetStateImage(item, 3);
    EXPECT_FALSE(QtDeviceTree::ItemOf(item)->icon(0).isNull());
    tree.SetStateImage(item, 0);
    EXPECT_TRUE(QtDeviceTree::ItemOf(item)->icon(0).isNull());
    EXPECT_EQ(QtDeviceTree::StateImageOf(QtDeviceTree::ItemOf(item)), 0);
}

TEST_F(QtDeviceTreeTest, TextsAreTheLocaleEightBitBytes) {
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \x9F would swallow the e. The bytes are UTF-8, C3 B6 for ö and C3 9F for ß, so the expected
    // text needs a UTF-8 locale.
    const TreeItem item = tree.InsertItem(
        "Gr\xC3\xB6\xC3\x9F"
        "e",
        TreeItem::None);
    EXPECT_EQ(QtDeviceTree::ItemOf(item)->text(0), QStringLiteral("Gr\u00F6\u00DFe"));
    tree.SetItemText(item,
                     "Stra\xC3\x9F"
                     "e running ");
    EXPECT_EQ(QtDeviceTree::ItemOf(item)->text(0), QStringLiteral("Stra\u00DFe running "));
}

TEST_F(QtDeviceTreeTest, TreeHasNoHeaderShowsRootLinesAndKeepsTheSelectionColour) {
    EXPECT_TRUE(widget.isHeaderHidden());
    EXPECT_TRUE(widget.rootIsDecorated());
    EXPECT_EQ(widget.selectionMode(), QAbstractItemView::SingleSelection);
    // With equal colours the selected module looks the same when the window is not the active one.
    EXPECT_EQ(widget.palette().color(QPalette::Inactive, QPalette::Highlight),
              widget.palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(widget.iconSize(), QSize(16, 16));
}

TEST(QtDeviceTreeImages, ImagesAreCutFromBitmap134OrDrawnWhenItIsMissing) {
    const QVector<QPixmap> images = QtDeviceTree::LoadStateImages();
    // The expected strip comes from the resource when it exists and from the drawing code
    // otherwise, so the test holds in builds with or without the bitmap.
    const QPixmap bitmap = QFile::exists(QString::fromLatin1(QtDeviceTree::StateImagesResource))
                               ? QPixmap(QString::fromLatin1(QtDeviceTree::StateImagesResource))
                               : QtDeviceTree::DrawStateImagesBitmap();
    ASSERT_EQ(bitmap.size(), QSize(128, 16));
    ASSERT_EQ(images.size(), 8);
    for (int index = 0; index < images.size(); ++index) {
        EXPECT_EQ(images[index].size(), QSize(16, 16));
        // Image n starts at column 16n, so image 3 covers columns 48 to 63. The comparison goes
        // through QImage, which compares pixels.
        EXPECT_EQ(images[index].toImage(), bitmap.copy(index * 16, 0, 16, 16).toImage()) << index;
    }
}

TEST(QtDeviceTreeImages, DrawnImagesHaveTheDescribedFramesAndColours) {
    const QImage bitmap = QtDeviceTree::DrawStateImagesBitmap().toImage();
    ASSERT_EQ(bitmap.size(), QSize(128, 16));
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor green(0, 255, 0);
    const QColor red(255, 0, 0);
    const QColor masked(16, 0, 0);
    struct Case {
        int image;
        QColor corner;      // top-left pixel
        QColor background;  // just inside the frame
    };
    // Image 7 is the one without a black frame: its corner is as white as its inside.
    const Case cases[] = {
        {0, black, green}, {1, black, green}, {2, black, green}, {3, black, red},
        {4, black, green}, {5, black, red},   {6, black, white}, {7, white, white},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitmap.pixelColor(c.image * 16, 0), c.corner) << c.image;
        EXPECT_EQ(bitmap.pixelColor(c.image * 16 + 1, 1), c.background) << c.image;
    }
    // Every image is drawn opaque: no pixel has the mask colour.
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            ASSERT_NE(bitmap.pixelColor(x, y), masked) << x << "," << y;
        }
    }
    // Red images carry the white symbol, not just the red background.
    for (int image : {3, 5}) {
        bool hasWhite = false;
        // Rows and columns 1 to 14 leave out the one-pixel border, so only white inside the image
        // counts.
        for (int y = 1; y < 15; ++y) {
            for (int x = 1; x < 15; ++x) {
                hasWhite = hasWhite || bitmap.pixelColor(image * 16 + x, y) == white;
            }
        }
        EXPECT_TRUE(hasWhite) << image;
    }
}

}  // namespace
