#pragma once

#include <cstdint>
#include <span>

// The dialog templates as data: every control's id, kind, text, rectangle in
// dialog units and style, in template order, which is also the tab order.

enum class ControlKind {
    Static,             // left-aligned text label
    StaticIcon,         // shows icon 128
    PushButton,
    DefaultPushButton,
    OwnerDrawButton,    // the logo banner
    AutoCheckBox,
    Edit,
    ComboBox,           // drop-down with edit field
    IpAddress,
    TreeView,
};

// Style bits of our own, named after what they mean on the control.
namespace ControlStyle {
constexpr std::uint32_t TabStop = 1u << 0;
constexpr std::uint32_t Group = 1u << 1;
constexpr std::uint32_t Border = 1u << 2;
constexpr std::uint32_t MultiLine = 1u << 3;
constexpr std::uint32_t ReadOnly = 1u << 4;
constexpr std::uint32_t Number = 1u << 5;          // digits only
constexpr std::uint32_t AutoHScroll = 1u << 6;
constexpr std::uint32_t AutoVScroll = 1u << 7;
constexpr std::uint32_t VScroll = 1u << 8;
constexpr std::uint32_t WantReturn = 1u << 9;
constexpr std::uint32_t Sort = 1u << 10;
constexpr std::uint32_t NoPrefix = 1u << 11;
constexpr std::uint32_t HasButtons = 1u << 12;      // tree
constexpr std::uint32_t HasLines = 1u << 13;        // tree
constexpr std::uint32_t LinesAtRoot = 1u << 14;     // tree
constexpr std::uint32_t ShowSelAlways = 1u << 15;   // tree
}  // namespace ControlStyle

// Id of a control that the program never addresses.
constexpr int NoControlId = -1;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x;
    int y;
    int width;
    int height;
    std::uint32_t style;
};

// One entry of a combo box's initialisation data, in template order.
struct ComboInitEntry {
    int controlId;
    const char* text;
};

struct DialogTemplate {
    int number;
    const char* caption;
    int width;
    int height;
    std::span<const ControlTemplate> controls;
    std::span<const ComboInitEntry> comboInit;
};

// 100 About box, 102 terminal window, 129 Find dialog.
const DialogTemplate& AboutTemplate();
const DialogTemplate& TerminalTemplate();
const DialogTemplate& FindTemplate();
