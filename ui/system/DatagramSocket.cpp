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

void DatagramSocket::OnGathered() {
    AcknowledgeWake();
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
    } else {
        TakeFromRing(true);
    }
    return !stopped_ && DatagramsWaiting();
}

void DatagramSocket::StopReading() {
    stopped_ = true;
    notifier_.setEnabled(false);
    if (reader_) {
        reader_->Stop();
        // What the thread read before it stopped is still handed on.
        if (!ring_->Empty() && !taking_) {
            takeTimer_.start(0);
        }
    }
}

void DatagramSocket::Close() {
    stopped_ = true;
    closed_ = true;
    notifier_.setEnabled(false);
    if (reader_) {
        reader_->Finish();
        TakeFromRing(true);
        takeTimer_.stop();
    }
}
