/*
 * Asks Qt's accessibility interfaces for the role, name and label of the widgets in the terminal
 * window, the Find dialog and the About box. Each dialog test lists its expectations as rows and
 * hands them to CheckNames, which finds the widget of a row through WidgetOf, compares it, and
 * then sweeps the dialog for reachable widgets without a name. A separate test walks the terminal
 * window with the Tab key and compares the name of the innermost focused object at each stop. The
 * terminal tests get their window from Start of the fixture, and the other two build their dialogs
 * from the shared test services.
 */
#include "TestServices.h"
#include "ui/dialogkit/ControlLookup.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/discovery/FindDeviceDialog.h"
#include "ui/shell/AboutDialog.h"
#include "ui/terminal/TerminalFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

#include <span>
#include <string>

// What a screen reader learns of each window through Qt's accessibility
// interfaces, which the desktop's accessibility bus reads.

namespace {

// The part of a control a row is about: the control, one octet of the
// address control, or the edit field of a combo, which holds the focus that
// a screen reader follows.
enum class Part { Control, Octet1, Octet2, Octet3, Octet4, EditField };

// One expectation. The trailing fields have defaults so that a row gives just what differs; an
// empty labelledBy is still compared, and states that the widget has no label relation.
struct Expected {
    int id;  // NoControlId: the label whose text is labelText
    Part part;
    QAccessible::Role role;
    const char* name;  // a regular expression where isPattern is set
    const char* labelledBy = "";
    bool isPattern = false;
    const char* labelText = "";
};

// Finds the widget a row speaks of, or null when there is none or it is of another kind than the
// part asks for. CheckNames turns null into a failure.
QWidget* WidgetOf(const TemplateDialog& dialog, const Expected& row) {
    if (row.id == NoControlId) {
        // Labels without an id can be told apart by their text alone. Those with an id are passed
        // over, so a status text that happens to read the same is not taken for one. An empty
        // labelText finds a label without text, which is how the About box's icon is reached.
        for (QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->text() == QLatin1String(row.labelText) && ControlIdOf(label) == NoControlId) {
                return label;
            }
        }
        return nullptr;
    }
    QWidget* control = dialog.control(row.id);
    switch (row.part) {
    case Part::Control:
        return control;
    case Part::Octet1:
    case Part::Octet2:
    case Part::Octet3:
    case Part::Octet4: {
        auto* address = qobject_cast<IpAddressEdit*>(control);
        // The octet's index is its distance from Octet1, so Octet3 gives 2. The four enumerators
        // must stay consecutive and in this order.
        return address != nullptr ? address->field(static_cast<int>(row.part) - static_cast<int>(Part::Octet1))
                                  : nullptr;
    }
    case Part::EditField: {
        auto* combo = qobject_cast<QComboBox*>(control);
        // A combo that is not editable has no line edit, and Qt gives null for it.
        return combo != nullptr ? combo->lineEdit() : nullptr;
    }
    }
    return nullptr;
}

// Names the first object that labels this one, or gives an empty string when nothing does. Further
// labels are not looked at.
QString LabelledBy(QAccessibleInterface* interface) {
    const auto relations = interface->relations(QAccessible::Label);
    return relations.isEmpty() ? QString() : relations.first().first->text(QAccessible::Name);
}

// Checks every row, then that no widget a user can reach is left without a
// name: every control of the template, and every widget that takes the focus.
void CheckNames(const TemplateDialog& dialog, std::span<const Expected> rows) {
    for (const Expected& row : rows) {
        SCOPED_TRACE("control " + std::to_string(row.id) + " part " + std::to_string(static_cast<int>(row.part)) + " " +
                     row.labelText);
        QWidget* widget = WidgetOf(dialog, row);
        // A fatal check leaves this function alone: the remaining rows and the sweep are skipped,
        // while the test that called it goes on.
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->role(), row.role);
        const QString name = interface->text(QAccessible::Name);
        if (row.isPattern) {
            // Anchored, so the pattern has to cover the whole name and not just a part of it. The
            // conversion from UTF-8 matters for the dash in the Find dialog's status text.
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString::fromUtf8(row.name)));
            EXPECT_TRUE(pattern.match(name).hasMatch()) << name.toStdString();
        } else {
            EXPECT_EQ(name.toStdString(), row.name);
        }
        EXPECT_EQ(LabelledBy(interface).toStdString(), row.labelledBy);
    }
    // The search goes through all descendants, not just direct children, to reach inner widgets
    // that take the focus, such as the fields inside a composite control.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        const bool control =
            widget->parentWidget() == &dialog && widget->property(TemplateDialog::ControlIdProperty).isValid();
        // isVisibleTo asks whether the widget would show if the dialog did, so the sweep also
        // works on the Find and About dialogs, which are never shown here. Widgets hidden on
        // purpose are left out.
        if (widget->isVisibleTo(&dialog) && (control || widget->focusPolicy() != Qt::NoFocus)) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).isEmpty())
                << widget->metaObject()->className() << " of control " << ControlIdOf(widget);
        }
    }
}

using AccessibleNames = TerminalFixture;

TEST_F(AccessibleNames, EveryControlOfTheTerminalWindowHasTheNameItsLabelShows) {
    namespace Id = TerminalControl;
    using enum QAccessible::Role;
    // A combo's name on Linux is the item it shows; its label comes through
    // the labelled-by relation, and its edit field, which the focus follows,
    // carries the label's name.
    const Expected rows[] = {
        {Id::Close, Part::Control, Button, "Close"},
        {Id::HistoryPane, Part::Control, EditableText, "History Buffer", "History Buffer"},
        {Id::SendBuffer, Part::Control, EditableText, "Send Buffer", "Send Buffer"},
        {Id::IpAddress, Part::Control, Client, "IP Address", "IP Address"},
        {Id::IpAddress, Part::Octet1, EditableText, "IP Address, octet 1"},
        {Id::IpAddress, Part::Octet2, EditableText, "IP Address, octet 2"},
        {Id::IpAddress, Part::Octet3, EditableText, "IP Address, octet 3"},
        {Id::IpAddress, Part::Octet4, EditableText, "IP Address, octet 4"},
        {Id::RemotePort, Part::Control, EditableText, "Remote Port", "Remote Port"},
        {Id::LocalPort, Part::Control, EditableText, "Local (listening)Port", "Local (listening)Port"},
        {Id::Find, Part::Control, Button, "Find"},
        {Id::DisplayFormat, Part::Control, ComboBox, "Hex Ascii", "Display Format"},
        {Id::DisplayFormat, Part::EditField, EditableText, "Display Format"},
        {Id::SendMode, Part::Control, ComboBox, "Explicit Send", "Send Mode"},
        {Id::SendMode, Part::EditField, EditableText, "Send Mode"},
        {Id::Send, Part::Control, Button, "Send"},
        {Id::Transmitted, Part::Control, CheckBox, "Display Transmitted Packets"},
        {Id::ClearHistory, Part::Control, Button, "Clear History"},
        {Id::Help, Part::Control, Button, "Help"},
        {Id::Logo, Part::Control, Button, "About Wirelark"},
        {Id::StatusLine, Part::Control, StatusBar, "Listening on UDP port [0-9]+ .*", "", true},
        {NoControlId, Part::Control, StaticText, "IP Address", "", false, "IP Address"},
        {NoControlId, Part::Control, StaticText, "Remote Port", "", false, "Remote Port"},
        {NoControlId, Part::Control, StaticText, "Local (listening)Port", "", false, "Local (listening)Port"},
        {NoControlId, Part::Control, StaticText, "History Buffer", "", false, "History Buffer"},
        {NoControlId, Part::Control, StaticText, "Send Buffer", "", false, "Send Buffer"},
        {NoControlId, Part::Control, StaticText, "Display Format", "", false, "Display Format"},
        {NoControlId, Part::Control, StaticText, "Send Mode", "", false, "Send Mode"},
    };
    // The port in the status line is matched as any number, so the rows do not depend on which one
    // the window listens on.
    CheckNames(Start(0), rows);
}

// What a screen reader says at each stop of the tab order: the name of the
// object that has the accessible focus.
TEST_F(AccessibleNames, EachTabStopOfTheTerminalWindowIsReadByItsName) {
    TerminalDialog& dialog = Start(0);
    dialog.show();
    // Without an active window there may be no focus widget to send the keys to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Close is the last stop, so the first Tab wraps round to the History Buffer and the
    // fourteenth is back at Close. The address control counts as one stop: from its first octet
    // Tab goes on to Remote Port.
    dialog.control(TerminalControl::Close)->setFocus();
    const char* const spoken[] = {
        "History Buffer", "Send Buffer",    "IP Address, octet 1", "Remote Port", "Local (listening)Port",
        "Find",           "Display Format", "Send Mode",           "Send",        "Display Transmitted Packets",
        "Clear History",  "Help",           "About Wirelark",      "Close",
    };
    for (const char* expected : spoken) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        ASSERT_NE(focus, nullptr) << expected;
        // The focused widget may pass the accessible focus on to an object inside it, so this
        // follows it down to the innermost one. A combo's own name is the item it shows, so
        // "Display Format" is found only at its edit field. Stopping at null or at an object that
        // names itself keeps the loop finite.
        for (QAccessibleInterface* child = focus->focusChild(); child != nullptr && child != focus;
             child = focus->focusChild()) {
            focus = child;
        }
        EXPECT_EQ(focus->text(QAccessible::Name).toStdString(), expected);
    }
}

TEST_F(AccessibleNames, EveryControlOfTheFindDialogHasAName) {
    using enum QAccessible::Role;
    // Built but never shown. The networks asked depend on the machine, so the status row accepts
    // any text after "asked on".
    const FindDeviceDialog find(testServices.dialogs, testServices.discovery, nullptr);
    const Expected rows[] = {
        {FindControl::Ok, Part::Control, Button, "OK"},
        {FindControl::Cancel, Part::Control, Button, "Cancel"},
        {FindControl::SearchAgain, Part::Control, Button, "Search Again"},
        {FindControl::DeviceTree, Part::Control, Tree, "Select an Ulvar"},
        // The whole text, where the box shows it broken into lines.
        {FindControl::StatusLine, Part::Control, StaticText, "0 modules answered — asked on .+", "", true},
        {NoControlId, Part::Control, StaticText, "Select an Ulvar", "", false, "Select an Ulvar"},
    };
    CheckNames(find, rows);
}

TEST_F(AccessibleNames, EveryControlOfTheAboutBoxHasAName) {
    using enum QAccessible::Role;
    // The icon shows the program's icon, as in the program.
    QPixmap icon(32, 32);
    icon.fill(Qt::red);
    // The icon has to be in place while the box is built. The former one is put back straight
    // after, before any check can fail, so that later tests in this process are not affected.
    const QIcon previousIcon = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon(icon));
    const AboutDialog about(testServices.dialogs, nullptr);
    QApplication::setWindowIcon(previousIcon);
    const Expected rows[] = {
        {AboutControl::Ok, Part::Control, Button, "OK"},
        {AboutControl::Information, Part::Control, EditableText, "Information"},
        {NoControlId, Part::Control, StaticText, "Wirelark Version 1.0", "", false, "Wirelark Version 1.0"},
        {NoControlId, Part::Control, Graphic, "Wirelark", "", false, ""},  // the icon
    };
    CheckNames(about, rows);
}

}  // namespace
