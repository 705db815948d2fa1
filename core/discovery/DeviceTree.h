#pragma once

#include <cstdint>
#include <string_view>

class DeviceRecord;

// Handle of one item in the device tree; None stands for the root, or for no
// item at all.
enum class TreeItem : std::uintptr_t { None = 0 };

// The tree the device list shows its records in. Only the operations the list
// and the Find dialog need: items are inserted as the last item of their
// level, never moved, and removed only all at once.
class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // Inserts an item with the text as the last child of parent (or as the last
    // root item when parent is None) and returns it.
    virtual TreeItem InsertItem(std::string_view text, TreeItem parent) = 0;
    // index 0 shows no state image; 1 to 7 pick a picture.
    virtual void SetStateImage(TreeItem item, int index) = 0;
    virtual void SetItemData(TreeItem item, DeviceRecord* record) = 0;
    virtual void SetItemText(TreeItem item, std::string_view text) = 0;
    virtual void SelectItem(TreeItem item) = 0;
    virtual void DeleteAllItems() = 0;
    // None when no item is selected.
    virtual TreeItem SelectedItem() const = 0;
    virtual DeviceRecord* ItemData(TreeItem item) const = 0;
};
