#pragma once

#include "core/discovery/DeviceTree.h"

#include <string>
#include <vector>

// The device tree of a command without a window: it keeps each item's text
// and record in the order the list inserted them, to be printed at the end.
class ListDeviceTree : public DeviceTree {
public:
    struct Item {
        std::string text;
        TreeItem parent = TreeItem::None;
        DeviceRecord* record = nullptr;
        std::vector<TreeItem> children;
    };

    TreeItem InsertItem(std::string_view text, TreeItem parent) override;
    void SetStateImage(TreeItem item, int index) override;
    void SetItemData(TreeItem item, DeviceRecord* record) override;
    void SetItemText(TreeItem item, std::string_view text) override;
    void SelectItem(TreeItem item) override;
    void DeleteAllItems() override;
    TreeItem SelectedItem() const override;
    DeviceRecord* ItemData(TreeItem item) const override;

    const std::vector<TreeItem>& roots() const { return roots_; }
    const Item& item(TreeItem handle) const { return items_[Index(handle)]; }

private:
    static std::size_t Index(TreeItem handle) { return static_cast<std::size_t>(handle) - 1; }

    std::vector<Item> items_;
    std::vector<TreeItem> roots_;
    TreeItem selected_ = TreeItem::None;
};
