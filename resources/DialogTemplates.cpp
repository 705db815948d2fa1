/*
 * Holds the dialogs as constant tables and hands each one out by reference. A template joins a
 * caption, a size and spans over its control array and combo entries, so the spans copy nothing
 * and rely on the arrays living as long as the program. QT_TRANSLATE_NOOP only marks a literal for
 * the translation tools and leaves it unchanged, so the text still has to be translated with the
 * context "DialogTemplates" when it is shown. An id is unique only within its own template: 1008
 * is the send mode combo in one and "Search Again" in another.
 */
#include "resources/DialogTemplates.h"

#include <QtGlobal>

#include <array>

namespace {

using namespace ControlStyle;

// Template 100: the About box.
constexpr std::array<ControlTemplate, 4> aboutControls{{
    // An icon's text is the name it is read by.
    {NoControlId, ControlKind::StaticIcon, QT_TRANSLATE_NOOP("DialogTemplates", "Wirelark"), 11, 17, 21, 20, 0},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Wirelark Version 1.0"), 40, 14, 119, 8, 0},
    {AboutControl::Ok, ControlKind::DefaultPushButton, QT_TRANSLATE_NOOP("DialogTemplates", "OK"), 180, 98, 50, 14,
     TabStop},
    {AboutControl::Information, ControlKind::Edit, "", 13, 43, 152, 69,
     MultiLine | ReadOnly | AutoHScroll | Border | TabStop},
}};

// The empty braces give an empty comboInit span, as this template has no combo box. The size
// leaves 7 units free at the right and the bottom: "OK" ends at 180 + 50 = 230 of 237 and at 98 +
// 14 = 112 of 119. The information box ends at 43 + 69 = 112 too, level with the button.
constexpr DialogTemplate aboutTemplate{
    100, QT_TRANSLATE_NOOP("DialogTemplates", "About Wirelark"), 237, 119, aboutControls, {}};

// Template 102: the terminal window. A combo box's height includes its
// dropped-down list.
constexpr std::array<ControlTemplate, 22> terminalControls{{
    {TerminalControl::Close, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Close"), 437, 301, 50, 14,
     TabStop},
    {TerminalControl::HistoryPane, ControlKind::Edit, "", 7, 94, 480, 140,
     MultiLine | ReadOnly | AutoHScroll | Border | TabStop},
    {TerminalControl::SendBuffer, ControlKind::Edit, "", 7, 273, 409, 17, AutoHScroll | Border | TabStop},
    {TerminalControl::IpAddress, ControlKind::IpAddress, "IPAddress1", 189, 239, 79, 14, TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "IP Address"), 153, 242, 35, 8, 0},
    {TerminalControl::RemotePort, ControlKind::Edit, "", 444, 239, 29, 14, Number | AutoHScroll | Border | TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Remote Port"), 395, 242, 40, 8, 0},
    {TerminalControl::LocalPort, ControlKind::Edit, "", 362, 239, 29, 14, Number | AutoHScroll | Border | TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Local (listening)Port"), 299, 242, 62, 8,
     0},
    {TerminalControl::Find, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Find"), 270, 240, 24, 12,
     TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "History Buffer"), 7, 80, 54, 8, 0},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Send Buffer"), 7, 262, 38, 8, 0},
    {TerminalControl::DisplayFormat, ControlKind::ComboBox, "", 224, 74, 156, 76, Sort | TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Display Format"), 174, 75, 47, 8, 0},
    {TerminalControl::SendMode, ControlKind::ComboBox, "", 53, 240, 95, 78, Sort | TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Send Mode"), 15, 242, 38, 8, 0},
    {TerminalControl::Send, ControlKind::DefaultPushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Send"), 437, 275, 50,
     14, TabStop},
    {TerminalControl::Transmitted, ControlKind::AutoCheckBox,
     QT_TRANSLATE_NOOP("DialogTemplates", "Display Transmitted Packets"), 62, 75, 106, 10, TabStop},
    {TerminalControl::ClearHistory, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Clear History"), 437,
     74, 50, 14, TabStop},
    {TerminalControl::Help, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Help"), 367, 301, 50, 14,
     TabStop},
    {TerminalControl::Logo, ControlKind::OwnerDrawButton, "Button2", 7, 7, 306, 60, TabStop},
    // Left of "Help", on the row of "Close", and the free row above it, below
    // the send buffer, for when one row does not hold every fact.
    {TerminalControl::StatusLine, ControlKind::StatusText, "", 7, 291, 355, 23, 0},
}};

// The initialisation data of template 102, in its own order; the combos sort
// their items, so the indexes differ from this order.
constexpr std::array<ComboInitEntry, 7> terminalComboInit{{
    {TerminalControl::DisplayFormat, QT_TRANSLATE_NOOP("DialogTemplates", "Plain Text")},
    {TerminalControl::DisplayFormat, QT_TRANSLATE_NOOP("DialogTemplates", "Plain Text with Packet Boundary")},
    {TerminalControl::DisplayFormat, QT_TRANSLATE_NOOP("DialogTemplates", "Hex Ascii")},
    {TerminalControl::DisplayFormat, QT_TRANSLATE_NOOP("DialogTemplates", "Hex-Ascii with Packet Boundary")},
    {TerminalControl::SendMode, QT_TRANSLATE_NOOP("DialogTemplates", "Send Each Character")},
    {TerminalControl::SendMode, QT_TRANSLATE_NOOP("DialogTemplates", "Explicit Send")},
    {TerminalControl::SendMode, QT_TRANSLATE_NOOP("DialogTemplates", "Explicit Send with Clear")},
}};

// One comboInit list serves both combos, and the controlId of an entry says which one it fills. A
// position in that list is not a combo index: "Send Each Character" is the first send mode here
// but the last once sorted, after both "Explicit Send" items. The array sizes are written by hand;
// with 23 instead of 22 controls, a zeroed entry would follow the last one, a Static with id 0 and
// a null text.
constexpr DialogTemplate terminalTemplate{
    102, QT_TRANSLATE_NOOP("DialogTemplates", "Wirelark"), 494, 322, terminalControls, terminalComboInit};

// Template 129: the Find dialog.
constexpr std::array<ControlTemplate, 6> findControls{{
    {FindControl::Ok, ControlKind::DefaultPushButton, QT_TRANSLATE_NOOP("DialogTemplates", "OK"), 136, 119, 50, 14,
     TabStop},
    {FindControl::Cancel, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Cancel"), 268, 119, 50, 14,
     TabStop},
    {NoControlId, ControlKind::Static, QT_TRANSLATE_NOOP("DialogTemplates", "Select an Ulvar"), 19, 18, 54, 8, 0},
    {FindControl::SearchAgain, ControlKind::PushButton, QT_TRANSLATE_NOOP("DialogTemplates", "Search Again"), 21, 50,
     50, 14, TabStop},
    {FindControl::DeviceTree, ControlKind::TreeView, "", 81, 8, 237, 105,
     Border | TabStop | LinesAtRoot | ShowSelAlways},
    // Below the tree, left of "OK": two lines, for the interfaces' names.
    {FindControl::StatusLine, ControlKind::StatusText, "", 7, 116, 125, 20, MultiLine},
}};

// The status area fills the gap the other controls leave: it starts at 116, below the tree's end
// at 8 + 105 = 113, and stops at 7 + 125 = 132, left of "OK" at 136. The tree and "Cancel" both
// end at 318, 7 units short of the width.
constexpr DialogTemplate findTemplate{
    129, QT_TRANSLATE_NOOP("DialogTemplates", "Find Corvanes"), 325, 140, findControls, {}};

}  // namespace

// The reference stays valid for the whole run, and the data is constant-initialised, so it can be
// read even while other units' globals are being constructed.
const DialogTemplate& AboutTemplate() {
    return aboutTemplate;
}

const DialogTemplate& TerminalTemplate() {
    return terminalTemplate;
}

const DialogTemplate& FindTemplate() {
    return findTemplate;
}
