#pragma once

#include "core/listfile/ListFormat.h"
#include "core/listfile/ListProblem.h"
#include "core/savedlist/SavedEntry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The names the list's file gives its keys and forms, those it shares with
// the rules' file among them. Scripts and other tools rely on them: a key may
// be added, none may change.
namespace SavedListKeys {

using ListFormat::CurrentVersion;
using ListFormat::Data;
using ListFormat::Form;
using ListFormat::FormName;
using ListFormat::FormNamed;
using ListFormat::Name;
using ListFormat::Version;

constexpr std::string_view Entries = "entries";
constexpr std::string_view To = "to";
constexpr std::string_view Steps = "steps";
constexpr std::string_view Send = "send";
constexpr std::string_view WaitMs = "wait_ms";
constexpr std::string_view Expect = "expect";
constexpr std::string_view Contains = "contains";
constexpr std::string_view HexPrefix = "hex_prefix";
constexpr std::string_view Regex = "regex";
constexpr std::string_view WithinMs = "within_ms";

}  // namespace SavedListKeys

// A send that a run of an entry can make, for a caller that must know every
// destination before the run starts.
struct ReachedSend {
    // "'reset'" for an entry, "step 3 of 'boot'" for a datagram written in a
    // step.
    std::string where;
    // The entry's or step's own destination, else that of the nearest
    // sequence around it that has one.
    std::optional<HostAndPort> to;

    bool operator==(const ReachedSend&) const = default;
};

// The saved datagrams and sequences, in the user's order, always valid:
// names are unique and not empty, every datagram reads in its form, every
// sequence has steps, every step it sends names an entry, no sequence sends
// itself (directly or through others), waits and expects last at most an
// hour. Every change that would break a rule is refused and changes
// nothing.
class SavedList {
public:
    static constexpr std::uint32_t LongestWaitMs = 3'600'000;
    static constexpr std::size_t LongestName = ListFormat::LongestName;

    SavedList() = default;

    // The list of these entries, or the first problem found, in the order
    // of the entries.
    static std::variant<SavedList, ListProblem> Make(std::vector<SavedEntry> entries);

    const std::vector<SavedEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    std::optional<std::size_t> IndexOf(std::string_view name) const;
    const SavedEntry* Find(std::string_view name) const;

    // The entry at index (at the end for Add); a problem's path is that of
    // the list after the change.
    std::optional<ListProblem> Insert(std::size_t index, SavedEntry entry);
    std::optional<ListProblem> Add(SavedEntry entry) { return Insert(entries_.size(), std::move(entry)); }
    // A new name is taken over by the steps that send the entry.
    std::optional<ListProblem> Replace(std::size_t index, SavedEntry entry);
    // Refused while a sequence sends the entry.
    std::optional<ListProblem> Remove(std::size_t index);
    // The entry at from goes to index to; both within the list.
    void Move(std::size_t from, std::size_t to);

    // Every send a run of the named entry can make, each place once.
    std::vector<ReachedSend> ReachableSends(std::string_view name) const;

    bool operator==(const SavedList&) const = default;

private:
    static std::optional<ListProblem> Check(const std::vector<SavedEntry>& entries);
    std::optional<ListProblem> Adopt(std::vector<SavedEntry> entries);

    std::vector<SavedEntry> entries_;
};
