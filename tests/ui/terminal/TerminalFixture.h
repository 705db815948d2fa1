#pragma once

#include "PrivateNetwork.h"
#include "TestServices.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/terminal/TerminalDialog.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

// A terminal window with the test's services: settings in a temporary
// directory, message boxes answered by recording their texts.
class TerminalFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testServices.isValid()); }

    void TearDown() override { dialog.reset(); }

    QString SettingsPath() const { return testServices.SettingsPath(); }
    void WriteSetting(const char* key, quint32 value) { testServices.WriteSetting(key, value); }
    QVariant ReadSetting(const char* key) { return testServices.ReadSetting(key); }

    // Starts the window listening on a port the system picks: its stored
    // port is one this fixture holds, and port 0 is typed once that failed.
    // The window's local port is then 0; listenPort is the port bound, which
    // received records show. The real timer is stopped so that tests drive the
    // ticks.
    TerminalDialog& Start(quint32 flags = 0) {
        if (!heldPort.localPort()) {
            EXPECT_TRUE(heldPort.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        }
        WriteSetting("Lport", heldPort.localPort());
        WriteSetting("Flags", flags);
        WriteSetting("IPAddr", 0x7F000001);
        StartWithStoredSettings();
        messages.clear();
        dialog->controlAs<LineEdit>(TerminalControl::LocalPort)->setText(QStringLiteral("0"));
        dialog->OnLocalPortKillFocus();
        EXPECT_NE(dialog->socket(), nullptr);
        listenPort = dialog->socket() != nullptr ? dialog->socket()->boundPort() : 0;
        return *dialog;
    }

    TerminalDialog& StartWithStoredSettings() {
        dialog = std::make_unique<TerminalDialog>(testServices.Terminal());
        dialog->timer().stop();
        return *dialog;
    }

    // Puts the terminal in the screen's top left corner, where a window the
    // system places by itself opens over it.
    void MoveToCorner() { dialog->move(dialog->screen()->availableGeometry().topLeft()); }

    // A window the terminal opened is beside it: whole on the screen and
    // level with it, over it no wider than the room on the screen beside it
    // leaves no choice.
    void ExpectBeside(const QWidget& opened) const {
        const QRect terminal = dialog->frameGeometry();
        const QRect screen = dialog->screen()->availableGeometry();
        const QRect placed = opened.frameGeometry();
        const int room = std::max(screen.right() - terminal.right(), terminal.left() - screen.left());
        EXPECT_LE(placed.intersected(terminal).width(), std::max(0, placed.width() - room))
            << "terminal " << terminal.x() << "," << terminal.y() << " " << terminal.width() << "x" << terminal.height()
            << ", opened " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
            << ", screen " << screen.width() << "x" << screen.height();
        EXPECT_TRUE(screen.contains(placed));
        EXPECT_EQ(placed.top(), terminal.top());
    }

    template <class T>
    T* Control(int id) {
        return dialog->controlAs<T>(id);
    }

    TestServices testServices;
    QStringList& messages = testServices.messages;
    // Held for the whole test, so the window's stored port fails to bind.
    QUdpSocket heldPort;
    quint16 listenPort = 0;
    std::unique_ptr<TerminalDialog> dialog;
};
