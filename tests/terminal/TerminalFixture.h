#pragma once

#include "platform/MessageBox.h"
#include "terminal/TerminalDialog.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <memory>

// A terminal window over a settings file in a temporary configuration
// directory, with message boxes answered by recording their texts.
class TerminalFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configDir.isValid());
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
        // QSettings reads the configuration directory once per process.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        SetMessageBoxHook([this](const QString& text) { messages << text; });
    }

    void TearDown() override {
        dialog.reset();
        SetMessageBoxHook({});
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }

    QString SettingsPath() const { return configDir.path() + QStringLiteral("/Corvane/WIRELARK.conf"); }

    void WriteSetting(const char* key, quint32 value) {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings/%1").arg(QLatin1String(key)), QString::number(value));
        settings.sync();
    }

    QVariant ReadSetting(const char* key) {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Settings/%1").arg(QLatin1String(key)));
    }

    // A UDP port that nothing holds right now.
    static quint16 FreePort() {
        QUdpSocket probe;
        probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
        return probe.localPort();
    }

    // Starts the window listening on a free port; the real timer is stopped so
    // that tests drive the ticks.
    TerminalDialog& Start(quint32 flags = 0) {
        listenPort = FreePort();
        WriteSetting("Lport", listenPort);
        WriteSetting("Flags", flags);
        WriteSetting("IPAddr", 0x7F000001);
        return StartWithStoredSettings();
    }

    TerminalDialog& StartWithStoredSettings() {
        dialog = std::make_unique<TerminalDialog>();
        dialog->timer().stop();
        return *dialog;
    }

    template <class T>
    T* Control(int id) {
        return dialog->controlAs<T>(id);
    }

    QTemporaryDir configDir;
    QByteArray previousConfig;
    QStringList messages;
    quint16 listenPort = 0;
    std::unique_ptr<TerminalDialog> dialog;
};
