#pragma once

// Opens the help file named after the executable (extension .html) at the
// topic's anchor in the desktop's browser; does nothing when it is missing.
// Returns whether a file was found and handed to the desktop.
bool ShowHelpTopic(unsigned topic);

// Topic asked by F1 in a dialog: 0x20000 plus its template number.
constexpr unsigned HelpTopicBase = 0x20000;
