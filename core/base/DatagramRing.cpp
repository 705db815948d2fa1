/*
 * Carries datagrams from one writing thread to one taking thread through a byte arena, without
 * locks. Write copies entries in behind the writer's own position, Publish makes them visible in
 * one step, and the taker reads up to the published position, rebuilds each datagram from its
 * entry and then frees the room. Positions only grow; their remainder by the arena size is the
 * offset. The wake flag ties Publish to WaitForWake, so the taker can sleep on an empty ring.
 */
#include "core/base/DatagramRing.h"

DatagramRing::DatagramRing(std::size_t arenaBytes)
    : arenaBytes_(arenaBytes / EntryAlignment * EntryAlignment),
      arena_(std::make_unique_for_overwrite<std::uint8_t[]>(arenaBytes_)) {}

// A 10-byte datagram takes 32 + 16 = 48 bytes; with a reply whose rule name has 5 it takes 32 + 32
// + 16 = 80. DatagramOf must arrive at the same size, or the taker would lose its place.
std::size_t DatagramRing::EntrySize(const Datagram& datagram) {
    if (!datagram.reply) {
        return EntrySize(datagram.bytes.size());
    }
    return HeadSize + RuleHeadSize + Aligned(datagram.bytes.size() + datagram.reply->rule.size());
}

bool DatagramRing::HasRoom(std::size_t bytes) {
    // An old takenSeen_ can only make the ring look fuller than it is, so the shared position is
    // loaded only when the old one leaves too little room.
    if (written_ - takenSeen_ + bytes <= arenaBytes_) {
        return true;
    }
    // The room the taker freed becomes the writer's only through this load.
    takenSeen_ = taken_.load(std::memory_order_acquire);
    return written_ - takenSeen_ + bytes <= arenaBytes_;
}

std::size_t DatagramRing::SkipFor(std::size_t entryBytes) const {
    const std::size_t offset = arenaBytes_ == 0 ? 0 : static_cast<std::size_t>(written_ % arenaBytes_);
    // With 1024 bytes and the position at offset 1000, a 48-byte entry finds 24 left and skips
    // them; an entry that ends exactly at the arena's end skips nothing.
    return arenaBytes_ - offset < entryBytes ? arenaBytes_ - offset : 0;
}

bool DatagramRing::Fits(std::size_t entryBytes) {
    return HasRoom(SkipFor(entryBytes) + entryBytes);
}

bool DatagramRing::Write(const Datagram& datagram, std::size_t roomBehind) {
    const std::size_t size = EntrySize(datagram);
    std::size_t offset = arenaBytes_ == 0 ? 0 : static_cast<std::size_t>(written_ % arenaBytes_);
    // An entry never wraps: when it does not fit before the arena's end, that
    // end stays unused and the entry starts at the beginning.
    const std::size_t skip = SkipFor(size);
    // The entry behind may need to skip the arena's end as well.
    const std::size_t behind = roomBehind == 0 ? 0 : 2 * roomBehind;
    // The largest 32-bit length is kept for padding, and the rule name's length has to fit 16
    // bits.
    const bool tooLong = datagram.bytes.size() >= PaddingLength ||
                         (datagram.reply && datagram.reply->rule.size() > UINT16_MAX);
    if (tooLong || !HasRoom(skip + size + behind)) {
        // A plain load and store is enough because the writer alone changes this count.
        lost_.store(lost_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
    }
    // An end too short for a head gets no mark: the taker passes it by its size alone.
    if (skip >= HeadSize) {
        Head padding{};
        padding.length = PaddingLength;
        std::memcpy(arena_.get() + offset, &padding, HeadSize);
    }
    if (skip > 0) {
        written_ += skip;
        offset = 0;
    }
    Head head{};
    head.length = static_cast<std::uint32_t>(datagram.bytes.size());
    head.senderAddress = datagram.sender.address;
    head.senderPort = datagram.sender.port;
    head.interfaceIndex = datagram.interfaceIndex;
    if (datagram.localAddress) {
        head.known |= KnownLocalAddress;
        head.localAddress = *datagram.localAddress;
    }
    if (datagram.queueDrops) {
        head.known |= KnownQueueDrops;
        head.queueDrops = *datagram.queueDrops;
    }
    if (datagram.timeMicroseconds) {
        head.known |= KnownTime;
        head.timeMicroseconds = *datagram.timeMicroseconds;
    }
    std::uint8_t* entry = arena_.get() + offset;
    std::uint8_t* bytes = entry + HeadSize;
    if (datagram.reply) {
        head.known |= KnownReply;
        const RuleReply& reply = *datagram.reply;
        // The values follow RuleHead's field order, which differs from RuleReply's.
        const RuleHead rule{reply.request,
                            reply.requestTimeMicroseconds,
                            reply.session,
                            reply.count,
                            reply.error,
                            static_cast<std::uint16_t>(reply.rule.size()),
                            static_cast<std::uint8_t>(reply.outcome),
                            0};
        std::memcpy(bytes, &rule, RuleHeadSize);
        bytes += RuleHeadSize;
        if (!reply.rule.empty()) {
            std::memcpy(bytes + datagram.bytes.size(), reply.rule.data(), reply.rule.size());
        }
    }
    std::memcpy(entry, &head, HeadSize);
    if (!datagram.bytes.empty()) {
        std::memcpy(bytes, datagram.bytes.data(), datagram.bytes.size());
    }
    // The size is a multiple of 8, so the next entry starts aligned. Nothing is visible to the
    // taker yet.
    written_ += size;
    return true;
}

bool DatagramRing::Publish() {
    const std::uint64_t before = published_.load(std::memory_order_relaxed);
    if (written_ == before) {
        return false;
    }
    // Sequentially consistent, with the loads after it: either this side sees
    // the taker's wish to be woken, or the taker sees what was published
    // (WaitForWake), so that no datagram waits unseen.
    published_.store(written_, std::memory_order_seq_cst);
    const std::uint64_t taken = taken_.load(std::memory_order_seq_cst);
    const std::uint64_t half = arenaBytes_ / 2;
    // True only for the publish that crosses the half: with a half of 512, going from 480 to 528
    // used bytes wakes, going on from 528 does not. If the taker is already past before, the
    // unsigned difference wraps to a huge number and the test fails.
    bool wake = before - taken < half && written_ - taken >= half;
    // The cheap load comes first; the exchange then clears the wish, so that one wish brings one
    // wake.
    if (wakeWanted_.load(std::memory_order_seq_cst) && wakeWanted_.exchange(false, std::memory_order_seq_cst)) {
        wake = true;
    }
    return wake;
}

bool DatagramRing::WaitForWake() {
    // The wish must be stored before the positions are compared: the other way round, a publish in
    // between would see no wish and the taker would sleep on.
    wakeWanted_.store(true, std::memory_order_seq_cst);
    if (published_.load(std::memory_order_seq_cst) == taken_.load(std::memory_order_relaxed)) {
        return true;
    }
    wakeWanted_.store(false, std::memory_order_seq_cst);
    return false;
}

bool DatagramRing::Empty() const {
    return published_.load(std::memory_order_acquire) == taken_.load(std::memory_order_acquire);
}

std::size_t DatagramRing::usedBytes() const {
    // The taken position is loaded first, so the published one read after it cannot be behind it
    // and the subtraction cannot wrap.
    const std::uint64_t taken = taken_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(published_.load(std::memory_order_acquire) - taken);
}

bool DatagramRing::HalfFull() const {
    return usedBytes() >= arenaBytes_ / 2;
}

// The result's bytes and rule name point into the arena, so they must be used before the taker's
// position moves past the entry.
Datagram DatagramRing::DatagramOf(const Head& head, const std::uint8_t* entry, std::size_t& entryBytes) {
    Datagram datagram;
    const std::uint8_t* bytes = entry + HeadSize;
    std::size_t nameLength = 0;
    if ((head.known & KnownReply) != 0) {
        RuleHead rule;
        std::memcpy(&rule, bytes, RuleHeadSize);
        bytes += RuleHeadSize;
        nameLength = rule.ruleLength;
        datagram.reply = RuleReply{static_cast<RuleReply::Outcome>(rule.outcome),
                                   {reinterpret_cast<const char*>(bytes + head.length), nameLength},
                                   rule.session,
                                   rule.count,
                                   rule.error,
                                   rule.requestTimeMicroseconds,
                                   rule.request};
        entryBytes = HeadSize + RuleHeadSize + Aligned(head.length + nameLength);
    } else {
        entryBytes = EntrySize(head.length);
    }
    datagram.bytes = {bytes, head.length};
    datagram.sender = {head.senderAddress, head.senderPort};
    datagram.interfaceIndex = head.interfaceIndex;
    if ((head.known & KnownLocalAddress) != 0) {
        datagram.localAddress = head.localAddress;
    }
    if ((head.known & KnownQueueDrops) != 0) {
        datagram.queueDrops = head.queueDrops;
    }
    if ((head.known & KnownTime) != 0) {
        datagram.timeMicroseconds = head.timeMicroseconds;
    }
    return datagram;
}
