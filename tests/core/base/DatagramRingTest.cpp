#include "core/base/DatagramRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A datagram kept beyond the call that took it.
struct Kept {
    Bytes bytes;
    Ipv4Endpoint sender;
    std::optional<Ipv4Address> localAddress;
    int interfaceIndex;
    std::optional<std::uint32_t> queueDrops;
    std::optional<std::int64_t> timeMicroseconds;

    bool operator==(const Kept&) const = default;
};

Kept Keep(const Datagram& datagram) {
    return {Bytes(datagram.bytes.begin(), datagram.bytes.end()),
            datagram.sender,
            datagram.localAddress,
            datagram.interfaceIndex,
            datagram.queueDrops,
            datagram.timeMicroseconds};
}

Datagram View(const Kept& kept) {
    return {kept.bytes, kept.sender, kept.localAddress, kept.interfaceIndex, kept.queueDrops, kept.timeMicroseconds};
}

// A datagram whose bytes carry its number, so that order and loss show.
Bytes Numbered(std::uint32_t number, std::size_t length) {
    Bytes bytes(std::max<std::size_t>(length, sizeof number), static_cast<std::uint8_t>(number));
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

std::uint32_t NumberOf(std::span<const std::uint8_t> bytes) {
    std::uint32_t number = 0;
    std::memcpy(&number, bytes.data(), sizeof number);
    return number;
}

std::vector<Kept> TakeAll(DatagramRing& ring) {
    std::vector<Kept> taken;
    ring.TakeUpTo(SIZE_MAX, [&](const Datagram& datagram) { taken.push_back(Keep(datagram)); });
    return taken;
}

TEST(DatagramRing, KeepsEveryDatagramWholeWithWhatTheSystemToldInOrder) {
    const Kept cases[] = {
        {{}, {{127, 0, 0, 1}, 5000}, std::nullopt, 0, std::nullopt, std::nullopt},
        {{1}, {{10, 0, 0, 7}, 1}, Ipv4Address{10, 0, 0, 1}, 3, 0u, 1'700'000'000'000'000},
        {Bytes(7, 0xA5), {{192, 168, 1, 5}, 65535}, Ipv4Address::Any(), 1, 4'294'967'295u, std::nullopt},
        {Bytes(8, 0x00), {{255, 255, 255, 255}, 0}, std::nullopt, -1, std::nullopt, -1},
        {Bytes(9, 0xFF), {{1, 2, 3, 4}, 24817}, Ipv4Address{127, 0, 0, 3}, 0, 17u, 0},
        {Bytes(65507, 0x5A), {{8, 8, 4, 4}, 53}, Ipv4Address{8, 8, 8, 8}, 2, 1u, 42},
    };
    DatagramRing ring(1 << 20);
    for (const Kept& datagram : cases) {
        ASSERT_TRUE(ring.Write(View(datagram)));
    }
    // Nothing shows before it is published.
    EXPECT_TRUE(ring.Empty());
    EXPECT_TRUE(TakeAll(ring).empty());
    ring.Publish();
    EXPECT_FALSE(ring.Empty());
    EXPECT_EQ(TakeAll(ring), std::vector<Kept>(std::begin(cases), std::end(cases)));
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.usedBytes(), 0u);
    EXPECT_EQ(ring.lost(), 0u);
}

// What a system may leave in pages given back: here bytes that read as a
// padding head's length everywhere.
void Scribble(std::uint8_t* bytes, std::size_t size) {
    std::memset(bytes, 0xFF, size);
}

TEST(DatagramRing, WrapsAroundItsArenaAtEveryOffset) {
    // Lengths and an arena that leave every kind of remainder before the
    // arena's end: room for a padding head, or too little for one. Three
    // entries always fit, also behind the unused end. Emptied, the arena is
    // given back every other round: the ring needs nothing of what it held.
    for (const std::size_t length : {0u, 1u, 13u, 100u, 150u, 200u}) {
        SCOPED_TRACE(length);
        DatagramRing ring(4 * DatagramRing::EntrySize(length + 4) + 24);
        std::uint32_t next = 0;
        std::uint32_t expected = 0;
        for (int round = 0; round < 200; ++round) {
            // One to three in, all out: the entries' places move along.
            for (int count = 0; count <= round % 3; ++count) {
                const Bytes bytes = Numbered(next, length + static_cast<std::size_t>(round % 5));
                ASSERT_TRUE(ring.Write({bytes, {{127, 0, 0, 1}, 9}, {}, 0, {}, {}})) << round;
                ++next;
            }
            ring.Publish();
            ring.TakeUpTo(SIZE_MAX, [&](const Datagram& datagram) {
                EXPECT_EQ(NumberOf(datagram.bytes), expected);
                EXPECT_EQ(datagram.bytes.size(), std::max<std::size_t>(length + round % 5, 4));
                ++expected;
            });
            if (round % 2 == 0) {
                ASSERT_TRUE(ring.GiveBackWhenEmpty(Scribble));
            }
        }
        EXPECT_EQ(expected, next);
        EXPECT_EQ(ring.lost(), 0u);
    }
}

TEST(DatagramRing, AFullRingCountsWhatItCouldNotKeepAndTakesAgainOnceEmptied) {
    DatagramRing ring(4 * DatagramRing::EntrySize(64));
    std::uint32_t kept = 0;
    for (std::uint32_t number = 0; number < 10; ++number) {
        kept += ring.Write({Numbered(number, 64), {}, {}, 0, {}, {}}) ? 1 : 0;
    }
    EXPECT_EQ(kept, 4u);
    EXPECT_EQ(ring.lost(), 6u);
    // A datagram larger than the whole arena never fits.
    EXPECT_FALSE(ring.Write({Bytes(ring.arenaBytes()), {}, {}, 0, {}, {}}));
    EXPECT_EQ(ring.lost(), 7u);
    ring.Publish();
    std::vector<std::uint32_t> numbers;
    for (const Kept& datagram : TakeAll(ring)) {
        numbers.push_back(NumberOf(datagram.bytes));
    }
    // The first four, those that came while there was room.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(ring.Write({Numbered(10, 64), {}, {}, 0, {}, {}}));
    EXPECT_EQ(ring.lost(), 7u);
}

TEST(DatagramRing, GivesItsArenaBackOnlyWhenEmptyAndOnceForEachUse) {
    DatagramRing ring(4 * DatagramRing::EntrySize(64));
    std::vector<std::size_t> given;
    const auto giveBack = [&](std::uint8_t* bytes, std::size_t size) {
        Scribble(bytes, size);
        given.push_back(size);
    };
    // Nothing was ever written.
    EXPECT_FALSE(ring.GiveBackWhenEmpty(giveBack));
    // Written, published or not, and not taken yet.
    ASSERT_TRUE(ring.Write({Numbered(1, 64), {}, {}, 0, {}, {}}));
    EXPECT_FALSE(ring.GiveBackWhenEmpty(giveBack));
    ring.Publish();
    EXPECT_FALSE(ring.GiveBackWhenEmpty(giveBack));
    EXPECT_EQ(TakeAll(ring).size(), 1u);
    EXPECT_TRUE(ring.GiveBackWhenEmpty(giveBack));
    EXPECT_EQ(given, std::vector<std::size_t>{ring.arenaBytes()});
    // Nothing written since: nothing to give back again.
    EXPECT_FALSE(ring.GiveBackWhenEmpty(giveBack));
    ASSERT_TRUE(ring.Write({Numbered(2, 64), {}, {}, 0, {}, {}}));
    ring.Publish();
    const std::vector<Kept> taken = TakeAll(ring);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].bytes, Numbered(2, 64));
    EXPECT_TRUE(ring.GiveBackWhenEmpty(giveBack));
    EXPECT_EQ(given.size(), 2u);
}

TEST(DatagramRing, WakesTheTakerWhenItAskedAndWhenPassingHalfFull) {
    const std::size_t entry = DatagramRing::EntrySize(8);
    DatagramRing ring(8 * entry);
    const auto bytes = Numbered(0, 8);
    const Datagram small{bytes, {}, {}, 0, {}, {}};
    // A new ring's taker is woken for the first datagram; then not until it
    // asks again, below half.
    ring.Write(small);
    EXPECT_TRUE(ring.Publish());
    ring.Write(small);
    EXPECT_FALSE(ring.Publish());
    // Passing half full wakes once.
    ring.Write(small);
    EXPECT_FALSE(ring.Publish());
    ring.Write(small);
    EXPECT_TRUE(ring.Publish());
    EXPECT_TRUE(ring.HalfFull());
    ring.Write(small);
    EXPECT_FALSE(ring.Publish());
    // Nothing new published wakes no one.
    EXPECT_FALSE(ring.Publish());

    EXPECT_EQ(TakeAll(ring).size(), 5u);
    EXPECT_TRUE(ring.WaitForWake());
    ring.Write(small);
    EXPECT_TRUE(ring.Publish());
    // Once woken, it asks again before it is woken again.
    ring.Write(small);
    EXPECT_FALSE(ring.Publish());
    // Something arrived: the taker takes on instead of waiting.
    EXPECT_FALSE(ring.WaitForWake());
    ring.Write(small);
    EXPECT_FALSE(ring.Publish());
}

// One thread writes numbered datagrams of changing lengths as fast as it can,
// the other takes them, sleeping whenever the ring is empty until woken: every
// number arrives once, in order, or is counted lost; and once the writer has
// published its last datagram the taker, asleep or not, takes it without any
// further sign.
TEST(DatagramRing, TwoThreadsLoseNothingUncountedAndNeverMissAWake) {
    constexpr std::uint32_t Count = 200'000;
    DatagramRing ring(64 * 1024);
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    bool writerDone = false;
    std::uint32_t written = 0;
    bool drained = false;

    std::thread writer([&] {
        for (std::uint32_t number = 0; number < Count; ++number) {
            const Bytes bytes = Numbered(number, number % 1500);
            written += ring.Write({bytes, {{127, 0, 0, 1}, 7}, {}, 0, number, {}}) ? 1 : 0;
            if (number % 7 == 6 || number == Count - 1) {
                if (ring.Publish()) {
                    std::lock_guard lock(mutex);
                    wake = true;
                    woken.notify_one();
                }
            }
        }
        // A taker that missed the last wake would never take the rest.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ring.Empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        drained = ring.Empty();
        std::lock_guard lock(mutex);
        writerDone = true;
        woken.notify_one();
    });

    std::uint64_t taken = 0;
    std::int64_t previous = -1;
    bool inOrder = true;
    bool timedOut = false;
    for (;;) {
        taken += ring.TakeUpTo(SIZE_MAX, [&](const Datagram& datagram) {
            const std::uint32_t number = NumberOf(datagram.bytes);
            inOrder = inOrder && number > previous && datagram.queueDrops == number &&
                      datagram.bytes.size() == std::max<std::size_t>(number % 1500, 4);
            previous = number;
        });
        if (ring.WaitForWake()) {
            std::unique_lock lock(mutex);
            timedOut = !woken.wait_for(lock, std::chrono::seconds(20), [&] { return wake || writerDone; });
            wake = false;
            if (writerDone || timedOut) {
                break;
            }
        }
    }
    writer.join();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(drained) << ring.usedBytes() << " bytes left waiting";
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(written + ring.lost(), Count);
    EXPECT_EQ(taken + ring.lost(), Count);
}

}  // namespace
