/*
 * Turns JSON values into short text for messages, and plain text into JSON strings appended to a
 * buffer. Both appending functions add to what out already holds, so the caller writes the braces,
 * commas and values around them in order.
 */
#include "ui/jsonfile/JsonText.h"

#include "core/payload/ByteForms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace JsonText {

QString Shown(const QJsonValue& value) {
    constexpr qsizetype LongestShown = 40;
    QString text;
    if (value.isString()) {
        text = value.toString();
    } else if (value.isObject()) {
        // QJsonDocument does the writing here because a QJsonObject or QJsonArray has no text form
        // of its own.
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    } else if (value.isArray()) {
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    } else if (value.isBool()) {
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (value.isNull()) {
        text = QStringLiteral("null");
    } else {
        // Seventeen digits tell any two doubles apart, at the price of showing 0.1 as
        // 0.10000000000000001.
        text = QString::number(value.toDouble(), 'g', 17);
    }
    if (text.size() > LongestShown) {
        text = text.left(LongestShown) + QChar(0x2026);
    }
    return text;
}

void AppendString(QByteArray& out, std::string_view text) {
    // U+FEFF as UTF-8 at the start of a string is dropped by Qt's reader,
    // which takes it for a byte order mark; as an escape it reads back.
    constexpr std::string_view ZeroWidthNoBreakSpace = "\xEF\xBB\xBF";
    // The view below points into this string, so it has to stay a named local until the loop ends.
    const std::string wellFormed = ByteForms::WellFormedText(text);
    const std::string_view rest(wellFormed);
    out += '"';
    for (std::size_t index = 0; index < rest.size(); ++index) {
        if (rest.substr(index).starts_with(ZeroWidthNoBreakSpace)) {
            out += "\\ufeff";
            // The loop's own step adds the last of the three bytes.
            index += ZeroWidthNoBreakSpace.size() - 1;
            continue;
        }
        const char character = rest[index];
        switch (character) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(character) < 0x20) {
                out += QStringLiteral("\\u%1").arg(static_cast<int>(character), 4, 16, QLatin1Char('0')).toLatin1();
            } else {
                out += character;
            }
            break;
        }
    }
    out += '"';
}

void AppendKey(QByteArray& out, std::string_view key) {
    AppendString(out, key);
    out += ": ";
}

}  // namespace JsonText
