#pragma once

#include "core/payload/ByteForms.h"

#include <QCoreApplication>
#include <QString>

// Why a text makes no datagram, in the user's language: the core's problem
// translated, with the character and its column filled in. An error that
// names no problem (a token's) is shown as the core wrote it.
inline QString ByteFormErrorText(const ByteFormError& error) {
    if (error.problem.empty()) {
        return QString::fromStdString(error.message);
    }
    const QByteArray problem(error.problem.data(), static_cast<qsizetype>(error.problem.size()));
    // Both at once, so that a character that reads like a marker is not
    // filled in again.
    return QCoreApplication::translate("ByteForms", problem.constData())
        .arg(QString::fromStdString(error.character), QString::number(error.characterIndex + 1));
}

// Says that a '{' of text with escapes began no token and went out as
// typed; characterIndex is the first such brace's.
inline QString LiteralBraceText(std::size_t characterIndex) {
    return QCoreApplication::translate("ByteForms", "'{' at column %1 was sent as typed: it begins no token")
        .arg(characterIndex + 1);
}

// A placeholder of the core's, in the user's language.
inline QString ByteFormPlaceholderText(std::string_view placeholder) {
    const QByteArray text(placeholder.data(), static_cast<qsizetype>(placeholder.size()));
    return QCoreApplication::translate("ByteForms", text.constData());
}
