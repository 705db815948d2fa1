#pragma once

#include "core/listfile/ListProblem.h"
#include "core/savedlist/SavedList.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

// Entries of another file joining the list by name. An imported entry whose
// name the list does not hold is added at the end; one whose name it holds
// is dealt with as the user says (NameClash), never silently.
namespace SavedListImport {

enum class NameClash {
    // The imported entry takes the place of the list's one.
    Replace,
    // The imported entry joins under a free name, "NAME (2)"; the imported
    // sequences that send it send it by that name.
    KeepBoth,
    // The list's entry stays; the imported sequences that send it send the
    // list's.
    Skip,
};

// What an import did, by name, in the file's order.
struct Report {
    std::vector<std::string> added;
    std::vector<std::string> replaced;
    // The imported name and the name it joined under.
    std::vector<std::pair<std::string, std::string>> keptBoth;
    std::vector<std::string> skipped;

    bool operator==(const Report&) const = default;
};

struct Merged {
    SavedList list;
    Report report;
};

// Whether the entries of a file make a list of their own, except that their
// sequences may send entries of list. The problem's path is that of the
// entries in their file.
std::optional<ListProblem> CheckJoining(const std::vector<SavedEntry>& imported, const SavedList& list);

// The names of the imported entries that the list holds too.
std::vector<std::string> Clashes(const SavedList& list, const std::vector<SavedEntry>& imported);

// The first of "NAME (2)", "NAME (3)", ... that taken does not hold, NAME cut
// short when the whole would be longer than a name may be.
std::string FreeName(const std::string& name, const std::vector<std::string>& taken);

// The list with the imported entries joined, or why the whole would break
// the list's rules (a sequence that sends itself through the list's
// entries).
std::variant<Merged, ListProblem> Merge(const SavedList& list, std::vector<SavedEntry> imported, NameClash clash);

}  // namespace SavedListImport
