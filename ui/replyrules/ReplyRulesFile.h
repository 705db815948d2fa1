#pragma once

#include "core/replyrules/ReplyRules.h"
#include "ui/jsonfile/JsonFile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The responder's rules as a file: JSON, UTF-8, one object
//   {"wirelark": 1, "rules": [RULE, ...]}
// RULE is {"name": NAME, "match": MATCH, "reply": {"form", "data"}} with
// optional "delay_ms" (0 to 3600000), "once" and "enabled" (true or false);
// MATCH is one of {"equals" | "contains" | "hex_prefix" | "hex_mask" |
// "regex": TEXT}. Keys are checked, as in the saved list's file: a key the
// format does not have is refused. A refusal gives its line, column and
// reason (ListFileError).
class ReplyRulesFile {
public:
    static constexpr const char* FileName = "wirelark-rules.json";
    // Far more than any set of rules; a larger file is none.
    static constexpr qint64 LargestFile = qint64{16} * 1024 * 1024;

    // $XDG_CONFIG_HOME/Corvane/wirelark-rules.json for the native settings.
    static QString DefaultPath(const QString& settingsFolder);

    using IfMissing = JsonFile::IfMissing;

    static std::variant<ReplyRules, ListFileError> Read(const QString& path, IfMissing ifMissing = IfMissing::Error);
    static std::variant<ReplyRules, ListFileError> Parse(const QByteArray& json);

    // One rule a line, the keys in the order above; "delay_ms", "once" and
    // "enabled" only where they are not 0, false and true.
    static QByteArray Format(const ReplyRules& rules);
    // Writes the whole file or nothing: a new file renamed over the old one.
    // Creates the folder when it is missing. Why not, when it could not.
    static std::optional<QString> Write(const QString& path, const ReplyRules& rules);
};
