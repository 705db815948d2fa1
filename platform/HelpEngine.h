#pragma once

#include <QString>

#include <functional>

class QUrl;

// Opens the help file named after the executable (extension .html) at the
// topic's anchor in the desktop's browser; does nothing when it is missing.
// Returns whether a file was found and handed to the desktop.
bool ShowHelpTopic(unsigned topic);

// Topic asked by F1 in a dialog: 0x20000 plus its template number.
constexpr unsigned HelpTopicBase = 0x20000;

// The help file: the executable's path with its extension replaced by .html.
QString HelpFilePath();

// Tests: while a hook is set it receives the address that would be opened
// (file URL, fragment = topic in decimal) instead of a browser starting.
// An empty function restores the desktop.
using HelpOpenHook = std::function<void(const QUrl& url)>;
void SetHelpOpenHook(HelpOpenHook hook);
// Tests: looks for the help file at path instead; an empty path restores
// HelpFilePath().
void SetHelpFileOverride(const QString& path);
