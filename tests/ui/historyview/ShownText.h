#pragma once

#include <QString>

#include <string>

// What the history pane shows for history bytes: the locale's decoding of
// the whole text, each CR LF (and a lone CR or LF) one line break.
inline QString ShownText(const std::string& bytes) {
    QString text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
