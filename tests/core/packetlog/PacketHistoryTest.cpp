#include "core/packetlog/PacketHistory.h"

#include "core/packetlog/RecordingPane.h"

#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Calls = std::vector<std::string>;

std::unique_ptr<PacketRecord> MakeRecord(const std::string& payload, Direction direction = Rx,
                                         std::uint16_t peerPort = 5000, std::int32_t localPort = 1000) {
    return std::make_unique<PacketRecord>(AsBytes(payload), Ipv4Endpoint{{10, 0, 0, 7}, peerPort}, localPort,
                                          direction);
}

// Renders the ring's records the way a full rebuild shows them.
std::string RingText(const PacketHistory& history) {
    std::string text;
    for (int index = history.oldestIndex(); index != history.writeIndex(); index = (index + 1) % 20) {
        const PacketRecord* record = history.slot(index);
        std::string rendering(
            static_cast<std::size_t>(record->RenderedSize(history.displayFormat(), history.hideTransmitted())), '\0');
        record->Render(rendering.data(), history.displayFormat(), history.hideTransmitted());
        text += rendering;
    }
    return text;
}

// What a rebuild must show: the newest records whose renderings fit the room
// together, oldest first; the newest alone is cut to the room.
std::string ExpectedRebuildText(const PacketHistory& history) {
    std::vector<std::string> kept;
    std::size_t total = 0;
    for (int back = 1; back <= history.RecordCount(); ++back) {
        const PacketRecord* record = history.slot((history.writeIndex() + 20 - back) % 20);
        std::string rendering(
            static_cast<std::size_t>(record->RenderedSize(history.displayFormat(), history.hideTransmitted())), '\0');
        record->Render(rendering.data(), history.displayFormat(), history.hideTransmitted());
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

// The same records into a history whose pane takes the text at every change
// and into one whose pane looks only now and then: whenever the second looks
// it sees what the first shows, though it made only what was still in the
// text when it looked.
TEST(PacketHistoryProperty, TextMadeWhenAskedIsTheTextMadeAtEveryChange) {
    std::mt19937 random(4242);
    RecordingPane eagerPane;
    PacketHistory eager(&eagerPane);
    RecordingPane lazyPane;
    lazyPane.takesText = false;
    PacketHistory lazy(&lazyPane);
    const auto both = [&](auto&& step) {
        step(eager);
        step(lazy);
    };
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
            lazyPane.TakeText();
            ASSERT_EQ(lazyPane.shownText, eagerPane.shownText) << step;
        }
        ASSERT_EQ(lazy.historyLength(), eager.historyLength()) << step;
        ASSERT_EQ(lazy.RecordCount(), eager.RecordCount()) << step;
        ASSERT_LE(lazy.madeText().size(), static_cast<std::size_t>(lazy.historyLength())) << step;
        ASSERT_EQ(lazy.madeText(), std::string_view(eagerPane.shownText).substr(0, lazy.madeText().size())) << step;
        ExpectRingInvariants(eager);
    }
    ASSERT_EQ(lazy.text(), eager.text());
    ExpectRingInvariants(lazy);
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

}  // namespace
