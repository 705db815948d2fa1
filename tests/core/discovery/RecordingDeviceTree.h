#pragma once

#include "core/discovery/DeviceTree.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A device tree that remembers what it was told. Item handles are never
// reused, and an unknown handle throws, so a stale or invented handle fails the
// test that uses it.
class RecordingDeviceTree : public DeviceTree {
public:
    struct Item {
        std::string text;
        TreeItem parent = TreeItem::None;
        int stateImage = 0;
        DeviceRecord* record = nullptr;
        std::vector<TreeItem> children;
    };

    TreeItem InsertItem(std::string_view text, TreeItem parent) override {
        ++operations;
        const auto handle = static_cast<TreeItem>(++lastHandle);
        items[lastHandle] = Item{std::string(text), parent, 0, nullptr, {}};
        (parent == TreeItem::None ? roots : Get(parent).children).push_back(handle);
        return handle;
    }
    void SetStateImage(TreeItem item, int index) override {
        ++operations;
        Get(item).stateImage = index;
    }
    void SetItemData(TreeItem item, DeviceRecord* record) override {
        ++operations;
        Get(item).record = record;
    }
    void SetItemText(TreeItem item, std::string_view text) override {
        ++operations;
        Get(item).text = std::string(text);
    }
    void SelectItem(TreeItem item) override {
        ++operations;
        ++selectCalls;
        Get(item);
        selected = item;
    }
    void DeleteAllItems() override {
        ++operations;
        items.clear();
        roots.clear();
        selected = TreeItem::None;
    }
    TreeItem SelectedItem() const override { return selected; }
    DeviceRecord* ItemData(TreeItem item) const override { return Get(item).record; }

    Item& Get(TreeItem item) { return items.at(static_cast<std::uintptr_t>(item)); }
    const Item& Get(TreeItem item) const { return items.at(static_cast<std::uintptr_t>(item)); }

    // The tree as text: one line per item in tree order, "state|label",
    // indented two blanks per level, " <selected>" after the selected item.
    std::string Dump() const {
        std::string out;
        for (TreeItem root : roots) {
            DumpItem(root, 0, out);
        }
        return out;
    }

    std::size_t ItemCount() const { return items.size(); }

    std::vector<TreeItem> roots;
    TreeItem selected = TreeItem::None;
    int operations = 0;
    int selectCalls = 0;

private:
    void DumpItem(TreeItem handle, int depth, std::string& out) const {
        const Item& item = Get(handle);
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::to_string(item.stateImage) + '|' +
               item.text + (handle == selected ? " <selected>" : "") + '\n';
        for (TreeItem child : item.children) {
            DumpItem(child, depth + 1, out);
        }
    }

    std::map<std::uintptr_t, Item> items;
    std::uintptr_t lastHandle = 0;
};
