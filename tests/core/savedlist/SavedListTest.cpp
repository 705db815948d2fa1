/*
 * Checks the rules a saved list keeps over its datagrams and sequences, both when it is made and
 * when it is edited. Make validates a whole vector and returns the list or a ListProblem for the
 * first fault. Add, Insert, Replace and Remove return a problem that is empty on success, and
 * after a refusal the list equals what it was. Because a sequence names the entries it sends, the
 * tests also cover missing names, loops, renames and removals. The last ones follow those
 * references to the datagrams they reach, and check the names of the data forms.
 */
#include "core/savedlist/SavedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Without a to, the entry has no destination of its own, and ReachableSends reports nullopt unless
// a sequence around it supplies one.
SavedEntry Datagram(std::string name, SendBytesForm form, std::string data, std::string to = {}) {
    return {std::move(name), HostAndPort::Parse(to), SavedDatagram{form, std::move(data)}};
}

SavedEntry Sequence(std::string name, SequenceSteps steps, std::string to = {}) {
    return {std::move(name), HostAndPort::Parse(to), std::move(steps)};
}

// For well-formed hex only, as std::get throws if the text was refused. A lone space is accepted
// and gives a prefix of no bytes, which a case below uses.
ReplyMatch HexPrefix(std::string hex) {
    return std::get<ReplyMatch>(ReplyMatch::HexPrefix(std::move(hex)));
}

// The list of the format's example.
std::vector<SavedEntry> Example() {
    // Later tests rely on this order, with ping at 0, reset at 1 and boot at 2, and on the first
    // step of boot sending reset.
    return {
        Datagram("ping", SendBytesForm::Text, "ping"),
        Datagram("reset", SendBytesForm::HexBytes, "01 06 00 01 00 03 {crc16-modbus}", "10.0.0.7:502"),
        Sequence("boot", {SendEntryStep{"reset"}, WaitStep{200},
                          SendDatagramStep{{SendBytesForm::TextWithEscapes, "go {seq}\r\n"}, std::nullopt},
                          ExpectStep{ReplyMatch::Contains("OK"), 500}, ExpectStep{HexPrefix("06 01"), 500},
                          ExpectStep{ReplyMatch::Regex("^v[0-9]+\\.[0-9]+"), 500}}),
    };
}

TEST(SavedList, TheFormatsExampleIsValid) {
    auto made = SavedList::Make(Example());
    ASSERT_TRUE(std::holds_alternative<SavedList>(made)) << std::get<ListProblem>(made).message;
    const SavedList& list = std::get<SavedList>(made);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.IndexOf("boot"), 2u);
    EXPECT_EQ(list.Find("reset")->to, (HostAndPort{"10.0.0.7", 502}));
    // An unknown name gives a null pointer, so a caller has to check before following it.
    EXPECT_EQ(list.Find("nothing"), nullptr);
    EXPECT_FALSE(list.Find("ping")->IsSequence());
    EXPECT_TRUE(list.Find("boot")->IsSequence());
}

TEST(SavedList, ProblemsSayWhatAndWhereTheFirstIs) {
    // Returns its argument unchanged; it gives the braces in the rows below a definite type, a
    // vector of entries.
    const auto entries = [](std::vector<SavedEntry> list) { return list; };
    const struct {
        const char* name;
        std::vector<SavedEntry> entries;
        // Keys and indexes from the top of the list down to the value at fault. Indexes count from
        // 0 while messages count steps from 1, so {"steps", 1u} goes with "step 2".
        ValuePath path;
        // Set where the fault lies inside the data text: in "01 {crc17}" the token opens at index
        // 3, which the message calls column 4.
        std::optional<std::size_t> characterIndex;
        // For a repeated name the path leads to the later entry and the message to the earlier
        // one, counted from 1. For a loop the path leads to the step that closes it: with ping at
        // 0, a at 1, b at 2 and c at 3, that is the first step of c, though the message starts
        // from a.
        std::string message;
    } cases[] = {
        {"a name is needed",
         entries({Datagram("a", SendBytesForm::Text, "x"), Datagram("", SendBytesForm::Text, "x")}),
         {"entries", 1u, "name"},
         std::nullopt,
         "an entry needs a name"},
        {"names are unique",
         entries({Datagram("a", SendBytesForm::Text, "x"), Datagram("b", SendBytesForm::Text, "x"),
                  Datagram("a", SendBytesForm::Text, "y")}),
         {"entries", 2u, "name"},
         std::nullopt,
         "entry 1 is named 'a' too"},
        {"a name is one line",
         entries({Datagram("a\nb", SendBytesForm::Text, "x")}),
         {"entries", 0u, "name"},
         std::nullopt,
         "a name is on one line, without control characters"},
        {"a name is short",
         entries({Datagram(std::string(101, 'n'), SendBytesForm::Text, "x")}),
         {"entries", 0u, "name"},
         std::nullopt,
         "a name is at most 100 characters"},
        {"data in its form",
         entries({Datagram("reset", SendBytesForm::HexBytes, "01 {crc17}")}),
         {"entries", 0u, "data"},
         3u,
         "entry 'reset': unknown token {crc17} at column 4"},
        {"a sequence has steps",
         entries({Sequence("empty", {})}),
         {"entries", 0u, "steps"},
         std::nullopt,
         "sequence 'empty' has no steps"},
        {"a step sends an entry of the list",
         entries({Sequence("boot", {WaitStep{1}, SendEntryStep{"rest"}})}),
         {"entries", 0u, "steps", 1u, "send"},
         std::nullopt,
         "step 2 of 'boot' sends 'rest', which the list does not hold"},
        {"a datagram of a step in its form",
         entries({Sequence("boot", {SendDatagramStep{{SendBytesForm::TextWithEscapes, "go\\q"}, std::nullopt}})}),
         {"entries", 0u, "steps", 0u, "send", "data"},
         2u,
         "step 1 of 'boot': '\\q' at column 3 is not an escape"},
        {"a wait of an hour at most",
         entries({Sequence("slow", {WaitStep{3'600'001}})}),
         {"entries", 0u, "steps", 0u, "wait_ms"},
         std::nullopt,
         "step 1 of 'slow': wait_ms is 0 to 3600000"},
        {"an expect of an hour at most",
         entries({Sequence("slow", {ExpectStep{ReplyMatch::Contains("OK"), 3'600'001}})}),
         {"entries", 0u, "steps", 0u, "expect", "within_ms"},
         std::nullopt,
         "step 1 of 'slow': within_ms is 0 to 3600000"},
        {"an expect of something",
         entries({Sequence("any", {ExpectStep{ReplyMatch::Contains(""), 5}})}),
         {"entries", 0u, "steps", 0u, "expect", "contains"},
         std::nullopt,
         "step 1 of 'any': contains is empty, and every reply would match it"},
        {"an expect of some bytes",
         entries({Sequence("any", {ExpectStep{HexPrefix(" "), 5}})}),
         {"entries", 0u, "steps", 0u, "expect", "hex_prefix"},
         std::nullopt,
         "step 1 of 'any': hex_prefix is empty, and every reply would match it"},
        {"a sequence sends not itself",
         entries({Sequence("loop", {WaitStep{1}, SendEntryStep{"loop"}})}),
         {"entries", 0u, "steps", 1u, "send"},
         std::nullopt,
         "'loop' sends itself: loop \xE2\x86\x92 loop"},
        {"nor itself through others",
         entries({Datagram("ping", SendBytesForm::Text, "ping"), Sequence("a", {SendEntryStep{"b"}}),
                  Sequence("b", {SendEntryStep{"ping"}, SendEntryStep{"c"}}), Sequence("c", {SendEntryStep{"a"}})}),
         {"entries", 3u, "steps", 0u, "send"},
         std::nullopt,
         "'a' sends itself: a \xE2\x86\x92 b \xE2\x86\x92 c \xE2\x86\x92 a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = SavedList::Make(c.entries);
        // Leaves the test if the entries were accepted, since std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<ListProblem>(made));
        const ListProblem& problem = std::get<ListProblem>(made);
        EXPECT_EQ(problem.message, c.message);
        EXPECT_EQ(problem.path, c.path);
        EXPECT_EQ(problem.characterIndex, c.characterIndex);
    }
}

TEST(SavedList, ASequenceMaySendAnotherManyTimesWithoutALoop) {
    // Each sends the one before it twice: a long chain, walked without
    // exhausting the stack.
    std::vector<SavedEntry> chain{Datagram("s0", SendBytesForm::Text, "x")};
    // The number of paths doubles with each entry: s1 sends s0 twice, s2 reaches it four times, s3
    // eight times. A check that followed every path would not finish, so an entry already checked
    // must not be walked again. The chain is also 4999 sends deep, too long to trust to recursion.
    for (int index = 1; index < 5000; ++index) {
        const std::string before = "s" + std::to_string(index - 1);
        chain.push_back(Sequence("s" + std::to_string(index), {SendEntryStep{before}, SendEntryStep{before}}));
    }
    EXPECT_TRUE(std::holds_alternative<SavedList>(SavedList::Make(chain)));
}

TEST(SavedList, ARefusedChangeLeavesTheListAsItWas) {
    SavedList list = std::get<SavedList>(SavedList::Make(Example()));
    const SavedList before = list;

    // The name is taken by the first entry. The path still says index 3, the place the new entry
    // would have had after the three existing ones.
    const auto taken = list.Add(Datagram("ping", SendBytesForm::Text, "again"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->path, (ValuePath{"entries", 3u, "name"}));
    EXPECT_EQ(list, before);

    // An entry that a sequence still sends cannot be removed, as the step would be left with a
    // name the list does not hold. The message says which step holds it.
    const auto sent = list.Remove(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->message, "'reset' is sent by step 1 of 'boot'");
    EXPECT_EQ(list, before);

    // The name stays the same here; it is the malformed hex that gets the replacement refused.
    EXPECT_TRUE(list.Replace(0, Datagram("ping", SendBytesForm::HexBytes, "0G")));
    EXPECT_EQ(list, before);
}

TEST(SavedList, EditsKeepTheOrderAndARenameReachesTheStepsThatSendIt) {
    SavedList list = std::get<SavedList>(SavedList::Make(Example()));
    // An empty result means the change was made. ASSERT is used because the indexes below depend
    // on it: the order is now first, ping, reset, boot.
    ASSERT_FALSE(list.Insert(0, Datagram("first", SendBytesForm::Text, "1")));
    // Index 2 is reset, which boot sends. Its step has to take the new name, or the list would
    // hold a send of a missing entry.
    ASSERT_FALSE(list.Replace(2, Datagram("reboot", SendBytesForm::HexBytes, "01 {crc32}", "10.0.0.8:502")));
    EXPECT_EQ(std::get<SendEntryStep>(list.Find("boot")->steps()->front()).entry, "reboot");
    // From first, ping, reboot, boot this gives boot, first, ping, reboot. The next move takes
    // first from 1 to 3 and gives boot, ping, reboot, first.
    list.Move(3, 0);
    list.Move(1, 3);
    std::vector<std::string> names;
    for (const SavedEntry& entry : list.entries()) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"boot", "ping", "reboot", "first"}));
    // Allowed, unlike the removal of reset in the test above, because no step sends ping.
    ASSERT_FALSE(list.Remove(1));
    EXPECT_EQ(list.IndexOf("ping"), std::nullopt);
}

TEST(SavedList, ReachableSendsTakeTheNearestDestination) {
    const auto list = std::get<SavedList>(SavedList::Make({
        Datagram("own", SendBytesForm::Text, "a", "10.0.0.1:1"),
        Datagram("bare", SendBytesForm::Text, "b"),
        Sequence("inner", {SendEntryStep{"bare"}, SendEntryStep{"own"}}, "10.0.0.2:2"),
        Sequence("outer", {SendEntryStep{"bare"}, SendEntryStep{"inner"},
                           SendDatagramStep{{SendBytesForm::Text, "c"}, HostAndPort{"board", 3}},
                           SendDatagramStep{{SendBytesForm::Text, "d"}, std::nullopt}, SendEntryStep{"inner"}}),
    }));
    EXPECT_EQ(list.ReachableSends("outer"), (std::vector<ReachedSend>{
                                                {"'bare'", std::nullopt},
                                                {"'bare'", HostAndPort{"10.0.0.2", 2}},
                                                {"'own'", HostAndPort{"10.0.0.1", 1}},
                                                {"step 3 of 'outer'", HostAndPort{"board", 3}},
                                                {"step 4 of 'outer'", std::nullopt},
                                            }));
    // A datagram reaches just itself, and an unknown name gives an empty result instead of a
    // failure.
    EXPECT_EQ(list.ReachableSends("bare"), (std::vector<ReachedSend>{{"'bare'", std::nullopt}}));
    EXPECT_TRUE(list.ReachableSends("none").empty());
}

TEST(SavedList, FormsHaveTheFilesNames) {
    for (const SendBytesForm form : {SendBytesForm::Text, SendBytesForm::TextWithEscapes, SendBytesForm::HexBytes}) {
        // Two forms with the same name would fail here, since a name leads back to one form only.
        EXPECT_EQ(SavedListKeys::FormNamed(SavedListKeys::FormName(form)), form);
    }
    EXPECT_EQ(SavedListKeys::FormName(SendBytesForm::TextWithEscapes), "escapes");
    EXPECT_EQ(SavedListKeys::FormNamed("Hex"), std::nullopt);
}

}  // namespace
