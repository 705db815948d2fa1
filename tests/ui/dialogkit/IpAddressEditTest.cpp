/*
 * Types into a four-field address control as a user would and checks the field texts, the focus
 * and the 32-bit address they make. The fixture puts the control between two plain edits, so that
 * Tab has somewhere to go on either side. Keys are sent to whichever widget has the focus, so a
 * test follows the control's own moves from field to field, and the window must be active before
 * the first key.
 */
#include "ui/dialogkit/IpAddressEdit.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

// The control between two ordinary edits in a window of its own.
class IpAddressEditTest : public testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QHBoxLayout(&window);
        before = new QLineEdit(&window);
        control = new IpAddressEdit(&window);
        after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(control);
        layout->addWidget(after);
        window.show();
        // Without an active window there is no focus widget to send keys to. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        control->setFocus(Qt::TabFocusReason);
    }

    QStringList Fields() const {
        QStringList texts;
        for (int index = 0; index < 4; ++index) {
            texts << control->field(index)->text();
        }
        return texts;
    }

    // Gives the index of the field with the focus, 0 to 3, or -1 when the focus is outside the
    // control.
    int FocusedField() const {
        for (int index = 0; index < 4; ++index) {
            if (control->field(index)->hasFocus()) {
                return index;
            }
        }
        return -1;
    }

    // Each key goes where the focus is at the moment, as typing does.
    static void Type(const QString& keys) {
        for (const QChar key : keys) {
            QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
        }
    }

    // Owns the layout and the three widgets below through Qt's parent links, so the fixture
    // deletes none of them itself.
    QWidget window;
    QLineEdit* before = nullptr;
    IpAddressEdit* control = nullptr;
    QLineEdit* after = nullptr;
};

TEST_F(IpAddressEditTest, TypedAddressWithDotsGivesTheFirstFieldInTheHighByte) {
    EXPECT_EQ(FocusedField(), 0);
    Type(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(Fields(), (QStringList{"192", "168", "1", "20"}));
    // 192, 168, 1 and 20 are 0xC0, 0xA8, 0x01 and 0x14.
    EXPECT_EQ(control->address(), 0xC0A80114u);
    EXPECT_FALSE(control->isBlank());
}

TEST_F(IpAddressEditTest, AFullFieldMovesToTheNextOne) {
    Type(QStringLiteral("192168001020"));
    // Leading zeros stay in the text but do not change the value: "001" counts as 1 and "020" as
    // 20, not as octal.
    EXPECT_EQ(Fields(), (QStringList{"192", "168", "001", "020"}));
    EXPECT_EQ(control->address(), 0xC0A80114u);
    EXPECT_EQ(FocusedField(), 3);
}

TEST_F(IpAddressEditTest, ADotRightAfterAFullFieldMovedOnIsNotASecondMove) {
    // "192" fills the first field and moves on; the dot typed next belongs
    // to the same move.
    Type(QStringLiteral("192.168.100.1"));
    EXPECT_EQ(Fields(), (QStringList{"192", "168", "100", "1"}));
    control->setAddress(0);
    control->field(0)->setFocus();
    // Typing has to replace the "0" that setAddress left in the field.
    control->field(0)->selectAll();
    Type(QStringLiteral("255..7"));
    // "255" moves on to the second field and the first dot belongs to that move. The second dot
    // leaves the second field at "0", and 7 replaces the "0" of the third.
    EXPECT_EQ(Fields(), (QStringList{"255", "0", "7", "0"}));
}

TEST_F(IpAddressEditTest, BlankFieldsCountAsZero) {
    EXPECT_TRUE(control->isBlank());
    EXPECT_EQ(control->address(), 0u);
    Type(QStringLiteral("10..5"));
    EXPECT_EQ(Fields(), (QStringList{"10", "", "5", ""}));
    // The two blank fields add nothing: 10 is 0x0A in the high byte and 5 is 0x05 in the third.
    EXPECT_EQ(control->address(), 0x0A000500u);
}

TEST_F(IpAddressEditTest, AFieldNeverHoldsMoreThan255OrAnythingButDigits) {
    Type(QStringLiteral("300"));
    EXPECT_EQ(control->field(0)->text(), QStringLiteral("255"));
    Type(QStringLiteral("a-9"));
    EXPECT_EQ(control->field(1)->text(), QStringLiteral("9"));
    Type(QStringLiteral("99"));
    // The field already holds "9", so two more nines make 999, which is cut to 255.
    EXPECT_EQ(control->field(1)->text(), QStringLiteral("255"));
    EXPECT_EQ(control->address(), 0xFFFF0000u);
}

TEST_F(IpAddressEditTest, BackspaceInAnEmptyFieldMovesBack) {
    Type(QStringLiteral("12.3"));
    EXPECT_EQ(FocusedField(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(control->field(1)->text(), QString());
    EXPECT_EQ(FocusedField(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(FocusedField(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    // One digit is gone after two presses in a row, so the press that moved back deleted nothing,
    // and the caret stood at the end of "12".
    EXPECT_EQ(control->field(0)->text(), QStringLiteral("1"));
}

TEST_F(IpAddressEditTest, IsOneTabStopWhicheverFieldHasTheFocus) {
    for (const int field : {0, 2, 3}) {
        control->field(field)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(after->hasFocus()) << "Tab from field " << field;

        control->field(field)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_TRUE(before->hasFocus()) << "Shift+Tab from field " << field;
    }
    // Coming in from either side lands in the first field.
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(FocusedField(), 0);
    after->setFocus();
    QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedField(), 0);
}

TEST_F(IpAddressEditTest, SetAddressFillsTheFourFieldsAndSignalsOnce) {
    QSignalSpy changes(control, &IpAddressEdit::addressChanged);
    control->setAddress(0xC0A80114u);
    EXPECT_EQ(Fields(), (QStringList{"192", "168", "1", "20"}));
    // Four fields change, but listeners hear of one new address.
    EXPECT_EQ(changes.count(), 1);
    control->setAddress(0);
    EXPECT_EQ(Fields(), (QStringList{"0", "0", "0", "0"}));
    // Zeros that were set are a real address, unlike fields left empty, although both give the
    // value 0.
    EXPECT_FALSE(control->isBlank());
    changes.clear();
    Type(QStringLiteral("7"));
    EXPECT_GE(changes.count(), 1);
}

TEST_F(IpAddressEditTest, EachFieldIsNamedForScreenReaders) {
    const auto nameOf = [](QObject* object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name).toStdString();
    };
    EXPECT_EQ(nameOf(control->field(0)), "Octet 1");
    EXPECT_EQ(nameOf(control->field(3)), "Octet 4");
    // The name given to the control becomes a prefix of each field's name. Indexes count from 0,
    // the spoken octets from 1.
    control->SetName(QStringLiteral("Remote"));
    EXPECT_EQ(nameOf(control), "Remote");
    EXPECT_EQ(nameOf(control->field(0)), "Remote, octet 1");
    EXPECT_EQ(nameOf(control->field(3)), "Remote, octet 4");
}

}  // namespace
