/*
 * Opens real modal message boxes and answers them from a callback, because the call that shows a
 * box returns only after the box has been answered. WhenModalOpens runs the opening call, hands
 * the open box to the callback and reports whether the box was answered. What the callback reads
 * is copied into locals and checked afterwards. The last test covers the helper itself, which the
 * others rely on not to hang.
 */
#include "ModalDialogs.h"
#include "ui/dialogkit/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

TEST(MessageBox, ItIsAWarningWithOkTitledWithTheExecutablesName) {
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("platform_tests"));
    const QString text = QStringLiteral("You must first select a device in the\nSelect a Unit in the tree.");

    QString title;
    QString shownText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    qsizetype buttons = 0;
    const bool answered = WhenModalOpens<QMessageBox>([&] { ShowMessageBox(nullptr, text); },
                                                      [&](QMessageBox& box) {
                                                          title = box.windowTitle();
                                                          shownText = box.text();
                                                          icon = box.icon();
                                                          buttons = box.buttons().size();
                                                          // The click comes last, since it ends the box whose
                                                          // properties were just read.
                                                          box.button(QMessageBox::Ok)->click();
                                                      });
    ASSERT_TRUE(answered);
    EXPECT_EQ(title, QStringLiteral("platform_tests"));
    EXPECT_EQ(shownText, text);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    // No box may be left behind to block the tests that follow.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A question gives the answer clicked, and Esc gives its last answer, the one
// that changes nothing.
TEST(MessageBox, AQuestionGivesTheButtonChosenAndEscItsLastAnswer) {
    // The result of a question is an index into this list, so "Keep Both" is 1 and "Cancel", the
    // last one, is 3.
    const QStringList answers{QStringLiteral("Replace"), QStringLiteral("Keep Both"), QStringLiteral("Skip"),
                              QStringLiteral("Cancel")};
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        int expected;
    } cases[] = {
        {"a click",
         [](QMessageBox& box) {
             for (QAbstractButton* button : box.buttons()) {
                 if (button->text() == QStringLiteral("Keep Both")) {
                     button->click();
                 }
             }
         },
         1},
        {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 3},
        {"Enter, the first answer", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a question that gives no answer cannot pass by accident.
        int chosen = -1;
        QStringList shown;
        const bool answered = WhenModalOpens<QMessageBox>(
            [&] { chosen = AskQuestion(nullptr, QStringLiteral("2 entries have names the list holds"), answers); },
            [&](QMessageBox& box) {
                for (QAbstractButton* button : box.buttons()) {
                    // An ampersand in a button's text marks its shortcut letter and is not part of
                    // the answer.
                    shown << button->text().remove(QLatin1Char('&'));
                }
                // The labels are collected first, because the answer closes the box.
                c.answer(box);
            });
        ASSERT_TRUE(answered);
        EXPECT_EQ(chosen, c.expected);
        // Both lists are sorted so that only the set of buttons counts, not the order in which the
        // box lists them.
        shown.sort();
        QStringList sorted = answers;
        sorted.sort();
        EXPECT_EQ(shown, sorted);
    }
}

TEST(ModalDialogs, ABoxLeftOpenIsClosedAtTheDeadlineAndTheTestLearnsOfIt) {
    // The callback leaves the box unanswered, so only the deadline of 300 can close it.
    const bool answered = WhenModalOpens<QMessageBox>([] { ShowMessageBox(nullptr, QStringLiteral("IP not set")); },
                                                      [](QMessageBox&) {}, 300);
    EXPECT_FALSE(answered);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
