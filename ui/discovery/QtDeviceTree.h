#pragma once

#include "core/discovery/DeviceTree.h"

#include <QPixmap>
#include <QVector>

class QTreeWidget;
class QTreeWidgetItem;

// The device tree on a QTreeWidget: no header, root decoration and lines, the
// selection shown without the focus, and the state images of bitmap 134 as
// item icons. The widget belongs to its dialog and must outlive this object.
class QtDeviceTree : public DeviceTree {
public:
    static constexpr int StateImageSize = 16;
    static constexpr int StateImageCount = 8;
    static constexpr const char* StateImagesResource = ":/bitmap134.bmp";

    explicit QtDeviceTree(QTreeWidget* tree);

    TreeItem InsertItem(std::string_view text, TreeItem parent) override;
    void SetStateImage(TreeItem item, int index) override;
    void SetItemData(TreeItem item, DeviceRecord* record) override;
    void SetItemText(TreeItem item, std::string_view text) override;
    void SelectItem(TreeItem item) override;
    void DeleteAllItems() override;
    TreeItem SelectedItem() const override;
    DeviceRecord* ItemData(TreeItem item) const override;

    QTreeWidget* widget() const { return tree; }
    // The item's state image index as last set, 0 for none.
    static int StateImageOf(const QTreeWidgetItem* item);
    static QTreeWidgetItem* ItemOf(TreeItem item);
    static TreeItem HandleOf(QTreeWidgetItem* item);

    // The eight 16 x 16 images: cut from bitmap 134 when the program carries
    // it, else drawn here with the same meaning and colours.
    static QVector<QPixmap> LoadStateImages();
    static QPixmap DrawStateImagesBitmap();

private:
    QTreeWidget* tree;
    QVector<QPixmap> stateImages;
};
