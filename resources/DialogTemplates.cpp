#include "resources/DialogTemplates.h"

#include <array>

namespace {

using namespace ControlStyle;

// Every static of the program's templates is left-aligned text that starts a
// group; edits and buttons carry their tab stop explicitly.
constexpr std::uint32_t Label = Group;

// Template 100: the About box.
constexpr std::array<ControlTemplate, 4> aboutControls{{
    {NoControlId, ControlKind::StaticIcon, "", 11, 17, 21, 20, 0},
    {NoControlId, ControlKind::Static, "Wirelark Version 1.0", 40, 14, 119, 8, NoPrefix | Group},
    {1, ControlKind::DefaultPushButton, "OK", 180, 98, 50, 14, Group | TabStop},
    {1017, ControlKind::Edit, "", 13, 43, 152, 69, MultiLine | ReadOnly | AutoHScroll | Border | TabStop},
}};

constexpr DialogTemplate aboutTemplate{100, "About Wirelark", 237, 119, aboutControls, {}};

// Template 102: the terminal window. A combo box's height includes its
// dropped-down list.
constexpr std::array<ControlTemplate, 21> terminalControls{{
    {2, ControlKind::PushButton, "Close", 437, 301, 50, 14, TabStop},
    {1000, ControlKind::Edit, "", 7, 94, 480, 140,
     MultiLine | ReadOnly | AutoVScroll | AutoHScroll | VScroll | Border | TabStop},
    {1001, ControlKind::Edit, "", 7, 273, 409, 17, AutoHScroll | WantReturn | Border | TabStop},
    {1002, ControlKind::IpAddress, "IPAddress1", 189, 239, 79, 14, TabStop},
    {NoControlId, ControlKind::Static, "IP Address", 153, 242, 35, 8, Label},
    {1003, ControlKind::Edit, "", 444, 239, 29, 14, Number | AutoHScroll | Border | TabStop},
    {NoControlId, ControlKind::Static, "Remote Port", 395, 242, 40, 8, Label},
    {1004, ControlKind::Edit, "", 362, 239, 29, 14, Number | AutoHScroll | Border | TabStop},
    {NoControlId, ControlKind::Static, "Local (listening)Port", 299, 242, 62, 8, Label},
    {1005, ControlKind::PushButton, "Find", 270, 240, 24, 12, TabStop},
    {NoControlId, ControlKind::Static, "History Buffer", 7, 80, 54, 8, Label},
    {NoControlId, ControlKind::Static, "Send Buffer", 7, 262, 38, 8, Label},
    {1007, ControlKind::ComboBox, "", 224, 74, 156, 76, Sort | VScroll | TabStop},
    {NoControlId, ControlKind::Static, "Display Format", 174, 75, 47, 8, Label},
    {1008, ControlKind::ComboBox, "", 53, 240, 95, 78, Sort | VScroll | TabStop},
    {NoControlId, ControlKind::Static, "Send Mode", 15, 242, 38, 8, Label},
    {1010, ControlKind::DefaultPushButton, "Send", 437, 275, 50, 14, TabStop},
    {1012, ControlKind::AutoCheckBox, "Display Transmitted Packets", 62, 75, 106, 10, TabStop},
    {1013, ControlKind::PushButton, "Clear History", 437, 74, 50, 14, TabStop},
    {1015, ControlKind::PushButton, "Help", 367, 301, 50, 14, TabStop},
    {1018, ControlKind::OwnerDrawButton, "Button2", 7, 7, 306, 60, TabStop},
}};

// The initialisation data of template 102, in its own order; the combos sort
// their items, so the indexes differ from this order.
constexpr std::array<ComboInitEntry, 7> terminalComboInit{{
    {1007, "Plain Text"},
    {1007, "Plain Text with Packet Boundary"},
    {1007, "Hex Ascii"},
    {1007, "Hex-Ascii with Packet Boundary"},
    {1008, "Send Each Character"},
    {1008, "Explicit Send"},
    {1008, "Explicit Send with Clear"},
}};

constexpr DialogTemplate terminalTemplate{102, "Wirelark", 494, 322, terminalControls, terminalComboInit};

// Template 129: the Find dialog.
constexpr std::array<ControlTemplate, 5> findControls{{
    {1, ControlKind::DefaultPushButton, "OK", 136, 119, 50, 14, TabStop},
    {2, ControlKind::PushButton, "Cancel", 268, 119, 50, 14, TabStop},
    {NoControlId, ControlKind::Static, "Select an Ulvar", 19, 18, 54, 8, 0},
    {1008, ControlKind::PushButton, "Search Again", 21, 50, 50, 14, TabStop},
    {1016, ControlKind::TreeView, "", 81, 8, 237, 105,
     Border | TabStop | HasButtons | HasLines | LinesAtRoot | ShowSelAlways},
}};

constexpr DialogTemplate findTemplate{129, "Find Corvanes", 325, 140, findControls, {}};

}  // namespace

const DialogTemplate& AboutTemplate() {
    return aboutTemplate;
}

const DialogTemplate& TerminalTemplate() {
    return terminalTemplate;
}

const DialogTemplate& FindTemplate() {
    return findTemplate;
}
