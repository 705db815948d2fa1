#include "ModalDialogs.h"
#include "ui/dialogkit/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
                                                          box.button(QMessageBox::Ok)->click();
                                                      });
    ASSERT_TRUE(answered);
    EXPECT_EQ(title, QStringLiteral("platform_tests"));
    EXPECT_EQ(shownText, text);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ModalDialogs, ABoxLeftOpenIsClosedAtTheDeadlineAndTheTestLearnsOfIt) {
    const bool answered = WhenModalOpens<QMessageBox>([] { ShowMessageBox(nullptr, QStringLiteral("IP not set")); },
                                                      [](QMessageBox&) {}, 300);
    EXPECT_FALSE(answered);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
