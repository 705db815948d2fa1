#include "core/packetlog/PacketHistory.h"

#include "core/packetlog/RecordingPane.h"

#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using Calls = std::vector<std::string>;

std::unique_ptr<PacketRecord> MakeRecord(const std::string& payload, Direction direction = Rx,
                                         std::uint16_t peerPort = 5000, std::int32_t localPort = 1000) {
    return std::make_unique<PacketRecord>(AsBytes(payload), Ipv4Endpoint{{10, 0, 0, 7}, peerPort}, localPort,
                                          direction);
}

// A record received or sent at a time, in microseconds since the epoch.
std::unique_ptr<PacketRecord> TimedRecord(const std::string& payload, Direction direction, const Ipv4Endpoint& peer,
                                          std::int64_t time) {
    return std::make_unique<PacketRecord>(AsBytes(payload), peer, 1000, direction, RecordStamp{time, {}, std::nullopt});
}

// The local time the tests' histories show: two hours ahead of UTC.
constexpr std::int64_t TestUtcOffset = 2 * 3600;

// A record's part of the text: its time line when times are shown and the
// record shows, then its rendering.
std::string Entry(const PacketHistory& history, int index) {
    const PacketRecord* record = history.slot(index);
    std::string rendering(
        static_cast<std::size_t>(record->RenderedSize(history.displayFormat(), history.hideTransmitted())), '\0');
    record->Render(rendering.data(), history.displayFormat(), history.hideTransmitted());
    if (!history.showTimes() || rendering.empty()) {
        return rendering;
    }
    std::string line(RecordTimes::MostCharacters, '\0');
    line.resize(static_cast<std::size_t>(history.slotTimes(index).Render(line.data(), TestUtcOffset)));
    return line + rendering;
}

// Renders the ring's records the way a full rebuild shows them.
std::string RingText(const PacketHistory& history) {
    std::string text;
    for (int index = history.oldestIndex(); index != history.writeIndex(); index = (index + 1) % 20) {
        text += Entry(history, index);
    }
    return text;
}

// What a rebuild must show: the newest records whose renderings fit the room
// together, oldest first; the newest alone is cut to the room.
std::string ExpectedRebuildText(const PacketHistory& history) {
    std::vector<std::string> kept;
    std::size_t total = 0;
    for (int back = 1; back <= history.RecordCount(); ++back) {
        std::string rendering = Entry(history, (history.writeIndex() + 20 - back) % 20);
        if (back > 1 && total + rendering.size() > PacketHistory::TextRoom - 1) {
            break;
        }
        total += rendering.size();
        kept.insert(kept.begin(), std::move(rendering));
    }
    std::string text;
    for (const std::string& rendering : kept) {
        text += rendering;
    }
    return text.substr(0, PacketHistory::TextRoom - 1);
}

void ExpectRingInvariants(const PacketHistory& history) {
    ASSERT_EQ(history.slot(history.writeIndex()), nullptr);
    ASSERT_LE(history.RecordCount(), 19);
    for (int index = 0; index < 20; ++index) {
        const int offset = (index - history.oldestIndex() + 20) % 20;
        const bool inRing = offset < history.RecordCount();
        ASSERT_EQ(history.slot(index) != nullptr, inRing) << index;
    }
    ASSERT_LT(history.historyLength(), PacketHistory::TextRoom);
    ASSERT_EQ(history.c_str()[history.historyLength()], '\0');
}

class PacketHistoryTest : public testing::Test {
protected:
    void SetUp() override { history.Reset(DisplayFormat::HexAscii, false); }

    RecordingPane pane;
    PacketHistory history{&pane};
};

TEST_F(PacketHistoryTest, AdditionAppendsItsRenderingThenSetsAndScrolls) {
    history.AddPacket(MakeRecord("Hi!\r\n"));
    history.AddPacket(MakeRecord("A"));
    EXPECT_EQ(pane.calls, (Calls{"set+", "scroll", "set+", "scroll"}));
    EXPECT_EQ(pane.shownText, RingText(history));
    EXPECT_EQ(history.text(), pane.shownText);
}

TEST_F(PacketHistoryTest, TwentiethAdditionDropsTheOldest) {
    for (int i = 1; i <= 19; ++i) {
        history.AddPacket(MakeRecord("packet " + std::to_string(i)));
    }
    EXPECT_EQ(history.RecordCount(), 19);
    history.AddPacket(MakeRecord("packet 20"));
    EXPECT_EQ(history.RecordCount(), 19);
    ExpectRingInvariants(history);
    // Records that left the ring stay in the text until the next rebuild.
    EXPECT_NE(history.text().find(":packet 1 "), std::string_view::npos);
    history.OnDisplayFormatChange(2);
    EXPECT_EQ(history.text(),
              "packet 2packet 3packet 4packet 5packet 6packet 7packet 8packet 9packet 10packet 11"
              "packet 12packet 13packet 14packet 15packet 16packet 17packet 18packet 19packet 20");
}

TEST_F(PacketHistoryTest, FormatChangeRebuildsAndNegativeSelectionMeansHexAscii) {
    history.AddPacket(MakeRecord("abc"));
    history.OnDisplayFormatChange(3);
    EXPECT_EQ(history.text(), RingText(history));
    EXPECT_NE(history.text().find("Start of Rx"), std::string_view::npos);
    pane.calls.clear();
    history.OnDisplayFormatChange(-1);
    EXPECT_EQ(history.displayFormat(), DisplayFormat::HexAscii);
    EXPECT_EQ(history.text(), "61 62 63 " + std::string(39, ' ') + ":abc" + std::string(13, ' ') + "\r\n");
    EXPECT_EQ(pane.calls, (Calls{"set", "scroll"}));
}

TEST_F(PacketHistoryTest, HiddenTransmittedRecordTakesASlotAndStillShowsTheText) {
    history.Reset(DisplayFormat::PlainText, true);
    history.AddPacket(MakeRecord("rx1"));
    pane.calls.clear();
    history.AddPacket(MakeRecord("tx", Tx));
    EXPECT_EQ(history.RecordCount(), 2);
    EXPECT_EQ(history.text(), "rx1");
    EXPECT_EQ(pane.calls, (Calls{"set+", "scroll"}));
    history.OnDisplayTransmitted(true);
    EXPECT_FALSE(history.hideTransmitted());
    EXPECT_EQ(history.text(), "rx1tx");
    history.OnDisplayTransmitted(false);
    EXPECT_EQ(history.text(), "rx1");
}

TEST_F(PacketHistoryTest, ClearEmptiesEverythingAndSetsWithoutScrolling) {
    history.AddPacket(MakeRecord("abc"));
    pane.calls.clear();
    history.ClearHistory();
    EXPECT_EQ(pane.calls, (Calls{"set"}));
    EXPECT_EQ(pane.shownText, "");
    EXPECT_EQ(history.RecordCount(), 0);
    EXPECT_EQ(history.writeIndex(), 0);
    EXPECT_EQ(history.oldestIndex(), 0);
    ExpectRingInvariants(history);
}

TEST_F(PacketHistoryTest, RebuildFlagIsSetOnlyWhileRebuilding) {
    struct FlagPane : RecordingPane {
        const PacketHistory* history = nullptr;
        std::vector<bool> flags;
        void TextChanged(Change change) override {
            flags.push_back(history->rebuildInProgress());
            RecordingPane::TextChanged(change);
        }
    } flagPane;
    flagPane.history = &history;
    history.SetPane(&flagPane);
    history.AddPacket(MakeRecord("a"));
    history.RebuildHistory();
    EXPECT_EQ(flagPane.flags, (std::vector<bool>{false, true}));
    EXPECT_FALSE(history.rebuildInProgress());
}

TEST_F(PacketHistoryTest, FirstAdditionReachingTheLimitRebuilds) {
    history.Reset(DisplayFormat::PlainText, false);
    const std::string payload(1000, 'p');
    // 199 plain records of 1000 characters fill 199000; the next one's
    // estimate brings the text to 200000 exactly, which must rebuild.
    for (int i = 0; i < 199; ++i) {
        history.AddPacket(MakeRecord(payload));
    }
    EXPECT_EQ(history.historyLength(), 199000);
    pane.calls.clear();
    history.AddPacket(MakeRecord(payload));
    EXPECT_EQ(pane.calls, (Calls{"set", "scroll"}));
    EXPECT_EQ(history.historyLength(), 19000);
    EXPECT_EQ(history.text(), RingText(history));
}

TEST_F(PacketHistoryTest, JustBelowTheLimitStillAppends) {
    history.Reset(DisplayFormat::PlainText, false);
    for (int i = 0; i < 199; ++i) {
        history.AddPacket(MakeRecord(std::string(1000, 'p')));
    }
    history.AddPacket(MakeRecord(std::string(999, 'q')));
    EXPECT_EQ(history.historyLength(), 199999);
    ExpectRingInvariants(history);
}

TEST_F(PacketHistoryTest, LongBoundaryLinesNearTheLimitNeverOverflow) {
    // Boundary lines with wide numbers exceed their 142-character estimate.
    history.Reset(DisplayFormat::PlainTextWithBoundary, false);
    std::int32_t previousLength = 0;
    for (int i = 0; i < 5000; ++i) {
        history.AddPacket(MakeRecord(std::string(static_cast<std::size_t>(i % 7), 'x'), Rx, 65535, -2000000000));
        ExpectRingInvariants(history);
        if (history.historyLength() < previousLength) {
            ASSERT_EQ(history.text(), ExpectedRebuildText(history));
        }
        previousLength = history.historyLength();
    }
}

TEST_F(PacketHistoryTest, RingOfLargeTransmittedRecordsRebuildsWithinTheRoom) {
    history.Reset(DisplayFormat::HexAscii, false);
    // 30000 bytes render as 125625 hex characters; two do not fit.
    for (int i = 0; i < 19; ++i) {
        history.AddPacket(MakeRecord(std::string(30000, static_cast<char>('a' + i)), Tx));
        ExpectRingInvariants(history);
    }
    history.OnDisplayFormatChange(1);
    ExpectRingInvariants(history);
    // Only the newest record fits, and it is shown whole.
    const PacketRecord* newest = history.slot((history.writeIndex() + 19) % 20);
    EXPECT_EQ(history.historyLength(), newest->RenderedSize(DisplayFormat::HexAsciiWithBoundary, false));
}

TEST_F(PacketHistoryTest, NewestRecordLargerThanTheRoomIsCutToIt) {
    history.Reset(DisplayFormat::HexAscii, false);
    history.AddPacket(MakeRecord(std::string(60000, 'w'), Tx));
    EXPECT_EQ(history.historyLength(), PacketHistory::TextRoom - 1);
    ExpectRingInvariants(history);
    EXPECT_EQ(history.text().substr(0, 67), "77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 :wwwwwwwwwwwwwwww\r\n");
}

TEST(PacketHistoryProperty, RandomSequencesKeepTheInvariants) {
    std::mt19937 random(12345);
    RecordingPane pane;
    PacketHistory history(&pane);
    history.Reset(DisplayFormat::HexAscii, false);
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 100);
        if (action < 85) {
            const std::size_t length = random() % 4 == 0 ? random() % 40000 : random() % 2049;
            history.AddPacket(MakeRecord(std::string(length, static_cast<char>(random())), random() % 2 == 0 ? Tx : Rx,
                                         static_cast<std::uint16_t>(random()), static_cast<std::int32_t>(random())));
        } else if (action < 92) {
            history.OnDisplayFormatChange(static_cast<int>(random() % 7) - 1);
            ASSERT_EQ(history.text(), ExpectedRebuildText(history));
        } else if (action < 98) {
            history.OnDisplayTransmitted(random() % 2 == 0);
        } else {
            history.ClearHistory();
        }
        ExpectRingInvariants(history);
        ASSERT_EQ(pane.shownText, history.text());
    }
}

// The same steps into a history whose pane takes the text at every change
// and into one whose pane looks only when told to.
struct EagerAndLazy {
    EagerAndLazy() { lazyPane.takesText = false; }

    template <typename Step>
    void Both(Step&& step) {
        step(eager);
        step(lazy);
    }
    // The lazy pane looks: it sees what the eager one shows.
    void Look(int step) {
        lazyPane.TakeText();
        ASSERT_EQ(lazyPane.shownText, eagerPane.shownText) << step;
    }
    // After every step: the two hold as much, and what the lazy one made so
    // far begins the eager one's text.
    void ExpectAlike(int step) const {
        ASSERT_EQ(lazy.historyLength(), eager.historyLength()) << step;
        ASSERT_EQ(lazy.RecordCount(), eager.RecordCount()) << step;
        ASSERT_LE(lazy.madeText().size(), static_cast<std::size_t>(lazy.historyLength())) << step;
        ASSERT_EQ(lazy.madeText(), std::string_view(eagerPane.shownText).substr(0, lazy.madeText().size())) << step;
        ExpectRingInvariants(eager);
    }

    RecordingPane eagerPane;
    PacketHistory eager{&eagerPane};
    RecordingPane lazyPane;
    PacketHistory lazy{&lazyPane};
};

// The same records into a history whose pane takes the text at every change
// and into one whose pane looks only now and then: whenever the second looks
// it sees what the first shows, though it made only what was still in the
// text when it looked.
TEST(PacketHistoryProperty, TextMadeWhenAskedIsTheTextMadeAtEveryChange) {
    std::mt19937 random(4242);
    EagerAndLazy histories;
    const auto both = [&](auto&& step) { histories.Both(step); };
    both([](PacketHistory& history) { history.Reset(DisplayFormat::HexAsciiWithBoundary, false); });
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 1000);
        if (action < 900) {
            // Mostly what a flood brings, now and then a large sent one.
            const std::size_t length = random() % 50 == 0 ? random() % 40000 : random() % 1500;
            const auto direction = random() % 4 == 0 ? Tx : Rx;
            const auto peerPort = static_cast<std::uint16_t>(random());
            const auto localPort = static_cast<std::int32_t>(random() % 70000);
            const std::string payload(length, static_cast<char>(random()));
            both([&](PacketHistory& history) {
                history.AddPacket(MakeRecord(payload, direction, peerPort, localPort));
            });
        } else if (action < 930) {
            const int format = static_cast<int>(random() % 5) - 1;
            both([&](PacketHistory& history) { history.OnDisplayFormatChange(format); });
        } else if (action < 950) {
            const bool checked = random() % 2 == 0;
            both([&](PacketHistory& history) { history.OnDisplayTransmitted(checked); });
        } else if (action < 955) {
            both([](PacketHistory& history) { history.ClearHistory(); });
        } else {
            ASSERT_NO_FATAL_FAILURE(histories.Look(step));
        }
        ASSERT_NO_FATAL_FAILURE(histories.ExpectAlike(step));
    }
    ASSERT_EQ(histories.lazy.text(), histories.eager.text());
    ExpectRingInvariants(histories.lazy);
}

TEST_F(PacketHistoryTest, NothingIsRenderedUntilAskedAndRecordsThatLeftTheRingStillShow) {
    history.Reset(DisplayFormat::PlainText, false);
    pane.takesText = false;
    for (int i = 1; i <= 25; ++i) {
        history.AddPacket(MakeRecord("<" + std::to_string(i) + ">"));
    }
    EXPECT_EQ(history.RecordCount(), 19);
    EXPECT_EQ(history.madeText(), "");
    std::string expected;
    for (int i = 1; i <= 25; ++i) {
        expected += "<" + std::to_string(i) + ">";
    }
    EXPECT_EQ(history.historyLength(), static_cast<std::int32_t>(expected.size()));
    pane.TakeText();
    EXPECT_EQ(pane.shownText, expected);
    EXPECT_EQ(history.madeText(), expected);
    // A rebuild before anyone looks again is never made.
    history.AddPacket(MakeRecord("<26>"));
    history.OnDisplayFormatChange(0);
    EXPECT_EQ(history.madeText(), "");
    EXPECT_EQ(history.text(), RingText(history));
}

TEST_F(PacketHistoryTest, RecordsWaitingToBeRenderedAreBoundedInNumber) {
    history.Reset(DisplayFormat::PlainText, false);
    pane.takesText = false;
    // Single bytes fit the room by the hundred thousand; their records are
    // not all kept until someone looks.
    const int count = static_cast<int>(PacketHistory::MostKeptRecords) + PacketHistory::SlotCount;
    for (int i = 0; i < count; ++i) {
        history.AddPacket(MakeRecord(std::string(1, static_cast<char>('a' + i % 26))));
    }
    EXPECT_FALSE(history.madeText().empty());
    std::string expected;
    for (int i = 0; i < count; ++i) {
        expected += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(history.text(), expected);
}

// 2026-12-17 05:23:03.123456 UTC
constexpr std::int64_t Morning = 1'797'484'983'123'456;

class PacketHistoryTimes : public PacketHistoryTest {
protected:
    void SetUp() override {
        history.Reset(DisplayFormat::PlainText, false, true);
        history.SetUtcOffset([](std::int64_t) { return TestUtcOffset; });
    }

    const Ipv4Endpoint device{{10, 0, 0, 7}, 5000};
};

// Each record shown has its time line before it: local time, the time since
// the record before, and for a datagram from where the last one was sent,
// how long after that send it came. Off again, the text is the renderings
// alone, as it always was.
TEST_F(PacketHistoryTimes, ShownTimesPutALineBeforeEachRecordAndNameWhatAnswersTheLastSend) {
    history.AddPacket(TimedRecord("hello", Rx, device, Morning));
    history.AddPacket(TimedRecord("ping", Tx, device, Morning + 1'000));
    history.AddPacket(TimedRecord("pong", Rx, device, Morning + 3'950));
    history.AddPacket(TimedRecord("other port", Rx, {{10, 0, 0, 7}, 5001}, Morning + 5'000));
    history.AddPacket(TimedRecord("other peer", Rx, {{10, 0, 0, 8}, 5000}, Morning + 6'000));
    history.AddPacket(TimedRecord("late", Rx, device, Morning + 1'000 + 12'000'000));
    EXPECT_EQ(history.text(),
              "07:23:03.123456\r\nhello"
              "07:23:03.124456  +1.000 ms\r\nping"
              "07:23:03.127406  +2.950 ms  reply after 2.950 ms\r\npong"
              "07:23:03.128456  +1.050 ms\r\nother port"
              "07:23:03.129456  +1.000 ms\r\nother peer"
              "07:23:15.124456  +11.995000 s\r\nlate");
    EXPECT_EQ(pane.shownText, history.text());

    pane.calls.clear();
    history.OnShowTimes(false);
    EXPECT_EQ(history.text(), "hellopingpongother portother peerlate");
    EXPECT_EQ(pane.calls, (Calls{"set", "scroll"}));
    history.OnShowTimes(true);
    EXPECT_EQ(history.text(), RingText(history));
}

// A sent record that is not shown shows no time line either, but a reply to
// it still says how long after it came.
TEST_F(PacketHistoryTimes, AHiddenSendShowsNoLineButItsReplyStillNamesIt) {
    history.Reset(DisplayFormat::PlainText, true, true);
    history.AddPacket(TimedRecord("ping", Tx, device, Morning));
    history.AddPacket(TimedRecord("pong", Rx, device, Morning + 2'500));
    EXPECT_EQ(history.text(), "07:23:03.125956  +2.500 ms  reply after 2.500 ms\r\npong");
    history.ClearHistory();
    // An emptied history starts afresh: no record before, no send.
    history.AddPacket(TimedRecord("pong", Rx, device, Morning + 4'000));
    EXPECT_EQ(history.text(), "07:23:03.127456\r\npong");
}

// A rule's answer (a sent record that names the request's time) says how
// long after the request it went, and the peer's next datagram, answering
// nothing of ours, has no reply time.
TEST_F(PacketHistoryTimes, ARulesAnswerSaysWhenAfterTheRequestAndThePeersNextDatagramIsNoReply) {
    history.AddPacket(TimedRecord("ping", Rx, device, Morning));
    const RecordStamp answered{Morning + 40, {}, Morning};
    history.AddPacket(std::make_unique<PacketRecord>(AsBytes("pong"), device, 1000, Tx, answered));
    history.AddPacket(TimedRecord("ping", Rx, device, Morning + 200'964));
    EXPECT_EQ(history.text(),
              "07:23:03.123456\r\nping"
              "07:23:03.123496  +0.040 ms  answered after 0.040 ms\r\npong"
              "07:23:03.324420  +200.924 ms\r\nping");
}

// The room and the rebuilds count the time lines as any other text: 1000-byte
// records with a 28-character line each reach the room at the 195th record,
// not the 200th, and the rebuild keeps the newest with their lines.
TEST_F(PacketHistoryTimes, TimeLinesCountTowardsTheRoomAndTheRebuild) {
    const std::string payload(1000, 'p');
    for (int i = 0; i < 194; ++i) {
        history.AddPacket(TimedRecord(payload, Rx, device, Morning + i * 1'000));
    }
    // The first line has no time since: 17 characters; the others 28.
    EXPECT_EQ(history.historyLength(), 1017 + 193 * 1028);
    pane.calls.clear();
    history.AddPacket(TimedRecord(payload, Rx, device, Morning + 194 * 1'000));
    EXPECT_EQ(pane.calls, (Calls{"set", "scroll"}));
    EXPECT_EQ(history.historyLength(), 19 * 1028);
    EXPECT_EQ(history.text(), RingText(history));
    ExpectRingInvariants(history);

    // A record larger than the room alone is cut to it, its line first.
    history.Reset(DisplayFormat::HexAscii, false, true);
    history.AddPacket(TimedRecord(std::string(60000, 'w'), Tx, device, Morning));
    EXPECT_EQ(history.historyLength(), PacketHistory::TextRoom - 1);
    EXPECT_EQ(history.text().substr(0, 17 + 15), "07:23:03.123456\r\n77 77 77 77 77 ");
    ExpectRingInvariants(history);
}

// Times switched on and off among additions, format changes, hidden sends
// and clears, in a history whose pane takes the text at every change and in
// one whose pane looks now and then: both show the same, and every rebuild
// shows the newest records that fit the room, each with its line.
TEST(PacketHistoryProperty, TimeLinesKeepTheTextMadeWhenAskedAndTheRebuildRule) {
    std::mt19937 random(2112);
    EagerAndLazy histories;
    const auto both = [&](auto&& step) { histories.Both(step); };
    const PacketHistory& eager = histories.eager;
    both([](PacketHistory& history) {
        history.Reset(DisplayFormat::HexAsciiWithBoundary, false, true);
        history.SetUtcOffset([](std::int64_t) { return TestUtcOffset; });
    });
    std::int64_t time = Morning;
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 1000);
        if (action < 900) {
            const std::size_t length = random() % 50 == 0 ? random() % 40000 : random() % 1500;
            const auto direction = random() % 3 == 0 ? Tx : Rx;
            const Ipv4Endpoint peer{{10, 0, 0, static_cast<std::uint8_t>(7 + random() % 2)},
                                    static_cast<std::uint16_t>(5000 + random() % 2)};
            time += random() % 20 == 0 ? static_cast<std::int64_t>(random() % 20'000'000) : random() % 5'000;
            const std::string payload(length, static_cast<char>(random()));
            both([&](PacketHistory& history) { history.AddPacket(TimedRecord(payload, direction, peer, time)); });
        } else if (action < 940) {
            const bool on = random() % 2 == 0;
            both([&](PacketHistory& history) { history.OnShowTimes(on); });
            ASSERT_EQ(eager.text(), ExpectedRebuildText(eager)) << step;
        } else if (action < 960) {
            const int format = static_cast<int>(random() % 5) - 1;
            both([&](PacketHistory& history) { history.OnDisplayFormatChange(format); });
            ASSERT_EQ(eager.text(), ExpectedRebuildText(eager)) << step;
        } else if (action < 975) {
            const bool checked = random() % 2 == 0;
            both([&](PacketHistory& history) { history.OnDisplayTransmitted(checked); });
        } else if (action < 978) {
            both([](PacketHistory& history) { history.ClearHistory(); });
        } else {
            ASSERT_NO_FATAL_FAILURE(histories.Look(step));
        }
        ASSERT_NO_FATAL_FAILURE(histories.ExpectAlike(step));
    }
    ASSERT_EQ(histories.lazy.text(), eager.text());
}

}  // namespace
