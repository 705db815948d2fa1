#pragma once

#include "ui/app/TerminalApp.h"

#include <gtest/gtest.h>

#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

// The services a window gets in a test: message boxes answered as they open
// and recorded, help addresses recorded instead of opened, settings in a
// temporary directory, and discovery queries sent where the test says
// (nowhere that leaves the machine).
class TestServices {
public:
    TestServices() {
        dialogs.showMessage = [this](QWidget*, const QString& text) {
            messages << text;
            if (whenMessageOpens) {
                whenMessageOpens(text);
            }
        };
        dialogs.askQuestion = [this](QWidget*, const QString& text, const QStringList& offered) {
            questions << text;
            // Unanswered, a question is closed: its last answer.
            const QString answer = answers.isEmpty() ? offered.last() : answers.takeFirst();
            const auto index = offered.indexOf(answer);
            EXPECT_GE(index, 0) << answer.toStdString() << " is not an answer to " << text.toStdString();
            return index < 0 ? static_cast<int>(offered.size()) - 1 : static_cast<int>(index);
        };
        dialogs.chooseSaveFile = [this](QWidget*, const QString& caption, const QString&) {
            fileQuestions << caption;
            return nextSaveFile;
        };
        dialogs.chooseOpenFile = [this](QWidget*, const QString& caption, const QString&) {
            fileQuestions << caption;
            return nextOpenFile;
        };
        dialogs.helpFile = directory.filePath(QStringLiteral("no-help.html"));
        dialogs.openUrl = [this](const QUrl& address) {
            opened << address;
            return true;
        };
        socketLayerAvailable = [] { return true; };
        // Queries to a port of the loopback interface that nobody reads.
        discovery = DiscoveryEndpoints{{Ipv4Address::Loopback(), 9}, 0, 0, BroadcastInterfaces};
        settings = SettingsLocation::File(SettingsPath());
    }

    TerminalServices Terminal() const { return {dialogs, discovery, settings, multicastInterfaces}; }
    AppServices App() const { return {Terminal(), socketLayerAvailable}; }

    bool isValid() const { return directory.isValid(); }
    QString SettingsPath() const { return directory.filePath(QStringLiteral("Corvane/WIRELARK.conf")); }
    QString FilePath(const QString& name) const { return directory.filePath(name); }

    void WriteSetting(const char* key, quint32 value) const {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings/%1").arg(QLatin1String(key)), QString::number(value));
        settings.sync();
    }

    QVariant ReadSetting(const char* key) const {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Settings/%1").arg(QLatin1String(key)));
    }

    QTemporaryDir directory;
    DialogServices dialogs;
    DiscoveryEndpoints discovery;
    SettingsLocation settings;
    // No interface: a group is joined on the machine's real interfaces by no
    // test, only on those of a namespace the test made (MulticastInterfaces
    // there).
    InterfaceLister multicastInterfaces = [] { return std::vector<BroadcastInterface>(); };
    std::function<bool()> socketLayerAvailable;
    QStringList messages;
    // The questions asked, and the answers to the next ones, by their texts.
    QStringList questions;
    QStringList answers;
    QList<QUrl> opened;
    // The answer to the next question where to save a file, and the
    // questions asked.
    QString nextSaveFile;
    QString nextOpenFile;
    QStringList fileQuestions;
    // Runs while a message box is on the screen, before it is answered.
    std::function<void(const QString& text)> whenMessageOpens;
};
