#pragma once

// Installs the translations of the user's language, when there are any: the
// program's own, wirelark_LANG.qm (for example wirelark_de.qm), from
// translations/ beside the program or share/wirelark/translations/ beside its
// bin/ once installed, and Qt's own for its standard dialogs. A translation
// is added by dropping its .qm file there; no code changes.
//
// What goes through tr() (QObject::tr, QCoreApplication::translate, and
// QT_TRANSLATE_NOOP or QT_TR_NOOP for texts kept in tables and constants) is
// every text a user reads as prose: captions, labels, buttons, menus, combo
// items, tooltips, accessible names, placeholders, messages, status texts,
// the command line's usage, help and errors. The core has no Qt: its texts of
// that kind are marked with WIRELARK_TRANSLATE_NOOP and translated where the
// Qt layer shows them. Not translated, because a program or a reader compares
// them byte for byte: the history's renderings and the Find tree's device
// lines that the program's format fixes, JSON keys and values, capture files
// (the application name in them), the settings file's groups and keys, the
// names of logging categories and the log messages themselves (diagnostics
// for whoever turns them on), and `wirelark --version`'s line.
void InstallTranslations();
