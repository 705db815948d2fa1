/*
 * Stores the items in one vector and hands out each one's position plus one as its handle; parents
 * and roots refer to items by handle alone.
 */
#include "ui/cli/ListDeviceTree.h"

TreeItem ListDeviceTree::InsertItem(std::string_view text, TreeItem parent) {
    items_.push_back(Item{std::string(text), parent, nullptr, {}});
    // Taken after the push: the third item gets handle 3 and sits at index 2.
    const auto handle = static_cast<TreeItem>(items_.size());
    (parent == TreeItem::None ? roots_ : items_[Index(parent)].children).push_back(handle);
    return handle;
}

void ListDeviceTree::SetStateImage(TreeItem, int) {}

void ListDeviceTree::SetItemData(TreeItem item, DeviceRecord* record) {
    items_[Index(item)].record = record;
}

void ListDeviceTree::SetItemText(TreeItem item, std::string_view text) {
    items_[Index(item)].text = std::string(text);
}

void ListDeviceTree::SelectItem(TreeItem item) {
    selected_ = item;
}

// Handles given out earlier are void afterwards, as numbering starts again at 1.
void ListDeviceTree::DeleteAllItems() {
    items_.clear();
    roots_.clear();
    selected_ = TreeItem::None;
}

TreeItem ListDeviceTree::SelectedItem() const {
    return selected_;
}

DeviceRecord* ListDeviceTree::ItemData(TreeItem item) const {
    return items_[Index(item)].record;
}
