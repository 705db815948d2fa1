/*
 * Keeps datagrams and sequences that refer to each other by name, and refuses a change that would
 * break those references. Check maps names to positions, then tests each entry and step, and last
 * looks for sequences that send themselves. Make, Insert and Replace go through Adopt, which
 * checks a complete new list before it takes the place of the old. Remove tests only whether the
 * entry is still sent, and Move needs no such test because references are names, not positions.
 * ReachableSends relies on all this: it follows names without testing them and ends because there
 * are no loops.
 */
#include "core/savedlist/SavedList.h"

#include "core/payload/PayloadTemplate.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

namespace Keys = SavedListKeys;

std::string Quoted(std::string_view name) {
    return '\'' + std::string(name) + '\'';
}

std::string StepName(std::size_t step, std::string_view sequence) {
    return "step " + std::to_string(step + 1) + " of " + Quoted(sequence);
}

ValuePath EntryPath(std::size_t entry, std::string_view key) {
    return {std::string(Keys::Entries), entry, std::string(key)};
}

// Positions count from 0 here and from 1 in StepName's wording: the first step of the third entry
// has 2 and 0 in its path and is "step 1" in the message.
ValuePath StepPath(std::size_t entry, std::size_t step, std::initializer_list<std::string_view> keys) {
    ValuePath path{std::string(Keys::Entries), entry, std::string(Keys::Steps), step};
    for (const std::string_view key : keys) {
        path.emplace_back(std::string(key));
    }
    return path;
}

std::optional<ListProblem> CheckName(const SavedEntry& entry, std::size_t index,
                                     const std::map<std::string, std::size_t, std::less<>>& firstOfName) {
    const std::string& name = entry.name;
    const auto problem = [&](std::string message) {
        return ListProblem{EntryPath(index, Keys::Name), std::nullopt, std::move(message)};
    };
    if (name.empty()) {
        return problem("an entry needs a name");
    }
    if (ByteForms::CharacterCount(name) > SavedList::LongestName) {
        return problem("a name is at most " + std::to_string(SavedList::LongestName) + " characters");
    }
    // Bytes of a multi-byte UTF-8 character are 0x80 or more and pass; without the cast a signed
    // char would make them negative and such names would be refused.
    if (std::any_of(name.begin(), name.end(),
                    [](char character) { return static_cast<unsigned char>(character) < 0x20 || character == 0x7F; })) {
        return problem("a name is on one line, without control characters");
    }
    // The map holds the first position of each name, so the later of two is refused: with "ping"
    // at 0 and 2, the entry at 2 is told that entry 1 is named 'ping' too. The lookup finds
    // something because Check has put each entry's name in the map.
    if (firstOfName.find(name)->second != index) {
        return problem("entry " + std::to_string(firstOfName.find(name)->second + 1) + " is named " + Quoted(name) +
                       " too");
    }
    return std::nullopt;
}

std::optional<ListProblem> CheckDatagram(const SavedDatagram& datagram, ValuePath path, const std::string& where) {
    const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(datagram.data, datagram.form);
    if (!read.error) {
        return std::nullopt;
    }
    return ListProblem{std::move(path), read.error->characterIndex, where + ": " + read.error->message};
}

std::string Milliseconds(std::string_view key) {
    return std::string(key) + " is 0 to " + std::to_string(SavedList::LongestWaitMs);
}

std::optional<ListProblem> CheckStep(const SequenceStep& step, std::size_t entry, std::size_t index,
                                     const std::string& sequence,
                                     const std::map<std::string, std::size_t, std::less<>>& firstOfName) {
    const std::string where = StepName(index, sequence);
    if (const auto* send = std::get_if<SendEntryStep>(&step)) {
        // FindLoop and ReachableSends use the result of this lookup without testing it, so a send
        // of an unknown name has to stop here.
        if (firstOfName.find(send->entry) == firstOfName.end()) {
            return ListProblem{StepPath(entry, index, {Keys::Send}), std::nullopt,
                               where + " sends " + Quoted(send->entry) + ", which the list does not hold"};
        }
    } else if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
        return CheckDatagram(written->datagram, StepPath(entry, index, {Keys::Send, Keys::Data}), where);
    } else if (const auto* wait = std::get_if<WaitStep>(&step)) {
        if (wait->milliseconds > SavedList::LongestWaitMs) {
            return ListProblem{StepPath(entry, index, {Keys::WaitMs}), std::nullopt,
                               where + ": " + Milliseconds(Keys::WaitMs)};
        }
    } else if (const auto* expect = std::get_if<ExpectStep>(&step)) {
        if (expect->withinMs > SavedList::LongestWaitMs) {
            return ListProblem{StepPath(entry, index, {Keys::Expect, Keys::WithinMs}), std::nullopt,
                               where + ": " + Milliseconds(Keys::WithinMs)};
        }
        // A hex prefix is also judged by its parsed bytes: with none of them Find compares nothing
        // and any payload matches.
        if (expect->match.text().empty() ||
            (expect->match.kind() == ReplyMatch::Kind::HexPrefix && expect->match.bytes().empty())) {
            const std::string_view key = expect->match.kind() == ReplyMatch::Kind::Contains    ? Keys::Contains
                                         : expect->match.kind() == ReplyMatch::Kind::HexPrefix ? Keys::HexPrefix
                                                                                               : Keys::Regex;
            return ListProblem{StepPath(entry, index, {Keys::Expect, key}), std::nullopt,
                               where + ": " + std::string(key) + " is empty, and every reply would match it"};
        }
    }
    return std::nullopt;
}

// A sequence that sends itself, through others or directly: the send step
// that closes the loop, and the loop's names.
std::optional<ListProblem> FindLoop(const std::vector<SavedEntry>& entries,
                                    const std::map<std::string, std::size_t, std::less<>>& firstOfName) {
    // An entry that is OnPath is on the stack now, so a send to it closes a loop. One that is Done
    // has had its sends followed without a loop, so a second send to it is skipped; two sequences
    // may share a third.
    enum class Visit { NotYet, OnPath, Done };
    std::vector<Visit> visits(entries.size(), Visit::NotYet);
    // The walk keeps its own stack: a long chain of sequences must not
    // exhaust the program's.
    struct Frame {
        std::size_t entry;
        std::size_t step;
    };
    for (std::size_t root = 0; root < entries.size(); ++root) {
        if (visits[root] != Visit::NotYet) {
            continue;
        }
        std::vector<Frame> path{{root, 0}};
        visits[root] = Visit::OnPath;
        while (!path.empty()) {
            // This reference lasts only until path grows, and is not used after the push_back
            // below.
            Frame& frame = path.back();
            const SequenceSteps* steps = entries[frame.entry].steps();
            if (steps == nullptr || frame.step == steps->size()) {
                visits[frame.entry] = Visit::Done;
                path.pop_back();
                continue;
            }
            // Moved on before the sent entry is entered, so that this sequence resumes at its next
            // step when the other is popped.
            const std::size_t stepIndex = frame.step++;
            const auto* send = std::get_if<SendEntryStep>(&(*steps)[stepIndex]);
            if (send == nullptr) {
                continue;
            }
            // CheckStep has passed each step by now, so the name is in the map.
            const std::size_t next = firstOfName.find(send->entry)->second;
            if (visits[next] == Visit::OnPath) {
                const auto loopStart =
                    std::find_if(path.begin(), path.end(), [&](const Frame& onPath) { return onPath.entry == next; });
                // Entries that merely lead to the loop are left out of the message. If X sends A,
                // A sends B and B sends A, the path is X, A, B and next is A: the names read A → B
                // → A, and the problem points at the step in B.
                std::string names;
                for (auto onPath = loopStart; onPath != path.end(); ++onPath) {
                    names += entries[onPath->entry].name + " \xE2\x86\x92 ";
                }
                names += entries[next].name;
                return ListProblem{StepPath(path.back().entry, stepIndex, {Keys::Send}), std::nullopt,
                                   Quoted(entries[next].name) + " sends itself: " + names};
            }
            if (visits[next] == Visit::NotYet) {
                visits[next] = Visit::OnPath;
                path.push_back({next, 0});
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::variant<SavedList, ListProblem> SavedList::Make(std::vector<SavedEntry> entries) {
    SavedList list;
    if (auto problem = list.Adopt(std::move(entries))) {
        return *std::move(problem);
    }
    return list;
}

std::optional<ListProblem> SavedList::Check(const std::vector<SavedEntry>& entries) {
    std::map<std::string, std::size_t, std::less<>> firstOfName;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // All names go in before any step is tested, since a step may send an entry that stands
        // later in the list. emplace leaves an existing name alone, which is what makes this the
        // first position.
        firstOfName.emplace(entries[index].name, index);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const SavedEntry& entry = entries[index];
        if (auto problem = CheckName(entry, index, firstOfName)) {
            return problem;
        }
        if (const SavedDatagram* datagram = entry.datagram()) {
            if (auto problem = CheckDatagram(*datagram, EntryPath(index, Keys::Data), "entry " + Quoted(entry.name))) {
                return problem;
            }
            continue;
        }
        const SequenceSteps& steps = *entry.steps();
        if (steps.empty()) {
            return ListProblem{EntryPath(index, Keys::Steps), std::nullopt,
                               "sequence " + Quoted(entry.name) + " has no steps"};
        }
        for (std::size_t step = 0; step < steps.size(); ++step) {
            if (auto problem = CheckStep(steps[step], index, step, entry.name, firstOfName)) {
                return problem;
            }
        }
    }
    // Last, because the walk needs each sent name to be in the map, and the names to be unique.
    return FindLoop(entries, firstOfName);
}

std::optional<ListProblem> SavedList::Adopt(std::vector<SavedEntry> entries) {
    if (auto problem = Check(entries)) {
        return problem;
    }
    entries_ = std::move(entries);
    return std::nullopt;
}

std::optional<std::size_t> SavedList::IndexOf(std::string_view name) const {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const SavedEntry& entry) { return entry.name == name; });
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - entries_.begin());
}

const SavedEntry* SavedList::Find(std::string_view name) const {
    const auto index = IndexOf(name);
    // The pointer leads into entries_, so a later change to the list can leave it dangling or on
    // another entry.
    return index ? &entries_[*index] : nullptr;
}

std::optional<ListProblem> SavedList::Insert(std::size_t index, SavedEntry entry) {
    std::vector<SavedEntry> changed = entries_;
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(std::min(index, changed.size())), std::move(entry));
    return Adopt(std::move(changed));
}

std::optional<ListProblem> SavedList::Replace(std::size_t index, SavedEntry entry) {
    if (index >= entries_.size()) {
        return Add(std::move(entry));
    }
    std::vector<SavedEntry> changed = entries_;
    const std::string oldName = changed[index].name;
    const std::string newName = entry.name;
    changed[index] = std::move(entry);
    // A rename is carried into the steps that send the entry: when "ping" becomes "probe", a step
    // sending "ping" now sends "probe"; without this CheckStep would refuse the change. It is done
    // on the copy, so if the new name is already taken, the steps in entries_ still say "ping".
    if (newName != oldName) {
        for (SavedEntry& other : changed) {
            if (auto* steps = std::get_if<SequenceSteps>(&other.body)) {
                for (SequenceStep& step : *steps) {
                    if (auto* send = std::get_if<SendEntryStep>(&step); send != nullptr && send->entry == oldName) {
                        send->entry = newName;
                    }
                }
            }
        }
    }
    return Adopt(std::move(changed));
}

std::optional<ListProblem> SavedList::Remove(std::size_t index) {
    if (index >= entries_.size()) {
        return std::nullopt;
    }
    const std::string& name = entries_[index].name;
    for (std::size_t other = 0; other < entries_.size(); ++other) {
        const SequenceSteps* steps = entries_[other].steps();
        for (std::size_t step = 0; steps != nullptr && step < steps->size(); ++step) {
            const auto* send = std::get_if<SendEntryStep>(&(*steps)[step]);
            if (send != nullptr && send->entry == name) {
                return ListProblem{StepPath(other, step, {Keys::Send}), std::nullopt,
                                   Quoted(name) + " is sent by " + StepName(step, entries_[other].name)};
            }
        }
    }
    // No step sends this entry, so the others still pass Check without it.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return std::nullopt;
}

void SavedList::Move(std::size_t from, std::size_t to) {
    if (from >= entries_.size() || to >= entries_.size() || from == to) {
        return;
    }
    SavedEntry moved = std::move(entries_[from]);
    // After the erase, to is at most the new size, so the insert stays in range, and it is also
    // the entry's final index: A B C with from 0 and to 2 becomes B C, then B C A.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from));
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

std::vector<ReachedSend> SavedList::ReachableSends(std::string_view name) const {
    std::vector<ReachedSend> sends;
    // Keeps the order of first appearance; equal sends are listed once.
    const auto add = [&](ReachedSend send) {
        if (std::find(sends.begin(), sends.end(), send) == sends.end()) {
            sends.push_back(std::move(send));
        }
    };
    const auto root = IndexOf(name);
    if (!root) {
        return sends;
    }
    const SavedEntry& rootEntry = entries_[*root];
    if (!rootEntry.IsSequence()) {
        add({Quoted(rootEntry.name), rootEntry.to});
        return sends;
    }
    // A sequence is walked once for each destination it can inherit, in
    // the order its steps run.
    std::set<std::pair<std::size_t, std::string>> walked;
    struct Frame {
        std::size_t entry;
        std::size_t step;
        std::optional<HostAndPort> to;
    };
    // The root is not put in walked: without loops nothing below it can send it again.
    std::vector<Frame> frames{{*root, 0, rootEntry.to}};
    while (!frames.empty()) {
        // Refers to entries_, not to frames, so it stays valid when frames grows.
        const SavedEntry& entry = entries_[frames.back().entry];
        const SequenceSteps& steps = *entry.steps();
        if (frames.back().step == steps.size()) {
            frames.pop_back();
            continue;
        }
        const SequenceStep& step = steps[frames.back().step];
        const std::size_t stepIndex = frames.back().step++;
        const std::optional<HostAndPort> inherited = frames.back().to;
        if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
            add({StepName(stepIndex, entry.name), written->to ? written->to : inherited});
            continue;
        }
        const auto* send = std::get_if<SendEntryStep>(&step);
        if (send == nullptr) {
            continue;
        }
        const std::size_t target = *IndexOf(send->entry);
        // An entry's own destination wins over the inherited one, at each level. If A has X and
        // sends B, which has none, B's steps inherit X; if B has Y, they inherit Y.
        const std::optional<HostAndPort> to = entries_[target].to ? entries_[target].to : inherited;
        if (!entries_[target].IsSequence()) {
            add({Quoted(entries_[target].name), to});
        } else if (walked.emplace(target, to ? to->ToString() : std::string()).second) {
            // The destination is part of the key because the same steps give other sends under
            // another one: B reached twice with X is walked once, but reached with X and then with
            // Y it is walked twice. The outer frame's step has already moved on, so it resumes
            // after this send.
            frames.push_back({target, 0, to});
        }
    }
    return sends;
}
