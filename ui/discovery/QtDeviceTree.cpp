#include "ui/discovery/QtDeviceTree.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTreeWidget>

namespace {

// Where an item keeps its record and its state image index.
constexpr int RecordRole = Qt::UserRole;
constexpr int StateImageRole = Qt::UserRole + 1;

// Colours of the 16-colour palette the state images are drawn in.
const QColor Black(0, 0, 0);
const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);
const QColor Grey(128, 128, 128);
const QColor White(255, 255, 255);

// Draws the dotted lines that join items to their parents and siblings; the
// base style then draws the expand and collapse buttons over them, as a tree
// with lines and buttons shows them.
class BranchLineStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorBranch) {
            DrawLines(*option, *painter);
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    static void DrawLines(const QStyleOption& option, QPainter& painter) {
        const QRect& rect = option.rect;
        const int middleX = rect.left() + rect.width() / 2;
        const int middleY = rect.top() + rect.height() / 2;
        painter.save();
        painter.setPen(QPen(option.palette.color(QPalette::Dark), 1, Qt::DotLine));
        if (option.state & QStyle::State_Item) {
            painter.drawLine(middleX, middleY, rect.right(), middleY);
            painter.drawLine(middleX, rect.top(), middleX, middleY);
        }
        if (option.state & QStyle::State_Sibling) {
            painter.drawLine(middleX, rect.top(), middleX, rect.bottom());
        }
        painter.restore();
    }
};

void DrawFrame(QPainter& painter, int left) {
    painter.setPen(Black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(left, 0, QtDeviceTree::StateImageSize - 1, QtDeviceTree::StateImageSize - 1);
}

void FillBackground(QPainter& painter, int left, const QColor& colour) {
    painter.fillRect(left, 0, QtDeviceTree::StateImageSize, QtDeviceTree::StateImageSize, colour);
}

// The letters O and k, three pixels apart.
void DrawOk(QPainter& painter, int left) {
    painter.setPen(Black);
    painter.drawRect(left + 3, 4, 4, 7);
    painter.drawLine(left + 9, 4, left + 9, 11);
    painter.drawLine(left + 10, 8, left + 12, 6);
    painter.drawLine(left + 10, 8, left + 12, 11);
}

// A trunk with three branches, each ending in a list entry.
void DrawBranchingList(QPainter& painter, int left) {
    painter.setPen(Black);
    painter.drawLine(left + 4, 3, left + 4, 12);
    for (int y : {4, 8, 12}) {
        painter.drawLine(left + 4, y, left + 7, y);
        painter.fillRect(left + 8, y - 1, 5, 3, Black);
    }
}

// A network socket seen from the front: the body, the latch notch and the
// contacts.
void DrawSocket(QPainter& painter, int left, const QColor& body, const QColor& detail) {
    painter.fillRect(left + 3, 4, 10, 9, body);
    painter.fillRect(left + 6, 11, 4, 2, detail);
    for (int x = 4; x <= 11; x += 2) {
        painter.fillRect(left + x, 5, 1, 3, detail);
    }
}

// A mast with two waves on either side of its tip.
void DrawAntenna(QPainter& painter, int left, const QColor& colour) {
    painter.setPen(colour);
    painter.drawLine(left + 7, 6, left + 7, 13);
    painter.drawLine(left + 8, 6, left + 8, 13);
    painter.drawLine(left + 5, 13, left + 10, 13);
    painter.drawArc(left + 4, 2, 8, 8, 120 * 16, 120 * 16);
    painter.drawArc(left + 4, 2, 8, 8, -60 * 16, 120 * 16);
    painter.drawArc(left + 2, 0, 12, 12, 130 * 16, 100 * 16);
    painter.drawArc(left + 2, 0, 12, 12, -50 * 16, 100 * 16);
}

}  // namespace

QtDeviceTree::QtDeviceTree(QTreeWidget* tree) : tree(tree), stateImages(LoadStateImages()) {
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setRootIsDecorated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIconSize(QSize(StateImageSize, StateImageSize));
    // The selection keeps its colour while the tree has no focus.
    QPalette palette = tree->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    tree->setPalette(palette);
    // The widget does not own a style set on it; as its child the style goes
    // with it.
    auto* style = new BranchLineStyle;
    style->setParent(tree);
    tree->setStyle(style);
    // The selection follows the caret: Ctrl+click or Ctrl+Space on the
    // selected item would leave a current item that shows as unselected,
    // yet is the one the user pointed at; it stays selected.
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [tree] {
        if (tree->selectedItems().isEmpty() && tree->currentItem() != nullptr) {
            tree->currentItem()->setSelected(true);
        }
    });
}

TreeItem QtDeviceTree::InsertItem(std::string_view text, TreeItem parent) {
    auto* item =
        new QTreeWidgetItem(QStringList(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()))));
    if (parent == TreeItem::None) {
        tree->addTopLevelItem(item);
    } else {
        ItemOf(parent)->addChild(item);
    }
    return HandleOf(item);
}

void QtDeviceTree::SetStateImage(TreeItem item, int index) {
    QTreeWidgetItem* treeItem = ItemOf(item);
    treeItem->setData(0, StateImageRole, index);
    // Index 0 means no state image.
    if (index > 0 && index < stateImages.size()) {
        treeItem->setIcon(0, QIcon(stateImages[index]));
    } else {
        treeItem->setIcon(0, QIcon());
    }
}

void QtDeviceTree::SetItemData(TreeItem item, DeviceRecord* record) {
    ItemOf(item)->setData(0, RecordRole, QVariant::fromValue(static_cast<void*>(record)));
}

void QtDeviceTree::SetItemText(TreeItem item, std::string_view text) {
    ItemOf(item)->setText(0, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void QtDeviceTree::SelectItem(TreeItem item) {
    tree->setCurrentItem(ItemOf(item));
}

void QtDeviceTree::DeleteAllItems() {
    tree->clear();
}

TreeItem QtDeviceTree::SelectedItem() const {
    // The current item is the selection, as in a tree whose selection
    // follows its caret.
    QTreeWidgetItem* current = tree->currentItem();
    return current == nullptr ? TreeItem::None : HandleOf(current);
}

DeviceRecord* QtDeviceTree::ItemData(TreeItem item) const {
    return static_cast<DeviceRecord*>(ItemOf(item)->data(0, RecordRole).value<void*>());
}

int QtDeviceTree::StateImageOf(const QTreeWidgetItem* item) {
    return item->data(0, StateImageRole).toInt();
}

QTreeWidgetItem* QtDeviceTree::ItemOf(TreeItem item) {
    // The core's handle is a number, since the core knows no widget; it holds
    // the address HandleOf took from a live item, so this gives that item
    // back. Nothing here is hot enough for the optimiser's loss to count.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<QTreeWidgetItem*>(static_cast<std::uintptr_t>(item));
}

TreeItem QtDeviceTree::HandleOf(QTreeWidgetItem* item) {
    return static_cast<TreeItem>(reinterpret_cast<std::uintptr_t>(item));
}

QVector<QPixmap> QtDeviceTree::LoadStateImages() {
    QPixmap bitmap;
    if (QFile::exists(QString::fromLatin1(StateImagesResource))) {
        bitmap.load(QString::fromLatin1(StateImagesResource));
    }
    if (bitmap.width() < StateImageSize * StateImageCount || bitmap.height() < StateImageSize) {
        bitmap = DrawStateImagesBitmap();
    }
    QVector<QPixmap> images;
    for (int index = 0; index < StateImageCount; ++index) {
        images.append(bitmap.copy(index * StateImageSize, 0, StateImageSize, StateImageSize));
    }
    return images;
}

QPixmap QtDeviceTree::DrawStateImagesBitmap() {
    QImage bitmap(StateImageSize * StateImageCount, StateImageSize, QImage::Format_RGB32);
    bitmap.fill(White);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto left = [](int index) { return index * StateImageSize; };

    FillBackground(painter, left(0), Green);
    DrawOk(painter, left(0));
    FillBackground(painter, left(1), Green);
    DrawBranchingList(painter, left(1));
    FillBackground(painter, left(2), Green);
    DrawSocket(painter, left(2), White, Grey);
    FillBackground(painter, left(3), Red);
    DrawSocket(painter, left(3), White, Red);
    FillBackground(painter, left(4), Green);
    DrawAntenna(painter, left(4), Grey);
    FillBackground(painter, left(5), Red);
    DrawAntenna(painter, left(5), White);
    for (int index = 0; index <= 5; ++index) {
        DrawFrame(painter, left(index));
    }
    painter.fillRect(left(6), 0, 1, StateImageSize, Black);
    // Image 7 stays plain white.
    painter.end();
    return QPixmap::fromImage(bitmap);
}
