#pragma once

#include "PrivateNetwork.h"
#include "TestServices.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/terminal/TerminalDialog.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QStringList>
#include <QUdpSocket>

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
