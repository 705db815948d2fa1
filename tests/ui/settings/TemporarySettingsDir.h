#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// Points the per-user settings at a fresh temporary directory for the life of
// the object, so that a test never touches the real configuration.
//
// Setting XDG_CONFIG_HOME alone is not enough within one process: QSettings
// reads the configuration directory once, at its first use, and keeps it. So
// the directory is also handed to QSettings::setPath, which replaces what it
// kept; XDG_CONFIG_HOME is set as well for anything else that looks.
class TemporarySettingsDir {
public:
    TemporarySettingsDir() : previousConfigHome_(qgetenv("XDG_CONFIG_HOME")) {
        if (!directory_.isValid()) {
            return;
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(directory_.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory_.path());
    }

    ~TemporarySettingsDir() {
        if (previousConfigHome_.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", previousConfigHome_);
        }
    }

    TemporarySettingsDir(const TemporarySettingsDir&) = delete;
    TemporarySettingsDir& operator=(const TemporarySettingsDir&) = delete;

    bool isValid() const { return directory_.isValid(); }
    QString path() const { return directory_.path(); }
    QString organisationPath() const { return directory_.filePath(QStringLiteral("Corvane")); }
    QString filePath() const { return directory_.filePath(QStringLiteral("Corvane/WIRELARK.conf")); }

    // Writes the settings file with exactly these bytes.
    bool WriteFile(const QByteArray& contents) const {
        if (!QDir().mkpath(organisationPath())) {
            return false;
        }
        QFile file(filePath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
    }

    QByteArray ReadFile() const {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QByteArray previousConfigHome_;
    QTemporaryDir directory_;
};
