#pragma once

#include "core/savedlist/SavedList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The saved list in use and its file: read once, written whole after every
// change. A change that breaks the list's rules, and a file that is not
// valid, change nothing: the list in use is kept.
class SavedListStore : public QObject {
    Q_OBJECT
public:
    explicit SavedListStore(QString path, QObject* parent = nullptr);

    const QString& path() const { return path_; }
    const SavedList& list() const { return list_; }

    // Reads the file (a missing one is an empty list); why it was refused,
    // with its line and column, when it was.
    std::optional<QString> Load();
    // Applies the change to a copy of the list and, when it keeps the rules,
    // takes and writes the copy. Why not, when not.
    using Change = std::function<std::optional<ListProblem>(SavedList& list)>;
    std::optional<QString> Apply(const Change& change);
    // The entries of the list in the file join the list in use: each in the
    // place of an entry of its name, else at the end.
    std::optional<QString> Import(const QString& path);
    std::optional<QString> Export(const QString& path) const;

signals:
    void changed();

private:
    std::optional<QString> Adopt(SavedList list);

    QString path_;
    SavedList list_;
};
