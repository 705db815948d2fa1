#include "settings/SettingsStore.h"

#include "settings/SettingsValues.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

// Each operation opens the file anew, so an edit made between two calls is
// seen by the next read. On Linux this is the INI file
// $XDG_CONFIG_HOME/Corvane/WIRELARK.conf (by default under ~/.config).
// QSettings saves it by writing a temporary file and renaming it over the old
// one (atomic sync is required by default), so a program killed while saving
// leaves the old file or the new one, never a broken one.
class SettingsFile {
public:
    SettingsFile() : settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                               QStringLiteral("WIRELARK")) {
        settings_.beginGroup(QStringLiteral("Settings"));
    }

    std::uint32_t Read(const char* key, std::uint32_t defaultValue) {
        const QVariant stored = settings_.value(QString::fromLatin1(key));
        // Only plain text can be a decimal number; anything else QSettings
        // made of the file (a list, a serialised variant) is no value of ours.
        if (stored.typeId() != QMetaType::QString) {
            return defaultValue;
        }
        const QByteArray text = stored.toString().toLatin1();
        return ParseStoredValue(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))
            .value_or(defaultValue);
    }

    void Write(const char* key, std::uint32_t value) {
        const QString name = QString::fromLatin1(key);
        const QVariant previous = settings_.value(name);
        settings_.setValue(name, QString::number(value));
        settings_.sync();
        if (settings_.status() == QSettings::AccessError) {
            // The write is lost, silently. QSettings would keep it pending in
            // its per-process cache of the file, show it to later loads and
            // write it at some later access, so the change is taken back.
            if (previous.isValid()) {
                settings_.setValue(name, previous);
            } else {
                settings_.remove(name);
            }
        }
    }

private:
    QSettings settings_;
};

constexpr std::uint32_t PortMask = 0xFFFFu;

}  // namespace

std::uint32_t LoadIPAddr() {
    return SettingsFile().Read(SettingsKeys::IPAddr, SettingsDefaults::IPAddr);
}

void SaveIPAddr(std::uint32_t address) {
    SettingsFile().Write(SettingsKeys::IPAddr, address);
}

std::uint16_t LoadLport() {
    // A value above 65535 reads as its low 16 bits.
    return static_cast<std::uint16_t>(SettingsFile().Read(SettingsKeys::Lport, SettingsDefaults::Lport) & PortMask);
}

void SaveLport(std::uint16_t port) {
    SettingsFile().Write(SettingsKeys::Lport, port);
}

std::uint16_t LoadRport() {
    return static_cast<std::uint16_t>(SettingsFile().Read(SettingsKeys::Rport, SettingsDefaults::Rport) & PortMask);
}

void SaveRport(std::uint16_t port) {
    SettingsFile().Write(SettingsKeys::Rport, port);
}

std::uint32_t LoadFlags() {
    return SettingsFile().Read(SettingsKeys::Flags, SettingsDefaults::Flags);
}

void SaveFlags(std::uint32_t flags) {
    SettingsFile().Write(SettingsKeys::Flags, flags);
}
