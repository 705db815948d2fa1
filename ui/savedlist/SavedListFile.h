#pragma once

#include "core/savedlist/SavedList.h"
#include "ui/jsonfile/JsonFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

// The saved list as a file: JSON, UTF-8, one object
//   {"wirelark": 1, "entries": [ENTRY, ...]}
// ENTRY is {"name", "form", "data"[, "to"]} for a datagram or
// {"name", "steps": [STEP, ...][, "to"]} for a sequence; STEP is
// {"send": NAME}, {"send": {"form", "data"[, "to"]}}, {"wait_ms": N} or
// {"expect": {"contains" | "hex_prefix" | "regex": TEXT, "within_ms": N}}.
// The list in the user's settings folder, an import and an export all use
// it. Keys are checked: a key the format does not have is refused, so that
// a misspelt "to" is not silently a datagram without a destination.
class SavedListFile {
public:
    static constexpr const char* FileName = "wirelark-list.json";
    // Far more than any list of datagrams; a larger file is no list.
    static constexpr qint64 LargestFile = qint64{16} * 1024 * 1024;

    using IfMissing = JsonFile::IfMissing;

    // The list's file in the settings folder (SettingsStore::Folder):
    // $XDG_CONFIG_HOME/Corvane/wirelark-list.json for the native settings.
    static QString DefaultPath(const QString& settingsFolder);

    // The list in the file, or why it is refused.
    static std::variant<SavedList, ListFileError> Read(const QString& path, IfMissing ifMissing = IfMissing::Error);
    static std::variant<SavedList, ListFileError> Parse(const QByteArray& json);
    // The entries of a file to import into list: checked as a list of their
    // own, except that their sequences may send the list's entries.
    static std::variant<std::vector<SavedEntry>, ListFileError> ReadToImport(const QString& path,
                                                                             const SavedList& list);
    static std::variant<std::vector<SavedEntry>, ListFileError> ParseToImport(const QByteArray& json,
                                                                              const SavedList& list);
    // One step as the file writes it, read as the file's steps are read,
    // with the same messages; where begins a message, as the file's
    // "step 2 of 'boot': " does.
    static std::variant<SequenceStep, QString> ReadStep(const QJsonObject& step, const QString& where);
    // How a message names a step: "step 2 of 'boot': ", step counted from 0.
    static QString StepPlace(std::size_t step, const QString& sequence);

    // The file's text: one entry a line, one step a line, the keys in the
    // order the format lists them.
    static QByteArray Format(const SavedList& list);
    // Writes the whole file or nothing: a new file renamed over the old one.
    // Creates the folder when it is missing. Why not, when it could not.
    static std::optional<QString> Write(const QString& path, const SavedList& list);
};
