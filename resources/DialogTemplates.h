#pragma once

#include "resources/ControlIds.h"

#include <cstdint>
#include <span>

// The dialog templates as data: every control's id, kind, text, rectangle in
// dialog units and style, in template order, which is also the tab order.

enum class ControlKind {
    Static,      // left-aligned text label
    StaticIcon,  // shows icon 128; its text is its name for assistive technology
    PushButton,
    DefaultPushButton,
    OwnerDrawButton,  // the logo banner
    AutoCheckBox,
    Edit,
    ComboBox,  // drop-down with edit field
    IpAddress,
    TreeView,
    StatusText,  // one line of selectable text that takes no focus
};

// Style bits of our own, named after what they mean on the control; only
// those the builder acts on.
namespace ControlStyle {
constexpr std::uint32_t TabStop = 1u << 0;
constexpr std::uint32_t Border = 1u << 1;
constexpr std::uint32_t MultiLine = 1u << 2;
constexpr std::uint32_t ReadOnly = 1u << 3;
constexpr std::uint32_t Number = 1u << 4;         // digits only
constexpr std::uint32_t AutoHScroll = 1u << 5;    // a multi-line edit does not wrap
constexpr std::uint32_t Sort = 1u << 6;           // combo
constexpr std::uint32_t LinesAtRoot = 1u << 7;    // tree
constexpr std::uint32_t ShowSelAlways = 1u << 8;  // tree
}  // namespace ControlStyle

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
