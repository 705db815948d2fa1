/*
 * Joins entries, as read from a file, to a saved list and checks the outcome for each way of
 * settling a name held by both. Merge takes the list, the entries and one NameClash choice, and
 * returns the joined list with a report, or a ListProblem if the result would be invalid. Since
 * sequences refer to entries by name, the tests look at which entry a step sends afterwards as
 * well as at the names. The rest checks references that cannot be resolved and the making of a
 * free name.
 */
#include "core/savedlist/SavedListImport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SavedListImport::NameClash;

SavedEntry Datagram(std::string name, std::string data) {
    return {std::move(name), std::nullopt, SavedDatagram{SendBytesForm::Text, std::move(data)}};
}

// Each step refers to another entry by name, so those names have to exist in the list the sequence
// ends up in.
SavedEntry Sequence(std::string name, std::vector<std::string> sends) {
    SequenceSteps steps;
    for (std::string& send : sends) {
        steps.emplace_back(SendEntryStep{std::move(send)});
    }
    return {std::move(name), std::nullopt, std::move(steps)};
}

SavedList List(std::vector<SavedEntry> entries) {
    auto made = SavedList::Make(std::move(entries));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in this
    // function. The std::get after << runs only on failure, when made does hold a ListProblem. The
    // caller then gets an empty list.
    EXPECT_TRUE(std::holds_alternative<SavedList>(made)) << std::get<ListProblem>(made).message;
    return std::holds_alternative<SavedList>(made) ? std::get<SavedList>(made) : SavedList();
}

std::vector<std::string> Names(const SavedList& list) {
    std::vector<std::string> names;
    for (const SavedEntry& entry : list.entries()) {
        names.push_back(entry.name);
    }
    return names;
}

// The list holds ping and boot (which sends ping); the file holds its own
// ping, a new reset and a sequence that sends both.
TEST(SavedListImport, EachChoiceJoinsTheEntriesByNameAndSaysWhatItDid) {
    const SavedList list = List({Datagram("ping", "list"), Sequence("boot", {"ping"})});
    const std::vector<SavedEntry> imported = {Datagram("ping", "file"), Datagram("reset", "r"),
                                              Sequence("check", {"ping", "reset"})};
    EXPECT_EQ(SavedListImport::Clashes(list, imported), std::vector<std::string>{"ping"});
    const struct {
        NameClash clash;
        std::vector<std::string> names;
        // The data of the list's "ping" afterwards, and what "check" sends.
        std::string ping;
        // With KeepBoth the file's ping becomes "ping (2)" and the step of "check" is rewritten to
        // follow it. Otherwise it would send the list's ping, which holds other data.
        std::string checkSends;
        // In order: names added, names replaced, pairs of old and new name, and names skipped. A
        // renamed entry appears in the pairs and not among the added ones.
        SavedListImport::Report report;
    } cases[] = {
        {NameClash::Replace,
         {"ping", "boot", "reset", "check"},
         "file",
         "ping",
         {{"reset", "check"}, {"ping"}, {}, {}}},
        {NameClash::KeepBoth,
         {"ping", "boot", "ping (2)", "reset", "check"},
         "list",
         "ping (2)",
         {{"reset", "check"}, {}, {{"ping", "ping (2)"}}, {}}},
        {NameClash::Skip, {"ping", "boot", "reset", "check"}, "list", "ping", {{"reset", "check"}, {}, {}, {"ping"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.clash));
        auto merged = SavedListImport::Merge(list, imported, c.clash);
        ASSERT_TRUE(std::holds_alternative<SavedListImport::Merged>(merged));
        // Both names refer into merged, which has to live as long as they are used.
        const auto& [joined, report] = std::get<SavedListImport::Merged>(merged);
        EXPECT_EQ(Names(joined), c.names);
        EXPECT_EQ(joined.Find("ping")->datagram()->data, c.ping);
        EXPECT_EQ(std::get<SendEntryStep>(joined.Find("check")->steps()->at(0)).entry, c.checkSends);
        // The list's own sequence still sends the list's "ping" by name.
        EXPECT_EQ(std::get<SendEntryStep>(joined.Find("boot")->steps()->at(0)).entry, "ping");
        EXPECT_EQ(report, c.report);
    }
}

TEST(SavedListImport, AFileMaySendTheListsEntriesButNothingElse) {
    const SavedList list = List({Datagram("ping", "p"), Sequence("boot", {"ping"})});
    // "ping" and "boot" are missing from the file but found in the list, so there is no problem to
    // report.
    EXPECT_EQ(SavedListImport::CheckJoining({Sequence("check", {"ping", "boot"})}, list), std::nullopt);

    // The path is the file's: the second entry's first step.
    const auto unknown = SavedListImport::CheckJoining({Datagram("a", "a"), Sequence("check", {"nothing"})}, list);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->path, (ValuePath{"entries", 1u, "steps", 0u, "send"}));
    EXPECT_EQ(unknown->message, "step 1 of 'check' sends 'nothing', which the list does not hold");

    // A file's "boot" that sends a "loop" of the list, which sends "boot".
    const SavedList looped = List({Datagram("boot", "b"), Sequence("loop", {"boot"})});
    // The list alone is valid, as its "boot" is a plain datagram. Replacing that with a sequence
    // that sends "loop" closes the circle.
    const auto loop = SavedListImport::Merge(looped, {Sequence("boot", {"loop"})}, NameClash::Replace);
    ASSERT_TRUE(std::holds_alternative<ListProblem>(loop));
    EXPECT_EQ(std::get<ListProblem>(loop).message, "'boot' sends itself: boot \xE2\x86\x92 loop \xE2\x86\x92 boot");
}

TEST(SavedListImport, AFreeNameCountsOnAndFitsTheLongestName) {
    const struct {
        std::string name;
        std::vector<std::string> taken;
        // Numbering begins at 2, even when nothing is taken. The suffix " (2)" has 4 characters,
        // which leaves 96 of 100: the last case has 97, so one of its two-byte characters goes.
        std::string expected;
    } cases[] = {
        {"ping", {"ping"}, "ping (2)"},
        {"ping", {"ping", "ping (2)", "ping (3)"}, "ping (4)"},
        // Cut to 96 characters, a two-byte character whole or not at all.
        {std::string(95, 'n') + "\xC3\xA9\xC3\xA9", {}, std::string(95, 'n') + "\xC3\xA9 (2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavedListImport::FreeName(c.name, c.taken), c.expected);
    }
    const std::string longest(SavedList::LongestName, 'x');
    // The name is already at the limit, so it has to lose four characters to make room for the
    // suffix and end at the same length.
    const std::string free = SavedListImport::FreeName(longest, {longest});
    EXPECT_EQ(ByteForms::CharacterCount(free), SavedList::LongestName);
    EXPECT_TRUE(free.ends_with(" (2)"));
}

}  // namespace
