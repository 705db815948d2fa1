#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QVariant;

// Where the settings live: the platform's own per-user store (on Linux the
// INI file Corvane/WIRELARK.conf in the configuration directory, on Windows
// the registry key HKEY_CURRENT_USER\Software\Corvane\WIRELARK), or, for
// tests, an INI file of the same form at a path of their own.
struct SettingsLocation {
    QString iniFile;

    static SettingsLocation Native() { return {}; }
    static SettingsLocation File(const QString& path) { return {path}; }
};

// The four values of group [Settings], and the program's later options in a
// group of their own, [Options], so that the four stay exactly as they are.
// Each operation opens the store, reads or writes one value and closes it; a
// value that cannot be read gives its default, a write that fails is lost
// silently.
class SettingsStore {
public:
    explicit SettingsStore(SettingsLocation location = SettingsLocation::Native());

    std::uint32_t LoadIPAddr() const;
    void SaveIPAddr(std::uint32_t address) const;
    std::uint16_t LoadLport() const;
    void SaveLport(std::uint16_t port) const;
    std::uint16_t LoadRport() const;
    void SaveRport(std::uint16_t port) const;
    std::uint32_t LoadFlags() const;
    void SaveFlags(std::uint32_t flags) const;
    // The form of the send buffer's text, [Options] SendBytes; 0 when none is
    // stored.
    std::uint32_t LoadSendBytes() const;
    void SaveSendBytes(std::uint32_t form) const;
    // Whether the reply rules answer, [Options] ReplyRules, and whether the
    // history shows times, [Options] ShowTimes: "true" or "false", off when
    // anything else is stored.
    bool LoadReplyRules() const;
    void SaveReplyRules(bool on) const;
    bool LoadShowTimes() const;
    void SaveShowTimes(bool on) const;

    // The multicast groups the terminal joins, [Options] MulticastGroups:
    // their written forms, in the order added. Nothing when the value stored
    // is none of ours (a number, say); no value is no groups.
    std::optional<QStringList> LoadMulticastGroups() const;
    void SaveMulticastGroups(const QStringList& groups) const;

    // The folder the settings file is in, whether or not it exists yet:
    // the program's other files of the user's live beside it.
    QString Folder() const;

private:
    std::uint32_t Read(const char* group, const char* key, std::uint32_t defaultValue) const;
    void Write(const char* group, const char* key, std::uint32_t value) const;
    bool ReadSwitch(const char* key) const;
    void WriteSwitch(const char* key, bool on) const;
    // A number (an unsigned int) or a text.
    void WriteValue(const char* group, const char* key, const QVariant& value) const;

    SettingsLocation location_;
};

// What the store made of a stored value, read as the program's number: plain
// text holding an unsigned 32-bit decimal number, or the registry's 32-bit
// number.
std::optional<std::uint32_t> StoredNumber(const QVariant& stored, bool fromRegistry);
