/*
 * Refuses changes while a reason for not reading the file is set; Replace lifts that refusal once
 * the old file is kept beside and the new one is written.
 */
#include "ui/jsonfile/GuardedFile.h"

#include "ui/jsonfile/JsonFile.h"

#include <QCoreApplication>

#include <variant>

std::optional<QString> GuardedFile::WriteRefusal() const {
    if (!unread_) {
        return std::nullopt;
    }
    return QCoreApplication::translate("GuardedFile",
                                       "Not changed: %1 could not be read, and nothing is written to it until it "
                                       "is read again or replaced")
        .arg(path_);
}

GuardedFile::Replacement GuardedFile::Replace(const std::function<std::optional<QString>()>& write) {
    auto kept = JsonFile::KeepBeside(path_);
    if (const auto* error = std::get_if<ListFileError>(&kept)) {
        return {QString(), error->Text()};
    }
    const QString keptAs = std::get<QString>(std::move(kept));
    if (auto why = write()) {
        return {keptAs, std::move(why)};
    }
    // Reached only when both steps succeeded, so after a failed copy or write the refusal stands.
    unread_.reset();
    return {keptAs, std::nullopt};
}
