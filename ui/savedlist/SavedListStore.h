#pragma once

#include "core/savedlist/SavedList.h"
#include "core/savedlist/SavedListImport.h"
#include "ui/jsonfile/GuardedFile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The saved list in use and its file: read once, written whole after every
// change. A change that breaks the list's rules changes nothing. A file that
// is there but was not read is never written over: every change is refused
// until it is read again or replaced.
class SavedListStore : public QObject {
    Q_OBJECT
public:
    explicit SavedListStore(QString path, QObject* parent = nullptr);

    const QString& path() const { return file_.path(); }
    const SavedList& list() const { return list_; }
    // Why the file was not read, while it was not.
    const std::optional<QString>& unread() const { return file_.unread(); }

    // Reads the file (a missing one is an empty list); why it was refused,
    // with its line and column, when it was. The list in use is then kept.
    std::optional<QString> Load();
    // Applies the change to a copy of the list and, when it keeps the rules,
    // takes and writes the copy. Why not, when not.
    using Change = std::function<std::optional<ListProblem>(SavedList& list)>;
    std::optional<QString> Apply(const Change& change);

    // What becomes of the imported entries whose names the list holds; none
    // cancels the import.
    using AskClash = std::function<std::optional<SavedListImport::NameClash>(const std::vector<std::string>& names)>;
    // What an import did; neither when it was cancelled.
    struct ImportOutcome {
        std::optional<SavedListImport::Report> done;
        std::optional<QString> refused;
    };
    // The entries of the list in the file join the list in use by name;
    // ask is asked once when some names are taken.
    ImportOutcome Import(const QString& path, const AskClash& ask);
    std::optional<QString> Export(const QString& path) const;

    // Keeps the file that was not read beside it (PATH.bak) and writes the
    // list in use in its place.
    GuardedFile::Replacement ReplaceUnread();

signals:
    void changed();

private:
    std::optional<QString> Adopt(SavedList list);

    GuardedFile file_;
    SavedList list_;
};
