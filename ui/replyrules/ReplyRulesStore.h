#pragma once

#include "core/replyrules/ReplyRules.h"
#include "ui/jsonfile/GuardedFile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The rules in use and their file: every change is checked, taken into use
// and written whole to the file at once. A file or an import that is not
// valid changes nothing. A file that is there but was not read is never
// written over: every change is refused until it is read again or replaced.
class ReplyRulesStore : public QObject {
    Q_OBJECT
public:
    // What became of a change: refused (it changed nothing), or taken into
    // use and perhaps not written.
    struct Outcome {
        std::optional<QString> refused;
        std::optional<QString> notWritten;

        // The one that applies, or nothing when all went well.
        std::optional<QString> Problem() const { return refused ? refused : notWritten; }
    };

    explicit ReplyRulesStore(QString path, QObject* parent = nullptr);

    const QString& path() const { return file_.path(); }
    const ReplyRules& rules() const { return rules_; }
    // Why the file was not read, while it was not.
    const std::optional<QString>& unread() const { return file_.unread(); }

    // Reads the file; a missing one is no rules. Why not, with the line and
    // column of a fault; the rules in use then stay.
    std::optional<QString> Load();
    // Applies a change to a copy of the rules; one that gives a problem
    // changes nothing.
    Outcome Change(const std::function<std::optional<ListProblem>(ReplyRules& rules)>& change);
    // The rules of another file in place of these.
    Outcome Import(const QString& file);
    std::optional<QString> Export(const QString& file) const;
    // Keeps the file that was not read beside it (PATH.bak) and writes the
    // rules in use in its place.
    GuardedFile::Replacement ReplaceUnread();

signals:
    void changed();

private:
    Outcome Adopt(ReplyRules rules);

    GuardedFile file_;
    ReplyRules rules_;
};
