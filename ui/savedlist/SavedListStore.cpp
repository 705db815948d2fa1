/*
 * Holds a list in memory together with the file it comes from, and tells listeners when either
 * changes. Load records on the guarded file whether the read worked, and Apply and Import ask that
 * file for a refusal before doing anything else. Both then build a new list aside and pass it to
 * Adopt, which writes it before taking it, so a failure on the way leaves the list in use as it
 * was.
 */
#include "ui/savedlist/SavedListStore.h"

#include "ui/savedlist/SavedListFile.h"

#include <utility>
#include <variant>

SavedListStore::SavedListStore(QString path, QObject* parent) : QObject(parent), file_(std::move(path)) {}

std::optional<QString> SavedListStore::Load() {
    auto read = SavedListFile::Read(path(), SavedListFile::IfMissing::EmptyList);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        const QString why = tr("%1: %2").arg(path(), error->Text());
        // Set before changed() goes out, so that a slot reading unread() finds the reason. list_
        // is left alone.
        file_.SetUnread(why);
        emit changed();
        return why;
    }
    file_.SetUnread(std::nullopt);
    list_ = std::get<SavedList>(std::move(read));
    emit changed();
    return std::nullopt;
}

std::optional<QString> SavedListStore::Apply(const Change& change) {
    if (auto refused = file_.WriteRefusal()) {
        return refused;
    }
    SavedList changed = list_;
    if (const auto problem = change(changed)) {
        return QString::fromStdString(problem->message);
    }
    return Adopt(std::move(changed));
}

SavedListStore::ImportOutcome SavedListStore::Import(const QString& path, const AskClash& ask) {
    if (auto refused = file_.WriteRefusal()) {
        return {std::nullopt, refused};
    }
    auto read = SavedListFile::ReadToImport(path, list_);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return {std::nullopt, tr("%1: %2").arg(path, error->Text())};
    }
    auto& entries = std::get<std::vector<SavedEntry>>(read);
    auto clash = SavedListImport::NameClash::Replace;
    // Without a clash ask is not called, and the initial Replace goes on to Merge.
    if (const auto names = SavedListImport::Clashes(list_, entries); !names.empty()) {
        const auto answer = ask(names);
        if (!answer) {
            // Both members empty is how a caller recognises a cancelled import.
            return {};
        }
        clash = *answer;
    }
    auto merged = SavedListImport::Merge(list_, std::move(entries), clash);
    if (const auto* problem = std::get_if<ListProblem>(&merged)) {
        return {std::nullopt, tr("%1: %2").arg(path, QString::fromStdString(problem->message))};
    }
    auto& [list, report] = std::get<SavedListImport::Merged>(merged);
    if (auto refused = Adopt(std::move(list))) {
        return {std::nullopt, refused};
    }
    return {std::move(report), std::nullopt};
}

std::optional<QString> SavedListStore::Export(const QString& path) const {
    return SavedListFile::Write(path, list_);
}

GuardedFile::Replacement SavedListStore::ReplaceUnread() {
    // The write is handed over as a callback, so GuardedFile runs it as part of its own
    // replacement.
    auto replaced = file_.Replace([this] { return SavedListFile::Write(path(), list_); });
    emit changed();
    return replaced;
}

std::optional<QString> SavedListStore::Adopt(SavedList list) {
    // Written before it is taken: what the window shows is what the file
    // holds.
    if (auto why = SavedListFile::Write(path(), list)) {
        return why;
    }
    list_ = std::move(list);
    emit changed();
    return std::nullopt;
}
