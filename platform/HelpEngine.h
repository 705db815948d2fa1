#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Topic asked by F1 in a dialog: 0x20000 plus its template number.
constexpr unsigned HelpTopicBase = 0x20000;

// The help file: the executable's path with its extension replaced by .html.
QString HelpFilePath();

// The address that opens helpFile at the topic's anchor (the topic in
// decimal); nothing when the file is missing, and then F1 does nothing.
std::optional<QUrl> HelpTopicAddress(const QString& helpFile, unsigned topic);
