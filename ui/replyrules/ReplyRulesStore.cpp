/*
 * Holds the rules in use and keeps their file in step with them. A change is made on a copy, and a
 * copy that passes replaces the rules, is announced through changed() and is then written out.
 * Change and Import first ask file_ whether writing is refused, which is how an unread file blocks
 * them, and both end in Adopt. Load sets or clears that unread state.
 */
#include "ui/replyrules/ReplyRulesStore.h"

#include "ui/replyrules/ReplyRulesFile.h"

#include <QCoreApplication>

namespace {

QString Refusal(const QString& file, const ListFileError& error) {
    return error.line > 0 ? QCoreApplication::translate("ReplyRulesStore", "%1: %2").arg(file, error.Text())
                          : error.Text();
}

}  // namespace

ReplyRulesStore::ReplyRulesStore(QString path, QObject* parent) : QObject(parent), file_(std::move(path)) {}

std::optional<QString> ReplyRulesStore::Load() {
    auto read = ReplyRulesFile::Read(path(), ReplyRulesFile::IfMissing::EmptyList);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        const QString why = Refusal(path(), *error);
        file_.SetUnread(why);
        emit changed();
        return why;
    }
    file_.SetUnread(std::nullopt);
    // Replaced before changed() goes out, because listeners read rules() while the signal is
    // handled.
    rules_ = std::get<ReplyRules>(std::move(read));
    emit changed();
    return std::nullopt;
}

ReplyRulesStore::Outcome ReplyRulesStore::Change(
    const std::function<std::optional<ListProblem>(ReplyRules& rules)>& change) {
    if (auto refused = file_.WriteRefusal()) {
        return {refused, std::nullopt};
    }
    ReplyRules changed = rules_;
    if (const auto problem = change(changed)) {
        return {QString::fromStdString(problem->message), std::nullopt};
    }
    return Adopt(std::move(changed));
}

ReplyRulesStore::Outcome ReplyRulesStore::Import(const QString& file) {
    if (auto refused = file_.WriteRefusal()) {
        return {refused, std::nullopt};
    }
    auto read = ReplyRulesFile::Read(file);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return {Refusal(file, *error), std::nullopt};
    }
    return Adopt(std::get<ReplyRules>(std::move(read)));
}

std::optional<QString> ReplyRulesStore::Export(const QString& file) const {
    return ReplyRulesFile::Write(file, rules_);
}

GuardedFile::Replacement ReplyRulesStore::ReplaceUnread() {
    // Writes the rules in use, not anything taken from the unread file.
    auto replaced = file_.Replace([this] { return ReplyRulesFile::Write(path(), rules_); });
    emit changed();
    return replaced;
}

ReplyRulesStore::Outcome ReplyRulesStore::Adopt(ReplyRules rules) {
    // Memory first, then the file: a failed write leaves the new rules in use and is told as
    // notWritten, not as refused.
    rules_ = std::move(rules);
    emit changed();
    return {std::nullopt, ReplyRulesFile::Write(path(), rules_)};
}
