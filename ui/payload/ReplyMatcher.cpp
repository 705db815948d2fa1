#include "ui/payload/ReplyMatcher.h"

#include <QCoreApplication>
#include <QString>

std::variant<ReplyMatcher, ByteFormError> ReplyMatcher::Create(ReplyMatch match) {
    ReplyMatcher matcher(std::move(match));
    if (matcher.match_.kind() != ReplyMatch::Kind::Regex) {
        return matcher;
    }
    const QString pattern = QString::fromStdString(matcher.match_.text());
    matcher.regex_.setPattern(pattern);
    if (!matcher.regex_.isValid()) {
        // The engine counts UTF-16 units; errors count characters.
        const qsizetype units = std::clamp<qsizetype>(matcher.regex_.patternErrorOffset(), 0, pattern.size());
        const auto characterIndex = static_cast<std::size_t>(pattern.left(units).toUcs4().size());
        const QString message = QCoreApplication::translate("ReplyMatcher", "%1 at column %2 of the pattern")
                                    .arg(matcher.regex_.errorString())
                                    .arg(characterIndex + 1);
        return ByteFormError{characterIndex, message.toStdString(), {}, {}};
    }
    matcher.regex_.optimize();
    return matcher;
}

std::optional<QList<QByteArray>> ReplyMatcher::Match(std::span<const std::uint8_t> payload) const {
    const char* bytes = reinterpret_cast<const char*>(payload.data());
    if (match_.kind() != ReplyMatch::Kind::Regex) {
        const auto found = match_.Find(payload);
        if (!found) {
            return std::nullopt;
        }
        return QList<QByteArray>{QByteArray(bytes + found->start, static_cast<qsizetype>(found->size))};
    }
    const QString text = QString::fromLatin1(bytes, static_cast<qsizetype>(payload.size()));
    const QRegularExpressionMatch found = regex_.match(text);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    QList<QByteArray> captures;
    for (int group = 0; group <= found.lastCapturedIndex(); ++group) {
        captures.append(found.captured(group).toLatin1());
    }
    // Groups after the last one that took part are there, empty.
    for (int group = found.lastCapturedIndex() + 1; group <= regex_.captureCount(); ++group) {
        captures.append(QByteArray());
    }
    return captures;
}
