/*
 * Builds dialogs from their templates and checks the result as a user or a screen reader meets it:
 * controls in template order, pixel rectangles, names taken from labels, tab order, default
 * button, closing commands and help topics. Controls are found by the id stored as a property on
 * each widget. Tests with exact pixels use the TemplateGeometry fixture, which fixes the
 * application font before a dialog is built; the others run in whatever font is set. Tests that
 * type first show the dialog and wait until it is active, since keys go to the focus widget.
 */
#include "ui/dialogkit/TemplateDialog.h"

#include "TestServices.h"
#include "ui/dialogkit/ControlLookup.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/dialogkit/LineEdit.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <string>
#include <vector>

namespace {

// Counts the two standard commands and then runs the base handlers.
class RecordingDialog : public TemplateDialog {
public:
    using TemplateDialog::TemplateDialog;
    int cancels = 0;
    int oks = 0;

protected:
    // Counts before handing on, so each pass through the handler is seen whatever the base does
    // next. The base call must stay, because the tests also check that the dialog is hidden and
    // which result it has.
    void OnCancel() override {
        ++cancels;
        TemplateDialog::OnCancel();
    }
    void OnOK() override {
        ++oks;
        TemplateDialog::OnOK();
    }
};

// The controls of the direct children that carry an id, in creation order.
std::vector<QWidget*> Controls(const QWidget& dialog) {
    std::vector<QWidget*> controls;
    // Only direct children count. The edit field inside a combo or the octets of an address are
    // part of their control and would shift the comparison with the template by position.
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->property(TemplateDialog::ControlIdProperty).isValid()) {
            controls.push_back(child);
        }
    }
    return controls;
}

// Reads the visible text by kind of widget. QAbstractButton covers push buttons and check boxes,
// and QLineEdit covers the classes derived from it. A widget of another kind gives a null string,
// which compares equal to the empty text in the expected tables.
QString TextOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        return edit->toPlainText();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    return {};
}

// Shows the dialog and waits for it to be active; before that, QApplication::focusWidget() may be
// null and keys would have no target. It returns void because ASSERT_TRUE can be used only in a
// function that does.
void ShowActive(QWidget& dialog) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

// Gives the id of the control with the focus. The lookup climbs through the parents, so the focus
// in one octet counts as the whole address control, and no focus at all gives NoControlId.
int FocusedControl() {
    return ControlIdOf(QApplication::focusWidget());
}

// The geometry tests build their dialogs in DejaVu Sans at 13 pixels, whose
// base units are: the 52 letters are 417.140625 pixels wide, so a horizontal
// dialog unit is 417.140625 / 52 / 4 = 2.0054838 pixels; the font is 15.125
// pixels high, so a vertical unit is 15.125 / 8 = 1.890625 pixels. Both edges
// of a rectangle are rounded: x 437 and width 50 give 876.40 and 976.67, so
// x 876 and width 101.
class TemplateGeometry : public testing::Test {
protected:
    void SetUp() override {
        QFont font(QStringLiteral("DejaVu Sans"));
        // A size in pixels keeps the metrics independent of the screen's resolution, which a size
        // in points would not.
        font.setPixelSize(13);
        QApplication::setFont(font);
        const QFontMetricsF metrics(font);
        // QFontInfo tells which font is really used, so a missing DejaVu Sans shows up here and
        // not as a long list of wrong rectangles.
        ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
        // Compared exactly, because each expected rectangle is computed from these two numbers. If
        // either differs, the fatal failure skips the test body.
        ASSERT_EQ(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                  417.140625);
        ASSERT_EQ(metrics.height(), 15.125);
    }
    // Runs even when SetUp has failed, so later tests get their font back in that case too.
    void TearDown() override { QApplication::setFont(previousFont); }

    // Initialised when the fixture is constructed, which is before SetUp changes the font.
    const QFont previousFont = QApplication::font();
};

// One row of the table below. Rows are matched to widgets by position, so labels, which share
// NoControlId, can be checked as well.
struct ExpectedControl {
    int id;
    const char* className;
    const char* text;
    QRect pixels;  // from the template's dialog units in the fixed font
};

// The terminal window's controls in template order: id, widget, text and
// rectangle in pixels.
const ExpectedControl terminalControls[] = {
    {TerminalControl::Close, "QPushButton", "Close", {876, 569, 101, 27}},      // 437, 301, 50, 14
    {TerminalControl::HistoryPane, "QPlainTextEdit", "", {14, 178, 963, 264}},  // 7, 94, 480, 140
    {TerminalControl::SendBuffer, "LineEdit", "", {14, 516, 820, 32}},          // 7, 273, 409, 17
    {TerminalControl::IpAddress, "IpAddressEdit", "", {379, 452, 158, 26}},     // 189, 239, 79, 14
    {NoControlId, "QLabel", "IP Address", {307, 458, 70, 15}},                  // 153, 242, 35, 8
    {TerminalControl::RemotePort, "LineEdit", "", {890, 452, 59, 26}},          // 444, 239, 29, 14
    {NoControlId, "QLabel", "Remote Port", {792, 458, 80, 15}},                 // 395, 242, 40, 8
    {TerminalControl::LocalPort, "LineEdit", "", {726, 452, 58, 26}},           // 362, 239, 29, 14
    {NoControlId, "QLabel", "Local (listening)Port", {600, 458, 124, 15}},      // 299, 242, 62, 8
    {TerminalControl::Find, "QPushButton", "Find", {541, 454, 49, 22}},         // 270, 240, 24, 12
    {NoControlId, "QLabel", "History Buffer", {14, 151, 108, 15}},              // 7, 80, 54, 8
    {NoControlId, "QLabel", "Send Buffer", {14, 495, 76, 15}},                  // 7, 262, 38, 8
    {TerminalControl::DisplayFormat, "QComboBox", "", {449, 140, 313, 144}},    // 224, 74, 156, 76
    {NoControlId, "QLabel", "Display Format", {349, 142, 94, 15}},              // 174, 75, 47, 8
    {TerminalControl::SendMode, "QComboBox", "", {106, 454, 191, 147}},         // 53, 240, 95, 78
    {NoControlId, "QLabel", "Send Mode", {30, 458, 76, 15}},                    // 15, 242, 38, 8
    {TerminalControl::Send, "QPushButton", "Send", {876, 520, 101, 26}},        // 437, 275, 50, 14
    {TerminalControl::Transmitted, "QCheckBox", "Display Transmitted Packets", {124, 142, 213, 19}},  // 62, 75, 106, 10
    {TerminalControl::ClearHistory, "QPushButton", "Clear History", {876, 140, 101, 26}},             // 437, 74, 50, 14
    {TerminalControl::Help, "QPushButton", "Help", {736, 569, 100, 27}},    // 367, 301, 50, 14
    {TerminalControl::Logo, "QPushButton", "Button2", {14, 13, 614, 114}},  // 7, 7, 306, 60
    {TerminalControl::StatusLine, "QLabel", "", {14, 550, 712, 44}},        // 7, 291, 355, 23
};

// Every dialog of these tests gets services that open nothing.
const DialogServices& NoServices() {
    // Static, so the reference handed out stays valid for each dialog built with it; all of them
    // share this one object.
    static const TestServices testServices;
    return testServices.dialogs;
}

TEST_F(TemplateGeometry, TerminalTemplateGivesItsControlsAndTheStatusLineInTemplateOrder) {
    const TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Wirelark"));
    const std::vector<QWidget*> controls = Controls(dialog);
    // Fatal, since the loop below walks both lists with one index.
    ASSERT_EQ(controls.size(), std::size(terminalControls));
    for (std::size_t index = 0; index < controls.size(); ++index) {
        const ExpectedControl& expected = terminalControls[index];
        const QWidget* widget = controls[index];
        SCOPED_TRACE("control #" + std::to_string(index + 1) + " id " + std::to_string(expected.id));
        EXPECT_EQ(ControlIdOf(widget), expected.id);
        // The exact class matters: a plain QLineEdit in place of a LineEdit would fail here.
        EXPECT_STREQ(widget->metaObject()->className(), expected.className);
        EXPECT_EQ(TextOf(widget), QString::fromLatin1(expected.text));
        const QRect& pixels = expected.pixels;
        if (qobject_cast<const QComboBox*>(widget) != nullptr) {
            // The template's height includes the dropped-down list.
            EXPECT_EQ(widget->x(), pixels.x());
            EXPECT_EQ(widget->y(), pixels.y());
            EXPECT_EQ(widget->width(), pixels.width());
            // The 76 units of the "Display Format" combo make 144 pixels with its list; the closed
            // combo has to be lower than that.
            EXPECT_LT(widget->height(), pixels.height());
        } else {
            // Equal heights in units can differ by a pixel, because both edges are rounded.
            // "Close" runs from 301 to 315 units, 569.08 to 595.55 pixels, so 569 to 596 and 27
            // high. "Send" runs from 275 to 289, 519.92 to 546.39, so 520 to 546 and 26 high.
            EXPECT_EQ(widget->geometry(), pixels);
        }
        // Labels share one id and cannot be told apart by it, so only controls with an id of their
        // own are looked up.
        if (expected.id != NoControlId) {
            EXPECT_EQ(dialog.control(expected.id), widget);
        }
    }
    // Several labels carry NoControlId, yet asking for it finds none of them. Id 1 does not occur
    // in this template.
    EXPECT_EQ(dialog.control(NoControlId), nullptr);
    EXPECT_EQ(dialog.control(1), nullptr);
}

// Labels against controls of every kind that shows no text of its own, in
// template orders that do not tell which label is whose, and labels that
// name nothing. Rectangles in dialog units.
using namespace ControlStyle;
// Each row gives id, kind, text, x, y, width, height and style. A gap of 2 to 5 units still ties a
// label to its control: "&Port:" ends at 10 + 30 = 40 and its edit starts at 42, "Mode" ends at 40
// and its combo starts at 45. "After" ends at 72, and the edit at 92 is too far away to be named
// by it.
constexpr ControlTemplate labelledControls[] = {
    {NoControlId, ControlKind::Static, "&Port:", 10, 10, 30, 8, 0},
    {100, ControlKind::Edit, "", 42, 8, 30, 14, Border | TabStop},  // right of "&Port:"
    {101, ControlKind::Edit, "", 10, 40, 200, 40, MultiLine | Border | TabStop},
    {NoControlId, ControlKind::Static, "Save && Load", 10, 30, 50, 8, 0},  // above 101, after it
    {NoControlId, ControlKind::Static, "Mode", 10, 92, 30, 8, 0},
    {NoControlId, ControlKind::Static, "Address", 110, 92, 30, 8, 0},
    {102, ControlKind::ComboBox, "", 45, 90, 60, 60, TabStop},
    {103, ControlKind::IpAddress, "", 142, 90, 70, 14, TabStop},
    {104, ControlKind::TreeView, "", 45, 112, 100, 60, Border | TabStop},
    {NoControlId, ControlKind::Static, "Pick one", 10, 120, 30, 8, 0},  // on the tree's first row
    {NoControlId, ControlKind::Static, "Options", 150, 120, 30, 8, 0},
    {105, ControlKind::AutoCheckBox, "Keep", 182, 120, 40, 10, TabStop},  // keeps its own text
    {106, ControlKind::Edit, "", 10, 178, 30, 14, Border | TabStop},
    {NoControlId, ControlKind::Static, "After", 42, 180, 30, 8, 0},   // right of 106
    {107, ControlKind::Edit, "", 92, 178, 30, 14, Border | TabStop},  // 20 units right of "After"
};
// At 230 by 200 units the dialog holds all the rectangles above; the lowest edits end at 178 + 14
// = 192.
constexpr DialogTemplate labelledTemplate{900, "Labels", 230, 200, labelledControls, {}};

// Gives the name a screen reader would be told. A missing interface gets a text of its own,
// because an empty name is a valid result that some cases expect.
QString AccessibleName(QObject* object) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    return interface != nullptr ? interface->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

// Finds the label whose buddy is the given control. Qt keeps that link on the label, so the labels
// have to be searched. The result is null when no label names the control.
QLabel* LabelOf(const QWidget& dialog, const QWidget* control) {
    for (QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == control) {
            return label;
        }
    }
    return nullptr;
}

TEST(TemplateDialog, ALabelLeftOfOrAboveAControlWithoutTextOfItsOwnNamesIt) {
    const TemplateDialog dialog(labelledTemplate, NoServices(), nullptr);
    // The name differs from the label's text: "&Port:" loses its shortcut mark and its colon, and
    // the doubled ampersand of "Save && Load" becomes a single one.
    const struct {
        int id;
        const char* name;
        const char* label;  // the text of its buddy label
    } cases[] = {
        {100, "Port", "&Port:"},
        {101, "Save & Load", "Save && Load"},
        {102, "Mode", "Mode"},
        {103, "Address", "Address"},
        {104, "Pick one", "Pick one"},
        {105, "Keep", ""},
        {106, "", ""},
        {107, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* control = dialog.control(c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(AccessibleName(control).toStdString(), c.name);
        const QLabel* label = LabelOf(dialog, control);
        // No label at all is treated as an empty text, as expected for 105 to 107. Control 105 has
        // "Options" 2 units to its left but is named by its own text.
        EXPECT_EQ(label != nullptr ? label->text().toStdString() : std::string(), c.label);
    }
    // A screen reader meets the combo's edit field and each octet on its own.
    EXPECT_EQ(AccessibleName(dialog.controlAs<QComboBox>(102)->lineEdit()), QStringLiteral("Mode"));
    const auto* address = dialog.controlAs<IpAddressEdit>(103);
    EXPECT_EQ(AccessibleName(address->field(0)), QStringLiteral("Address, octet 1"));
    EXPECT_EQ(AccessibleName(address->field(3)), QStringLiteral("Address, octet 4"));
}

TEST(TemplateDialog, LabelsShowTheirWholeTextInTheirRectangle) {
    for (const DialogTemplate* dialogTemplate : {&TerminalTemplate(), &AboutTemplate(), &FindTemplate()}) {
        const TemplateDialog dialog(*dialogTemplate, NoServices(), nullptr);
        for (const QLabel* label : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            // Measured in the label's own font, which may differ from the dialog's.
            EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()), label->contentsRect().width())
                << label->text().toStdString();
            // A label may be set smaller to make its text fit, but not below three quarters of the
            // dialog's font size.
            EXPECT_GE(QFontInfo(label->font()).pointSizeF(), QFontInfo(dialog.font()).pointSizeF() * 0.75)
                << label->text().toStdString();
        }
    }
}

TEST(TemplateDialog, ControlsBehaveAsTheirStylesSay) {
    const TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    EXPECT_TRUE(dialog.controlAs<QPushButton>(1010)->isDefault());
    // Only one button may be the default, or Enter would have no clear target.
    for (const int id : {2, 1005, 1013, 1015, 1018}) {
        EXPECT_FALSE(dialog.controlAs<QPushButton>(id)->isDefault()) << id;
    }
    auto* history = dialog.controlAs<QPlainTextEdit>(TerminalControl::HistoryPane);
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isReadOnly());
    auto* sendBuffer = dialog.controlAs<LineEdit>(1001);
    ASSERT_NE(sendBuffer, nullptr);
    // 32767 is the length a QLineEdit allows by default, so the template sets no limit of its own
    // here.
    EXPECT_EQ(sendBuffer->maxLength(), 32767);
    EXPECT_EQ(sendBuffer->validator(), nullptr);
    for (const int id : {1003, 1004}) {
        auto* portBox = dialog.controlAs<LineEdit>(id);
        ASSERT_NE(portBox, nullptr);
        // The keys are sent straight to the box, so the dialog need not be shown. The letter, the
        // minus sign, the space and the dot are dropped, and the digits 1 to 5 remain.
        QTest::keyClicks(portBox, QStringLiteral("1a2-3 4.5"));
        EXPECT_EQ(portBox->text(), QStringLiteral("12345")) << id;
    }
    EXPECT_TRUE(dialog.controlAs<IpAddressEdit>(1002)->isBlank());
    EXPECT_FALSE(dialog.controlAs<QCheckBox>(1012)->isChecked());
}

TEST(TemplateDialog, CombosAreSortedSoTheirIndexesAreTheProgramsOwn) {
    const TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    // Items are listed by index, in sorted order. "Plain Text" is therefore item 2 of combo 1007,
    // and code that selects by number depends on this.
    const struct {
        int id;
        QStringList items;
    } combos[] = {
        {1007,
         {QStringLiteral("Hex Ascii"), QStringLiteral("Hex-Ascii with Packet Boundary"), QStringLiteral("Plain Text"),
          QStringLiteral("Plain Text with Packet Boundary")}},
        {1008,
         {QStringLiteral("Explicit Send"), QStringLiteral("Explicit Send with Clear"),
          QStringLiteral("Send Each Character")}},
    };
    for (const auto& expected : combos) {
        auto* combo = dialog.controlAs<QComboBox>(expected.id);
        ASSERT_NE(combo, nullptr) << expected.id;
        QStringList items;
        for (int index = 0; index < combo->count(); ++index) {
            items << combo->itemText(index);
        }
        EXPECT_EQ(items, expected.items) << expected.id;
        EXPECT_TRUE(combo->isEditable());
        // With another policy, Enter in the edit field could add the typed text as an item and
        // shift the indexes.
        EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
        // Nothing is selected until the program selects an item.
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_TRUE(combo->currentText().isEmpty());
    }
}

TEST(TemplateDialog, TabWalksOneStopPerControlInTemplateOrderFromClose) {
    TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    ShowActive(dialog);
    // The focus starts on the first control of the template, not on the default button.
    EXPECT_EQ(FocusedControl(), 2);

    // The list ends with 2, so the walk wraps around to where it began. The combos and the address
    // control appear once each, although they have inner widgets that can take the focus.
    const int forward[] = {1000, 1001, 1002, 1003, 1004, 1005, 1007, 1008, 1010, 1012, 1013, 1015, 1018, 2};
    for (const int id : forward) {
        // Each key goes to the widget reached by the one before, so a wrong stop shows at the step
        // where it happens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(FocusedControl(), id);
    }
    // The same stops in reverse, starting and ending at 2 again.
    const int backward[] = {1018, 1015, 1013, 1012, 1010, 1008, 1007, 1005, 1004, 1003, 1002, 1001, 1000, 2};
    for (const int id : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusedControl(), id);
    }
}

TEST(TemplateDialog, EnterPressesTheDefaultButtonUnlessAnotherButtonHasTheFocus) {
    TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    ShowActive(dialog);
    QSignalSpy sends(dialog.controlAs<QPushButton>(1010), &QPushButton::clicked);
    QSignalSpy closes(dialog.controlAs<QPushButton>(2), &QPushButton::clicked);

    // The focus starts on "Close": Enter presses it, as on Windows.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(sends.count(), 0);

    // "Close" closed the dialog; open it again for the other controls.
    ShowActive(dialog);
    // An edit, a read-only text pane, a port box and a combo: Enter in each must reach the default
    // button and must not be swallowed by the control.
    for (const int id : {1001, 1000, 1003, 1007}) {
        dialog.control(id)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    // One press for each of the four controls. "Close" stays at its single press from before.
    EXPECT_EQ(sends.count(), 4);
    EXPECT_EQ(closes.count(), 1);
}

TEST(TemplateDialog, EscTheCloseBoxAndButtonTwoGoThroughOnCancelOnce) {
    RecordingDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    ShowActive(dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Each way of closing must raise the count by exactly one, so the checks below go 1, 2, 3. A
    // path that ran the handler twice would show here.
    EXPECT_EQ(dialog.cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
    // The result is the id of the button that stands for cancelling.
    EXPECT_EQ(dialog.result(), 2);

    ShowActive(dialog);
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(dialog.cancels, 2);
    EXPECT_FALSE(dialog.isVisible());

    ShowActive(dialog);
    QTest::mouseClick(dialog.controlAs<QPushButton>(2), Qt::LeftButton);
    EXPECT_EQ(dialog.cancels, 3);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.oks, 0);
}

TEST(TemplateDialog, DoModalReturnsTheResultOfTheCommand) {
    {
        RecordingDialog dialog(TerminalTemplate(), NoServices(), nullptr);
        // DoModal blocks until the dialog ends, so the key press is queued beforehand and runs
        // inside its event loop.
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (QTest::qWaitForWindowActive(&dialog)) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                // Ends the modal loop if the window never becomes active. The test then fails on
                // the result -1 and does not hang.
                dialog.done(-1);
            }
        });
        EXPECT_EQ(dialog.DoModal(), 2);
        EXPECT_EQ(dialog.cancels, 1);
    }
    {
        // The OK button (id 1) goes through OnOK.
        RecordingDialog dialog(AboutTemplate(), NoServices(), nullptr);
        // A direct click needs no focus, so there is no wait for an active window here.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.controlAs<QPushButton>(1)->click(); });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_EQ(dialog.oks, 1);
        EXPECT_EQ(dialog.cancels, 0);
    }
}

TEST_F(TemplateGeometry, OpensFixedSizeWithoutMinimiseOrMaximiseCentredOnTheScreen) {
    TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    // 494 units give 990.71 pixels and 322 give 608.78, both rounded up.
    const QSize size(991, 609);  // 494 × 322 dialog units
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(dialog.minimumSize(), size);
    EXPECT_EQ(dialog.maximumSize(), size);
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ShowActive(dialog);
    EXPECT_EQ(dialog.size(), size);
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    // The frame is what gets centred, title bar included. Two pixels of slack allow for centres
    // rounded to whole pixels.
    EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

// Width and height come from the rounded edges, not from rounding the size itself: in the first
// check 882 - 80 = 802 and 1664 - 151 = 1513.
TEST_F(TemplateGeometry, DialogUnitsFollowTheFontsBaseUnits) {
    // Four horizontal units are one average letter, eight vertical ones the
    // font's height: 40 and 440 units give 80.22 and 882.41 pixels, 80 and
    // 880 units 151.25 and 1663.75 pixels.
    EXPECT_EQ(TemplateDialog::DialogUnitsToPixels(QApplication::font(), 40, 80, 400, 800), QRect(80, 151, 802, 1513));

    // Twice the font, about twice the pixels; the window keeps its
    // proportions at any font size.
    QFont large = QApplication::font();
    large.setPixelSize(26);
    const QRect small = TemplateDialog::DialogUnitsToPixels(QApplication::font(), 0, 0, 494, 322);
    const QRect big = TemplateDialog::DialogUnitsToPixels(large, 0, 0, 494, 322);
    EXPECT_EQ(small.size(), QSize(991, 609));
    // Twice the font size need not give exactly twice the metrics, so 20 pixels, about one percent
    // of 1982, are allowed.
    EXPECT_NEAR(big.width(), 2 * 991, 20);
    EXPECT_NEAR(big.height(), 2 * 609, 20);
}

TEST(TemplateDialog, F1AsksForTheTopicOfItsTemplate) {
    // A services object of its own, since this test names a help file and reads back the addresses
    // that were opened.
    TestServices testServices;
    const QString helpFile = testServices.FilePath(QStringLiteral("wirelark.html"));
    testServices.dialogs.helpFile = helpFile;
    // The file has to exist, because a missing guide gives no address to open.
    QFile file(helpFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A reference, so it shows what each F1 press adds later.
    const QList<QUrl>& opened = testServices.opened;

    const struct {
        const DialogTemplate& dialogTemplate;
        const char* topic;
    } cases[] = {
        {AboutTemplate(), "131172"},     // 0x20000 + 100
        {TerminalTemplate(), "131174"},  // 0x20000 + 102
        {FindTemplate(), "131201"},      // 0x20000 + 129
    };
    for (const auto& c : cases) {
        // Emptied for each template, so that a size of 1 means exactly one opening for this press.
        testServices.opened.clear();
        TemplateDialog dialog(c.dialogTemplate, testServices.dialogs, nullptr);
        ShowActive(dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        // Fatal, because the next lines read the first entry.
        ASSERT_EQ(opened.size(), 1) << c.topic;
        EXPECT_EQ(opened[0].toLocalFile(), helpFile);
        EXPECT_EQ(opened[0].fragment(), QString::fromLatin1(c.topic));
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST(TemplateDialog, AReplacedControlKeepsItsIdGeometryAndPlaceInTheTabOrder) {
    TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    // A QPointer turns null when its widget is deleted, which is how the test sees that the
    // replaced control is gone and not merely hidden.
    QPointer<QWidget> placeholder = dialog.control(1018);
    // Copied now, since the placeholder no longer exists after the replacement.
    const QRect geometry = placeholder->geometry();
    // Created without a parent; ReplaceControl puts it into the dialog, which then owns it.
    auto* banner = new QPushButton(QStringLiteral("banner"));
    dialog.ReplaceControl(1018, banner);

    EXPECT_TRUE(placeholder.isNull());
    EXPECT_EQ(dialog.control(1018), banner);
    EXPECT_EQ(banner->parentWidget(), &dialog);
    EXPECT_EQ(banner->geometry(), geometry);
    EXPECT_EQ(ControlIdOf(banner), 1018);

    // A replaced edit answers to its label.
    auto* history = new QPlainTextEdit;
    dialog.ReplaceControl(TerminalControl::HistoryPane, history);
    ASSERT_NE(LabelOf(dialog, history), nullptr);
    EXPECT_EQ(LabelOf(dialog, history)->text(), QStringLiteral("History Buffer"));
    EXPECT_EQ(AccessibleName(history), QStringLiteral("History Buffer"));

    ShowActive(dialog);
    EXPECT_TRUE(banner->isVisible());
    // 1015 is the stop just before 1018 in the tab order, and 2 is the one after it, so two Tabs
    // prove that the new widget took over the old place.
    dialog.control(1015)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), banner);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedControl(), 2);
}

TEST_F(TemplateGeometry, AboutAndFindTemplatesBuildTheirOwnControls) {
    QPixmap icon(32, 32);
    icon.fill(Qt::red);
    const QIcon previousIcon = QApplication::windowIcon();
    // Set before the dialog is built, so that the icon label of the About dialog has a picture of
    // known size to show.
    QApplication::setWindowIcon(QIcon(icon));

    const TemplateDialog about(AboutTemplate(), NoServices(), nullptr);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Wirelark"));
    const std::vector<QWidget*> aboutControls = Controls(about);
    ASSERT_EQ(aboutControls.size(), 4u);
    const auto* iconLabel = qobject_cast<QLabel*>(aboutControls[0]);
    ASSERT_NE(iconLabel, nullptr);
    EXPECT_EQ(iconLabel->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(TextOf(aboutControls[1]), QStringLiteral("Wirelark Version 1.0"));
    auto* information = about.controlAs<QPlainTextEdit>(1017);
    ASSERT_NE(information, nullptr);
    EXPECT_TRUE(information->isReadOnly());
    EXPECT_TRUE(about.controlAs<QPushButton>(1)->isDefault());
    // The label has been checked by now, so the application can have its former icon back for the
    // other tests.
    QApplication::setWindowIcon(previousIcon);

    const TemplateDialog find(FindTemplate(), NoServices(), nullptr);
    EXPECT_EQ(find.windowTitle(), QStringLiteral("Find Corvanes"));
    EXPECT_EQ(Controls(find).size(), 6u);
    // 325 units give 651.78 pixels and 140 give 264.69.
    EXPECT_EQ(find.size(), QSize(652, 265));                                                // 325 × 140
    EXPECT_EQ(find.control(FindControl::StatusLine)->geometry(), QRect(14, 219, 251, 38));  // 7, 116, 125, 20
    auto* tree = find.controlAs<QTreeWidget>(1016);
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isHeaderHidden());
    EXPECT_TRUE(tree->rootIsDecorated());
    EXPECT_TRUE(find.controlAs<QPushButton>(1)->isDefault());
    // Ids are unique only within one template: 1008 is a button here and a combo in the terminal
    // window.
    EXPECT_EQ(TextOf(find.control(1008)), QStringLiteral("Search Again"));
    EXPECT_EQ(TextOf(find.control(2)), QStringLiteral("Cancel"));
    // The 50 units make 100 pixels here, from 272.75 to 373.02, but 101 for the buttons at x 437
    // in the terminal window.
    EXPECT_EQ(find.controlAs<QPushButton>(1)->geometry(), QRect(273, 225, 100, 26));  // 136, 119, 50, 14
}

TEST(LineEdit, ReportsLosingTheFocus) {
    TemplateDialog dialog(TerminalTemplate(), NoServices(), nullptr);
    ShowActive(dialog);
    auto* localPort = dialog.controlAs<LineEdit>(1004);
    QSignalSpy lost(localPort, &LineEdit::focusLost);
    localPort->setFocus();
    // Gaining the focus must not be reported; only the Tab below, which moves on to 1005, counts.
    EXPECT_EQ(lost.count(), 0);
    QTest::keyClick(localPort, Qt::Key_Tab);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(FocusedControl(), 1005);
}

}  // namespace
