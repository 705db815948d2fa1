#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <string_view>

// What the files of lists and rules share in their JSON: a value quoted in a
// message, and a text written as a JSON string.
namespace JsonText {

// A value as a message shows it: compact JSON, cut short.
QString Shown(const QJsonValue& value);

// The text as a JSON string, quotes included: quotes, backslashes, control
// characters and U+FEFF escaped, everything else as UTF-8 (a byte that
// begins no well-formed character as U+FFFD).
void AppendString(QByteArray& out, std::string_view text);

// "key":
void AppendKey(QByteArray& out, std::string_view key);

}  // namespace JsonText
