/*
 * Tests both ways ShowMessageBox can go. With a hook set, the hook gets the text and no window
 * opens; without one, a modal warning box holds the caller until it is answered. The hook outlasts
 * the call that sets it, so the first test ends by setting an empty one, and the second needs none
 * to be set.
 */
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

TEST(MessageBox, TheHookReceivesTheTextAndNoBoxOpens) {
    QStringList texts;
    SetMessageBoxHook([&texts](const QString& text) { texts << text; });
    ShowMessageBox(nullptr, QStringLiteral("Error unable to bind to socket on port 1000"));
    ShowMessageBox(nullptr, QStringLiteral("IP not set"));
    SetMessageBoxHook({});
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Error unable to bind to socket on port 1000"),
                                  QStringLiteral("IP not set")}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MessageBox, WithoutAHookItIsAWarningWithOkTitledWithTheExecutablesName) {
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("platform_tests"));

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    // Answers the box from inside its own modal loop.
    QTimer answer;
    answer.setInterval(10);
    int attempts = 0;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (++attempts > 500) {
            answer.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // Stopped before the click, so that no later tick looks for the box again.
        answer.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        box->button(QMessageBox::Ok)->click();
    });
    // Has to run before ShowMessageBox, which does not return until the box is closed; the ticks
    // arrive through the box's own event loop.
    answer.start();
    ShowMessageBox(nullptr, QStringLiteral("You must first select a device in the\nSelect a Unit in the tree."));
    EXPECT_EQ(title, QStringLiteral("platform_tests"));
    EXPECT_EQ(text, QStringLiteral("You must first select a device in the\nSelect a Unit in the tree."));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons.size(), 1);
}

}  // namespace
