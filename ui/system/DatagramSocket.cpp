#include "ui/system/DatagramSocket.h"

#include "core/base/DatagramRing.h"
#include "ui/system/ReceiveThread.h"
#include "ui/system/SystemLogging.h"

#include <algorithm>

// What every system's socket does alike: reading on the event loop in
// batches, and taking what a reader thread gathered into the ring, on the
// event loop, in turns. The reads themselves are the system's own (linux/
// and windows/).

namespace {

// Datagrams taken from the ring between two looks at the clock.
constexpr std::size_t TakenBetweenLooks = 64;
// The share of a frame one turn of taking from the ring may last; the rest
// stays for the next turn, after the other events that wait.
constexpr qint64 TakingTurnMs = 8;

}  // namespace

int DatagramSocket::BatchSize() const {
    return std::clamp(options_.readsPerNotification, 1, LargestBatch);
}

void DatagramSocket::OnReadable() {
    const int batch = BatchSize();
    bool empty = false;
    for (int left = options_.readsPerNotification; left > 0 && !stopped_ && !empty;) {
        const int asked = std::min(left, batch);
        const int read = ReceiveBatch(asked);
        // A read that brings fewer than it could found the queue empty.
        empty = read < asked;
        left -= read;
    }
}

int DatagramSocket::ReceiveBatch(int limit) {
    int error = 0;
    const int read = ReadWaiting(limit, error);
    if (read < 0 && error != 0) {
        // Nobody waits on a read to say why it failed; the socket reads again
        // at its next notification.
        qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_}, ReadErrorText(error).c_str());
    }
    return std::max(read, 0);
}

std::uint64_t DatagramSocket::RingLosses() const {
    return ring_ ? ring_->lost() : 0;
}

std::optional<SocketError> DatagramSocket::Refusal(const SentDatagram& sent) {
    if (sent.error != 0) {
        return SocketError{sent.error, SystemErrorText(sent.error)};
    }
    lastSentTime_ = sent.timeMicroseconds;
    return std::nullopt;
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination) {
    return Refusal(sender_->SendTo(payload, destination));
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination, int interfaceIndex,
                                                  Ipv4Address interfaceAddress) {
    return Refusal(sender_->SendTo(payload, destination, interfaceIndex, interfaceAddress));
}

std::optional<std::uint32_t> DatagramSocket::QueueDrops() const {
    const auto drops = DropsCounted();
    // What the system turned away once the socket stopped taking datagrams
    // is no loss.
    if (drops && dropsWhenSealed_) {
        return std::min(*drops, *dropsWhenSealed_);
    }
    return drops;
}

void DatagramSocket::OnGathered() {
    AcknowledgeWake();
    if (reader_ && !readingEnded_ && reader_->ended()) {
        TakeLast();
        return;
    }
    // At once when the ring is half full or a frame has passed since the
    // last turn (a datagram on a quiet socket shows without delay), else
    // when the frame is over.
    const bool halfFull = ring_->HalfFull();
    const qint64 since = sinceTaken_.elapsed();
    if (prompt_ || halfFull || since >= FrameMs) {
        TakeFromRing(false);
    } else if (!takeTimer_.isActive()) {
        takeTimer_.start(static_cast<int>(FrameMs - since));
    }
}

void DatagramSocket::TakeFromRing(bool all) {
    // A handler that runs the event loop cannot take from the ring while an
    // outer turn holds a datagram of it.
    if (taking_) {
        return;
    }
    taking_ = true;
    takeTimer_.stop();
    sinceTaken_.restart();
    QElapsedTimer turn;
    turn.start();
    std::size_t taken = 0;
    bool more = true;
    while (more && (all || turn.elapsed() < TakingTurnMs)) {
        const std::size_t handed =
            ring_->TakeUpTo(TakenBetweenLooks, [this](const Datagram& datagram) { handler_(datagram); });
        taken += handed;
        more = handed == TakenBetweenLooks;
    }
    taking_ = false;
    if (!ring_->Empty()) {
        // What the turn left, or what came during it: after the events that
        // wait when the turn ran out or the ring is half full, else in a
        // frame.
        takeTimer_.start(more || prompt_ || ring_->HalfFull() ? 0 : FrameMs);
    } else if (taken > 0 && !stopped_ && !prompt_) {
        // Traffic goes on: look again in a frame, without being woken.
        takeTimer_.start(FrameMs);
    } else if (!stopped_ && !ring_->WaitForWake()) {
        takeTimer_.start(prompt_ ? 0 : FrameMs);
    }
}

bool DatagramSocket::TakeGathered() {
    if (closed_) {
        return false;
    }
    if (!ring_) {
        while (!stopped_ && ReceiveBatch(LargestBatch) == LargestBatch) {
        }
        return !stopped_ && DatagramsWaiting();
    }
    // Looked at in this order, before the ring is taken: a datagram the
    // system no longer holds was taken by a read that began before the look,
    // and that read's turn either still holds it or has published it.
    const bool waiting = !stopped_ && (DatagramsWaiting() || reader_->holding());
    TakeFromRing(true);
    return waiting;
}

void DatagramSocket::StopReading() {
    stopped_ = true;
    notifier_.setEnabled(false);
    if (!reader_) {
        return;
    }
    // The thread reads no more once this returns; what it read, and what it
    // still sends, is handed on as it comes.
    reader_->StopReading();
    if (reader_->ended()) {
        // Its last wake comes later, and finds nothing left.
        QTimer::singleShot(0, this, [this] {
            if (!readingEnded_) {
                TakeLast();
            }
        });
    } else if (!ring_->Empty() && !taking_) {
        takeTimer_.start(0);
    }
}

void DatagramSocket::TakeLast() {
    // Ended, the thread is joined at once; a handler that runs the event loop
    // may bring this here again.
    readingEnded_ = true;
    reader_->Join();
    dropsWhenSealed_ = reader_->dropsWhenSealed();
    TakeFromRing(true);
    takeTimer_.stop();
    for (ReceiveThread::EndedReply& ended : reader_->TakeEndedReplies()) {
        Datagram note;
        note.sender = ended.peer;
        note.reply = ended.reply;
        note.reply->rule = ended.rule;
        handler_(note);
    }
    emit readingEnded();
}

void DatagramSocket::Close() {
    stopped_ = true;
    closed_ = true;
    notifier_.setEnabled(false);
    if (reader_ && !readingEnded_) {
        reader_->Finish();
        TakeLast();
    }
}
