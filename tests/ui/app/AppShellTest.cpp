/*
 * Exercises the parts around the terminal window: the About box, the help key, the failure of the
 * socket layer at start, the window icon and the logo banner. Tests that need the terminal use the
 * fixture, whose Start builds the window and whose messages list is compared with what the user
 * would have been told. The rest build an About box or a banner directly. Keyboard tests wait for
 * the window to be active first, since the keys go to the application's focus widget.
 */
#include "ModalDialogs.h"
#include "TestServices.h"
#include "ui/app/TerminalApp.h"
#include "ui/shell/AboutDialog.h"
#include "ui/shell/LogoButton.h"
#include "ui/terminal/TerminalFixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

TEST(AboutBox, ShowsTheVersionAndASingleReadOnlySpace) {
    const TestServices testServices;
    AboutDialog about(testServices.dialogs, nullptr);
    EXPECT_EQ(about.windowTitle(), "About Wirelark");
    auto* box = about.controlAs<QPlainTextEdit>(AboutControl::Information);
    ASSERT_NE(box, nullptr);
    // One blank, not an empty text.
    EXPECT_EQ(box->toPlainText(), " ");
    EXPECT_TRUE(box->isReadOnly());
    bool versionShown = false;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        versionShown = versionShown || label->text() == "Wirelark Version 1.0";
    }
    EXPECT_TRUE(versionShown);
    auto* ok = about.controlAs<QPushButton>(1);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
}

TEST(AboutBox, OkAndEscapeCloseIt) {
    // Each way of closing gets a box of its own, because a finished box cannot show the other
    // result.
    for (const bool viaOk : {true, false}) {
        const TestServices testServices;
        AboutDialog about(testServices.dialogs, nullptr);
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, 5000));
        QSignalSpy finished(&about, &QDialog::finished);
        if (viaOk) {
            QTest::mouseClick(about.controlAs<QPushButton>(1), Qt::LeftButton);
        } else {
            QTest::keyClick(&about, Qt::Key_Escape);
        }
        ASSERT_EQ(finished.count(), 1);
        // The result is the id of the control: 1 for OK and 2 for Escape, so Escape does not give
        // QDialog's usual 0.
        EXPECT_EQ(finished.at(0).at(0).toInt(), viaOk ? 1 : 2);
        EXPECT_EQ(about.information(), " ");
    }
}

using ApplicationShell = TerminalFixture;

// The first callable presses Help, the second is handed the box that opens. Whether the terminal
// was blocked can be seen only while the box is up, so it is noted there and checked after Escape
// has closed it.
TEST_F(ApplicationShell, HelpButtonOpensTheAboutBoxOverTheBlockedTerminal) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    const QString statusBefore = dialog.statusText();
    bool terminalBlocked = false;
    const bool answered = WhenModalOpens<AboutDialog>(
        [&] { QTest::mouseClick(dialog.controlAs<QPushButton>(TerminalControl::Help), Qt::LeftButton); },
        [&](AboutDialog& about) {
            terminalBlocked = about.parentWidget() == &dialog && about.isModal();
            QTest::keyClick(&about, Qt::Key_Escape);
        });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(terminalBlocked);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.statusText(), statusBefore);
}

TEST_F(ApplicationShell, F1AsksForTheWindowsTopic) {
    const QString helpFile = testServices.FilePath(QStringLiteral("wirelark.html"));
    testServices.dialogs.helpFile = helpFile;
    // An empty file is enough: the test looks at the address that would be opened, not at its
    // content.
    QFile file(helpFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QList<QUrl>& opened = testServices.opened;
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1);
    // The topic is the fragment in decimal digits: 0x20000 + 102 is "131174".
    EXPECT_EQ(opened[0].fragment(), QString::number(0x20000 + 102));
    EXPECT_EQ(opened[0].toLocalFile(), QFileInfo(helpFile).absoluteFilePath());

    // Without the file F1 does nothing and the window carries on.
    ASSERT_TRUE(QFile::remove(helpFile));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ApplicationShell, SocketLayerFailureShowsTheMessageAndNoWindow) {
    testServices.socketLayerAvailable = [] { return false; };
    // The start has to give up before it leaves traces: one message, no settings file and no
    // terminal window among the top-level widgets.
    EXPECT_EQ(TerminalApp::InitInstance(testServices.App()), 0);
    EXPECT_EQ(messages, QStringList{"Windows sockets initialization failed."});
    EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TerminalDialog*>(widget), nullptr);
    }
}

TEST_F(ApplicationShell, WindowCarriesBothIconSizes) {
    int argc = 1;
    char name[] = "wirelark";
    char* argv[] = {name, nullptr};
    // Built before the window so that the icon is there when the window asks for it. The argument
    // locals are declared earlier and therefore outlive it.
    TerminalApp application(argc, argv);
    auto& dialog = Start(0);
    const QList<QSize> sizes = dialog.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

// A bitmap of three pixels: exactly white, near-white, red.
QImage TestBitmap() {
    QImage bitmap(3, 1, QImage::Format_RGB888);
    bitmap.setPixel(0, 0, qRgb(255, 255, 255));
    // One step of red away from white: a mask with any tolerance would make this pixel transparent
    // too.
    bitmap.setPixel(1, 0, qRgb(254, 255, 255));
    bitmap.setPixel(2, 0, qRgb(200, 0, 0));
    return bitmap;
}

TEST(LogoBanner, WhiteShowsTheBackgroundAndEveryOtherColourItself) {
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(30, 60, 90));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    parent.resize(20, 10);
    const QImage bitmap = TestBitmap();
    auto* banner = new LogoButton(bitmap, &parent);
    banner->setGeometry(0, 0, 2, 1);  // clips the red pixel away

    // Painted twice, since a first paint that changed the bitmap or the palette would show only in
    // the second. The pixel at x = 2 lies outside the two-pixel-wide banner and must stay
    // background.
    for (int paint = 0; paint < 2; ++paint) {
        const QImage shown = parent.grab().toImage();
        EXPECT_EQ(shown.pixelColor(0, 0), QColor(30, 60, 90)) << paint;
        EXPECT_EQ(shown.pixelColor(1, 0), QColor(254, 255, 255)) << paint;
        EXPECT_EQ(shown.pixelColor(2, 0), QColor(30, 60, 90)) << paint;
    }
    EXPECT_EQ(banner->bitmap(), bitmap);
}

TEST(LogoBanner, RealBannerLoadsAtItsOwnSize) {
    LogoButton banner;
    EXPECT_EQ(banner.bitmap().size(), QSize(690, 108));
}

TEST_F(ApplicationShell, ClickingTheBannerDoesNothing) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    QWidget* banner = dialog.control(TerminalControl::Logo);
    ASSERT_NE(qobject_cast<LogoButton*>(banner), nullptr);
    const QImage before = banner->grab().toImage();
    // Mouse and space bar are the two ways to press a button. Comparing pictures afterwards also
    // catches a focus frame or a pressed look left on the banner.
    QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(5, 5));
    banner->setFocus();
    QTest::keyClick(banner, Qt::Key_Space);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(banner->grab().toImage(), before);
}

}  // namespace
