#include "ui/savedlist/SavedListStore.h"

#include "ui/savedlist/SavedListFile.h"

#include <utility>
#include <variant>

SavedListStore::SavedListStore(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

std::optional<QString> SavedListStore::Load() {
    auto read = SavedListFile::Read(path_, SavedListFile::IfMissing::EmptyList);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return tr("%1: %2").arg(path_, error->Text());
    }
    list_ = std::get<SavedList>(std::move(read));
    emit changed();
    return std::nullopt;
}

std::optional<QString> SavedListStore::Apply(const Change& change) {
    SavedList changed = list_;
    if (const auto problem = change(changed)) {
        return QString::fromStdString(problem->message);
    }
    return Adopt(std::move(changed));
}

std::optional<QString> SavedListStore::Import(const QString& path) {
    auto read = SavedListFile::Read(path);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return tr("%1: %2").arg(path, error->Text());
    }
    std::vector<SavedEntry> entries = list_.entries();
    for (const SavedEntry& entry : std::get<SavedList>(read).entries()) {
        if (const auto index = list_.IndexOf(entry.name)) {
            entries[*index] = entry;
        } else {
            entries.push_back(entry);
        }
    }
    // Checked as a whole: an imported sequence may send an entry that comes
    // after it in the file.
    auto made = SavedList::Make(std::move(entries));
    if (const auto* problem = std::get_if<ListProblem>(&made)) {
        return tr("%1: %2").arg(path, QString::fromStdString(problem->message));
    }
    return Adopt(std::get<SavedList>(std::move(made)));
}

std::optional<QString> SavedListStore::Export(const QString& path) const {
    return SavedListFile::Write(path, list_);
}

std::optional<QString> SavedListStore::Adopt(SavedList list) {
    // Written before it is taken: what the window shows is what the file
    // holds.
    if (auto why = SavedListFile::Write(path_, list)) {
        return why;
    }
    list_ = std::move(list);
    emit changed();
    return std::nullopt;
}
