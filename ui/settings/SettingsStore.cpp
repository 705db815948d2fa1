#include "ui/settings/SettingsStore.h"

#include "core/settings/SettingsValues.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <memory>

namespace {

constexpr std::uint32_t PortMask = 0xFFFFu;

// Each operation opens the store anew, so an edit made between two calls is
// seen by the next read. QSettings saves an INI file by writing a temporary
// file and renaming it over the old one (atomic sync is required by
// default), so a program killed while saving leaves the old file or the new
// one, never a broken one.
std::unique_ptr<QSettings> Open(const SettingsLocation& location, const char* group) {
    auto settings = location.iniFile.isEmpty()
                        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                      QStringLiteral("Corvane"), QStringLiteral("WIRELARK"))
                        : std::make_unique<QSettings>(location.iniFile, QSettings::IniFormat);
    settings->beginGroup(QString::fromLatin1(group));
    return settings;
}

// Only the registry keeps numbers as numbers; in an INI file a number is its
// decimal text, and a serialised number there is none of ours.
#ifdef Q_OS_WIN
constexpr bool NativeStoreIsRegistry = true;
#else
constexpr bool NativeStoreIsRegistry = false;
#endif

bool InRegistry(const QSettings& settings) {
    return NativeStoreIsRegistry && settings.format() == QSettings::NativeFormat;
}

constexpr const char* SettingsGroup = "Settings";
constexpr const char* OptionsGroup = "Options";
constexpr const char* SendBytesKey = "SendBytes";
constexpr const char* ReplyRulesKey = "ReplyRules";
constexpr const char* ShowTimesKey = "ShowTimes";
constexpr const char* MulticastGroupsKey = "MulticastGroups";

}  // namespace

std::optional<std::uint32_t> StoredNumber(const QVariant& stored, bool fromRegistry) {
    if (fromRegistry) {
        // The registry's REG_DWORD, which QSettings reads as a signed number;
        // until the store is opened anew, what this process wrote.
        if (stored.typeId() == QMetaType::Int) {
            return static_cast<std::uint32_t>(stored.toInt());
        }
        if (stored.typeId() == QMetaType::UInt) {
            return stored.toUInt();
        }
    }
    // Anything else QSettings made of the file (a list, a serialised
    // variant) is no value of ours.
    if (stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const QByteArray text = stored.toString().toLatin1();
    return ParseStoredValue(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

SettingsStore::SettingsStore(SettingsLocation location) : location_(std::move(location)) {}

std::uint32_t SettingsStore::Read(const char* group, const char* key, std::uint32_t defaultValue) const {
    const auto settings = Open(location_, group);
    return StoredNumber(settings->value(QString::fromLatin1(key)), InRegistry(*settings)).value_or(defaultValue);
}

void SettingsStore::Write(const char* group, const char* key, std::uint32_t value) const {
    WriteValue(group, key, QVariant::fromValue(static_cast<uint>(value)));
}

bool SettingsStore::ReadSwitch(const char* key) const {
    const QVariant stored = Open(location_, OptionsGroup)->value(QString::fromLatin1(key));
    return stored.typeId() == QMetaType::QString && stored.toString() == QLatin1String("true");
}

void SettingsStore::WriteSwitch(const char* key, bool on) const {
    WriteValue(OptionsGroup, key, on ? QStringLiteral("true") : QStringLiteral("false"));
}

void SettingsStore::WriteValue(const char* group, const char* key, const QVariant& value) const {
    const auto settings = Open(location_, group);
    const QString name = QString::fromLatin1(key);
    const QVariant previous = settings->value(name);
    // A number is a REG_DWORD in the registry and its decimal text in an INI
    // file.
    if (value.typeId() == QMetaType::UInt && !InRegistry(*settings)) {
        settings->setValue(name, QString::number(value.toUInt()));
    } else {
        settings->setValue(name, value);
    }
    settings->sync();
    if (settings->status() == QSettings::AccessError) {
        // The write is lost, silently. QSettings would keep it pending in its
        // per-process cache of the file, show it to later loads and write it
        // at some later access, so the change is taken back.
        if (previous.isValid()) {
            settings->setValue(name, previous);
        } else {
            settings->remove(name);
        }
    }
}

std::uint32_t SettingsStore::LoadIPAddr() const {
    return Read(SettingsGroup, SettingsKeys::IPAddr, SettingsDefaults::IPAddr);
}

void SettingsStore::SaveIPAddr(std::uint32_t address) const {
    Write(SettingsGroup, SettingsKeys::IPAddr, address);
}

std::uint16_t SettingsStore::LoadLport() const {
    // A value above 65535 reads as its low 16 bits.
    return static_cast<std::uint16_t>(Read(SettingsGroup, SettingsKeys::Lport, SettingsDefaults::Lport) & PortMask);
}

void SettingsStore::SaveLport(std::uint16_t port) const {
    Write(SettingsGroup, SettingsKeys::Lport, port);
}

std::uint16_t SettingsStore::LoadRport() const {
    return static_cast<std::uint16_t>(Read(SettingsGroup, SettingsKeys::Rport, SettingsDefaults::Rport) & PortMask);
}

void SettingsStore::SaveRport(std::uint16_t port) const {
    Write(SettingsGroup, SettingsKeys::Rport, port);
}

std::uint32_t SettingsStore::LoadFlags() const {
    return Read(SettingsGroup, SettingsKeys::Flags, SettingsDefaults::Flags);
}

void SettingsStore::SaveFlags(std::uint32_t flags) const {
    Write(SettingsGroup, SettingsKeys::Flags, flags);
}

std::uint32_t SettingsStore::LoadSendBytes() const {
    return Read(OptionsGroup, SendBytesKey, 0);
}

void SettingsStore::SaveSendBytes(std::uint32_t form) const {
    Write(OptionsGroup, SendBytesKey, form);
}

bool SettingsStore::LoadReplyRules() const {
    return ReadSwitch(ReplyRulesKey);
}

void SettingsStore::SaveReplyRules(bool on) const {
    WriteSwitch(ReplyRulesKey, on);
}

bool SettingsStore::LoadShowTimes() const {
    return ReadSwitch(ShowTimesKey);
}

void SettingsStore::SaveShowTimes(bool on) const {
    WriteSwitch(ShowTimesKey, on);
}

std::optional<QStringList> SettingsStore::LoadMulticastGroups() const {
    const QVariant stored = Open(location_, OptionsGroup)->value(QString::fromLatin1(MulticastGroupsKey));
    // An INI file gives a list of one as its text, and no list as nothing.
    if (!stored.isValid()) {
        return QStringList();
    }
    if (stored.typeId() == QMetaType::QString) {
        return stored.toString().isEmpty() ? QStringList() : QStringList{stored.toString()};
    }
    if (stored.typeId() == QMetaType::QStringList) {
        return stored.toStringList();
    }
    return std::nullopt;
}

void SettingsStore::SaveMulticastGroups(const QStringList& groups) const {
    WriteValue(OptionsGroup, MulticastGroupsKey, groups);
}

QString SettingsStore::Folder() const {
    // QSettings names the file it would use without creating it.
    return QFileInfo(Open(location_, SettingsGroup)->fileName()).absolutePath();
}
