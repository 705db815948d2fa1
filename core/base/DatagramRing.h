#pragma once

#include "core/base/Datagram.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

// Received datagrams on their way from the thread that reads them from the
// system to the thread that shows them: each datagram whole, with what the
// system told of it, in one byte arena allocated once; between them, in
// their order, what reply rules did about them (RuleReply). One thread writes and
// one other takes; neither ever waits for the other. A datagram that finds no
// room is counted as lost, and the writer reads on.
// The padding the analyzer counts is the point: each thread's positions sit on
// a cache line of their own (see the members).
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
class DatagramRing {
public:
    // Every entry starts at a multiple of this, its head first.
    static constexpr std::size_t EntryAlignment = 8;
    // The arena bytes one received datagram of length bytes takes.
    static constexpr std::size_t EntrySize(std::size_t length) {
        return HeadSize + (length + EntryAlignment - 1) / EntryAlignment * EntryAlignment;
    }
    // The arena bytes a datagram takes, with what a rule did when it carries
    // that.
    static std::size_t EntrySize(const Datagram& datagram);

    // The arena is arenaBytes rounded down to a multiple of EntryAlignment;
    // its pages are taken from the system only as entries first reach them.
    explicit DatagramRing(std::size_t arenaBytes);

    DatagramRing(const DatagramRing&) = delete;
    DatagramRing& operator=(const DatagramRing&) = delete;

    // The writing thread's side. Write copies one datagram in behind those
    // written before, or counts it as lost when there is no room for it and
    // for an entry of roomBehind bytes after it; the taker sees it once
    // Publish has run. Publish says whether to wake the taker: it asked to be
    // woken (WaitForWake), or the ring has just passed half full.
    bool Write(const Datagram& datagram, std::size_t roomBehind = 0);
    bool Publish();
    // Whether an entry of entryBytes would fit now; Write of one that does
    // never fails.
    bool Fits(std::size_t entryBytes);
    // While the ring holds nothing, and something was written since the
    // last time: hands the arena (its first byte and its size) to giveBack,
    // which may return its pages to the system, and says so. A flood walks
    // the writes through the whole arena, and every page it touched would
    // otherwise stay the program's for good.
    template <class GiveBack>
    bool GiveBackWhenEmpty(GiveBack&& giveBack);
    // Whether anything was written since the arena was last given back.
    bool writtenSinceGiveBack() const { return written_ != givenBackAt_; }

    // The taking thread's side. Hands at most most published datagrams,
    // oldest first, to take (called with a const Datagram&, whose bytes stay
    // valid until it returns) and frees each one's room as soon as take
    // returns. Returns how many it handed on.
    template <class Take>
    std::size_t TakeUpTo(std::size_t most, Take&& take);
    // The taker found the ring empty and means to take again only when woken.
    // False when a datagram was published meanwhile: the taker is then not
    // woken for it and takes on.
    bool WaitForWake();

    // Either side.
    bool Empty() const;
    bool HalfFull() const;
    std::size_t usedBytes() const;
    std::size_t arenaBytes() const { return arenaBytes_; }
    // Datagrams that found no room, since the ring was made.
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    // What an entry holds besides the datagram's bytes, which follow it.
    struct Head {
        std::uint32_t length;
        std::uint32_t queueDrops;
        std::int64_t timeMicroseconds;
        std::int32_t interfaceIndex;
        std::uint16_t senderPort;
        // Which of the optional parts the system told (Known* bits).
        std::uint8_t known;
        std::uint8_t unused;
        Ipv4Address senderAddress;
        Ipv4Address localAddress;
    };
    static_assert(std::is_trivially_copyable_v<Head>);
    static constexpr std::size_t HeadSize = sizeof(Head);
    static_assert(HeadSize % EntryAlignment == 0);
    static constexpr std::uint8_t KnownLocalAddress = 1;
    static constexpr std::uint8_t KnownQueueDrops = 2;
    static constexpr std::uint8_t KnownTime = 4;
    // A RuleHead follows the head, and the rule's name the bytes.
    static constexpr std::uint8_t KnownReply = 8;
    // A head with this length marks the rest of the arena as unused: the
    // entry after it did not fit there and starts at the arena's beginning.
    static constexpr std::uint32_t PaddingLength = 0xFFFFFFFF;

    // What a rule did, for an entry that tells it.
    struct RuleHead {
        std::uint64_t request;
        std::int64_t requestTimeMicroseconds;
        std::uint32_t session;
        std::uint32_t count;
        std::int32_t error;
        std::uint16_t ruleLength;
        std::uint8_t outcome;
        std::uint8_t unused;
    };
    static_assert(std::is_trivially_copyable_v<RuleHead>);
    static constexpr std::size_t RuleHeadSize = sizeof(RuleHead);
    static_assert(RuleHeadSize % EntryAlignment == 0);

    static constexpr std::size_t Aligned(std::size_t bytes) {
        return (bytes + EntryAlignment - 1) / EntryAlignment * EntryAlignment;
    }
    // The entry at entry, whose head is given: the datagram and the bytes it
    // takes.
    static Datagram DatagramOf(const Head& head, const std::uint8_t* entry, std::size_t& entryBytes);
    bool HasRoom(std::size_t bytes);
    // The bytes an entry of entryBytes takes at the write position, with the
    // end of the arena it leaves unused when it does not fit before it.
    std::size_t SkipFor(std::size_t entryBytes) const;

    const std::size_t arenaBytes_;
    const std::unique_ptr<std::uint8_t[]> arena_;
    // Byte positions counted from the start, never wrapping: the arena offset
    // is the position modulo its size. Each on a cache line of its own, so
    // that the two threads do not take the line from each other.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    alignas(64) std::atomic<std::uint64_t> taken_{0};
    // A new ring's taker waits to be woken for the first datagram.
    alignas(64) std::atomic<bool> wakeWanted_{true};
    std::atomic<std::uint64_t> lost_{0};
    // The writer's own: what it wrote, published or not, and the taker's
    // position as it last looked.
    alignas(64) std::uint64_t written_ = 0;
    std::uint64_t takenSeen_ = 0;
    // Where the writes stood when the arena was last given back.
    std::uint64_t givenBackAt_ = 0;
};

template <class GiveBack>
bool DatagramRing::GiveBackWhenEmpty(GiveBack&& giveBack) {
    if (written_ == givenBackAt_) {
        return false;
    }
    // The taker is done with every byte before the position it stores.
    takenSeen_ = taken_.load(std::memory_order_acquire);
    if (takenSeen_ != written_) {
        return false;
    }
    giveBack(arena_.get(), arenaBytes_);
    givenBackAt_ = written_;
    return true;
}

template <class Take>
std::size_t DatagramRing::TakeUpTo(std::size_t most, Take&& take) {
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    std::uint64_t position = taken_.load(std::memory_order_relaxed);
    std::size_t handed = 0;
    while (position != published && handed < most) {
        const std::size_t offset = static_cast<std::size_t>(position % arenaBytes_);
        const std::size_t left = arenaBytes_ - offset;
        Head head;
        if (left >= HeadSize) {
            std::memcpy(&head, arena_.get() + offset, HeadSize);
        }
        if (left < HeadSize || head.length == PaddingLength) {
            position += left;
            continue;
        }
        std::size_t entryBytes = 0;
        take(DatagramOf(head, arena_.get() + offset, entryBytes));
        position += entryBytes;
        taken_.store(position, std::memory_order_release);
        ++handed;
    }
    // Padding passed at the end frees its room too.
    taken_.store(position, std::memory_order_release);
    return handed;
}
