#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Topic asked by F1 in a dialog: 0x20000 plus its template number.
constexpr unsigned HelpTopicBase = 0x20000;

// The help file: the executable's path with its extension replaced by .html;
// for an installed program, where that file is not, the file of that name in
// the program's documentation folder, share/doc/<name>/ beside bin/.
QString HelpFilePath();
// The same for a program at executablePath.
QString HelpFileFor(const QString& executablePath);

// The address that opens helpFile at the topic's anchor (the topic in
// decimal); nothing when the file is missing, and then F1 does nothing.
std::optional<QUrl> HelpTopicAddress(const QString& helpFile, unsigned topic);
