/*
 * Joins entries read from another file to a SavedList, matching them by name. Merge works on
 * copies: it settles name clashes first, then places each entry and has SavedList::Make check the
 * whole, so a refused import leaves the caller's list as it was. CheckJoining makes the same kind
 * of trial list for a file alone, and Clashes tells which names need a NameClash choice.
 */
#include "core/savedlist/SavedListImport.h"

#include "core/payload/ByteForms.h"

#include <algorithm>
#include <map>

namespace SavedListImport {

namespace {

bool Holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The text without its last character.
void DropLastCharacter(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // UTF-8's continuation bytes are 10xxxxxx; the byte before them
        // starts the character.
        if ((byte & 0xC0) != 0x80) {
            return;
        }
    }
}

}  // namespace

std::optional<ListProblem> CheckJoining(const std::vector<SavedEntry>& imported, const SavedList& list) {
    // The list's entries that the file does not replace come after the
    // file's, so that a problem found among the file's has the file's path.
    std::vector<SavedEntry> trial = imported;
    for (const SavedEntry& entry : list.entries()) {
        // An entry that the file also holds is left out, since Make refuses two entries of one
        // name.
        const bool replaced = std::any_of(imported.begin(), imported.end(),
                                          [&](const SavedEntry& other) { return other.name == entry.name; });
        if (!replaced) {
            trial.push_back(entry);
        }
    }
    auto made = SavedList::Make(std::move(trial));
    if (auto* problem = std::get_if<ListProblem>(&made)) {
        return std::move(*problem);
    }
    return std::nullopt;
}

std::vector<std::string> Clashes(const SavedList& list, const std::vector<SavedEntry>& imported) {
    std::vector<std::string> names;
    for (const SavedEntry& entry : imported) {
        if (list.IndexOf(entry.name)) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// The number only grows, so the first candidate that is not in taken wins. Were the limit 10,
// "abcdefgh" with " (2)" would come to 12 characters, and two are dropped to give "abcdef (2)".
std::string FreeName(const std::string& name, const std::vector<std::string>& taken) {
    for (std::size_t number = 2;; ++number) {
        const std::string suffix = " (" + std::to_string(number) + ")";
        // Each round cuts the full name afresh, because the suffix gains a character at " (10)".
        // The suffix is ASCII, so its size in bytes is also its count of characters.
        std::string base = name;
        while (!base.empty() && ByteForms::CharacterCount(base) + suffix.size() > SavedList::LongestName) {
            DropLastCharacter(base);
        }
        std::string candidate = base + suffix;
        if (!Holds(taken, candidate)) {
            return candidate;
        }
    }
}

std::variant<Merged, ListProblem> Merge(const SavedList& list, std::vector<SavedEntry> imported, NameClash clash) {
    std::vector<SavedEntry> entries = list.entries();
    Report report;
    std::vector<std::string> taken;
    taken.reserve(entries.size() + imported.size());
    for (const SavedEntry& entry : entries) {
        taken.push_back(entry.name);
    }
    // The file's own names are taken too. If the list holds "reset" and the file holds "reset" and
    // "reset (2)", the first is renamed "reset (3)", which leaves the other its name.
    for (const SavedEntry& entry : imported) {
        taken.push_back(entry.name);
    }
    // Names the imported entries are kept under, for the imported steps
    // that send them.
    std::map<std::string, std::string> renamed;
    if (clash == NameClash::KeepBoth) {
        for (SavedEntry& entry : imported) {
            if (list.IndexOf(entry.name)) {
                std::string name = FreeName(entry.name, taken);
                taken.push_back(name);
                renamed.emplace(entry.name, name);
                report.keptBoth.emplace_back(entry.name, name);
                entry.name = std::move(name);
            }
        }
        // A second pass, because a sequence may come before the entry it sends and renamed must be
        // complete by then. Only imported steps are changed; the list's own sequences go on
        // sending the list's entry.
        for (SavedEntry& entry : imported) {
            if (auto* steps = std::get_if<SequenceSteps>(&entry.body)) {
                for (SequenceStep& step : *steps) {
                    auto* send = std::get_if<SendEntryStep>(&step);
                    if (send == nullptr) {
                        continue;
                    }
                    if (const auto found = renamed.find(send->entry); found != renamed.end()) {
                        send->entry = found->second;
                    }
                }
            }
        }
    }
    for (SavedEntry& entry : imported) {
        // The index is looked up in list, yet it fits entries as well: entries began as a copy,
        // and the loop only overwrites in place or appends.
        const auto index = list.IndexOf(entry.name);
        if (!index) {
            // An entry renamed above is new to the list and lands here as well; it is already in
            // keptBoth and must not be reported as added too.
            const bool keptBoth = std::any_of(report.keptBoth.begin(), report.keptBoth.end(),
                                              [&](const auto& kept) { return kept.second == entry.name; });
            if (!keptBoth) {
                report.added.push_back(entry.name);
            }
            entries.push_back(std::move(entry));
        } else if (clash == NameClash::Replace) {
            // The name is recorded before the entry is moved away.
            report.replaced.push_back(entry.name);
            entries[*index] = std::move(entry);
        } else {
            report.skipped.push_back(entry.name);
        }
    }
    // Rules that span both sides can be judged only now, such as a replaced entry closing a loop
    // of sequences that send each other.
    auto made = SavedList::Make(std::move(entries));
    if (auto* problem = std::get_if<ListProblem>(&made)) {
        return std::move(*problem);
    }
    return Merged{std::get<SavedList>(std::move(made)), std::move(report)};
}

}  // namespace SavedListImport
