#include "ui/system/ReceiveThread.h"

#include "ui/system/LocalTime.h"
#include "ui/system/SystemLogging.h"

#include <chrono>
#include <optional>

// What every system's reader thread does alike: turns of reads into the ring
// until it is told to end, the answers, and the ending. The reads, the
// waits, the sealing and the waking are the system's own (linux/ and
// windows/).

namespace {

// A finishing read of a socket that could not be sealed stops after this
// many datagrams, which is more than any receive queue holds: a flood would
// otherwise never let the queue run empty.
constexpr int MostFinishingReads = 65536;
// After an error the system did not explain as "nothing yet", the thread
// waits this long before it reads again, rather than spin.
constexpr auto ErrorPause = std::chrono::milliseconds(1);
constexpr std::int64_t NanosecondsPerMicrosecond = 1'000;

// An answerer's notes as it ends, kept for the socket to hand on after the
// thread: the ring may have no room left by then, and nothing takes from it
// while the thread finishes.
class EndingNotes final : public DatagramAnswerer::Thread {
public:
    EndingNotes(DatagramAnswerer::Thread& thread, std::vector<ReceiveThread::EndedReply>* kept)
        : thread_(thread), kept_(kept) {}

    std::int64_t NowNanoseconds() override { return thread_.NowNanoseconds(); }
    std::uint16_t localPort() const override { return thread_.localPort(); }
    SentDatagram Send(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to) override {
        return thread_.Send(bytes, to);
    }
    bool Fits(const Datagram&) override { return true; }
    void Note(const Datagram& note) override {
        if (kept_ != nullptr && note.reply) {
            kept_->push_back({std::string(note.reply->rule), *note.reply, note.sender});
        }
    }

private:
    DatagramAnswerer::Thread& thread_;
    // Nothing: nobody takes them.
    std::vector<ReceiveThread::EndedReply>* kept_;
};

}  // namespace

void ReceiveThread::Run() {
    int finishingReads = 0;
    int lastError = 0;
    std::optional<bool> sealed;
    Ending ending = Ending::No;
    for (;;) {
        ending = ending_.load(std::memory_order_acquire);
        if (ending == Ending::Stop) {
            break;
        }
        if (ending == Ending::StopReading) {
            Linger();
            ending = ending_.load(std::memory_order_acquire);
            break;
        }
        const bool finishing = ending == Ending::Finish;
        if (finishing && !sealed) {
            sealed = Seal();
            if (!*sealed) {
                finishBegan_ = CurrentTimeMicroseconds();
            }
        }
        const std::optional<std::int64_t> due = answerer_ ? answerer_->NextDue() : std::nullopt;
        int error = 0;
        const int read = ReadTurn(finishing, due, error);
        if (answerer_) {
            answerer_->SendDue(*this);
        }
        Publish();
        holding_.store(false, std::memory_order_release);
        if (read < 0) {
            if (error == 0) {
                // Read empty while finishing; else the wait ran out or was
                // woken, and the loop looks whether it is to end.
                if (finishing) {
                    break;
                }
                if (const std::int64_t now = NowNanoseconds(); now - quietSince_ >= GiveBackAfterIdleNs &&
                                                               !ring_.GiveBackWhenEmpty(&ReceiveThread::GiveBackPages)) {
                    quietSince_ = now;
                }
            } else {
                // Nobody waits on the thread's reads to say why one failed;
                // a failure that repeats is said once.
                if (error != lastError) {
                    qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                              ReadErrorText(error).c_str());
                }
                lastError = error;
                std::this_thread::sleep_for(ErrorPause);
            }
            continue;
        }
        lastError = 0;
        quietSince_ = NowNanoseconds();
        finishingReads += finishing ? read : 0;
        // A socket that still takes datagrams from anyone is read until the
        // first that arrived after the finish began (handed on too), or the
        // backstop.
        if (finishing && !sealed.value_or(false) && (pastFinish_ || finishingReads >= MostFinishingReads)) {
            break;
        }
    }
    if (answerer_) {
        // Answers still waiting are told only when the socket hands on what
        // it read; a socket that stops at once is going.
        EndingNotes notes(*this, ending == Ending::Stop ? nullptr : &ended_);
        answerer_->End(notes);
    }
    Publish();
    phase_.store(Phase::Ended, std::memory_order_release);
    phase_.notify_all();
    // The taker learns of the end, also when nothing more was written.
    wake_();
}

void ReceiveThread::Keep(const Datagram& datagram) {
    // Without the system's stamp (Windows) the finish reads until the queue
    // is empty, or the backstop.
    if (finishBegan_ && datagram.timeMicroseconds && *datagram.timeMicroseconds > *finishBegan_) {
        pastFinish_ = true;
    }
    if (!answerer_) {
        handedOn_ += ring_.Write(datagram) ? 1 : 0;
        return;
    }
    const std::size_t behind = answerer_->Prepare(datagram, ArrivedNanoseconds(datagram), *this);
    if (!ring_.Write(datagram, behind)) {
        answerer_->Forget();
        return;
    }
    answerer_->Answer(++handedOn_, *this);
}

void ReceiveThread::Linger() {
    phase_.store(Phase::Lingering, std::memory_order_release);
    phase_.notify_all();
    while (answerer_ && ending_.load(std::memory_order_acquire) == Ending::StopReading) {
        const std::optional<std::int64_t> due = answerer_->NextDue();
        if (!due) {
            break;
        }
        Rest(*due);
        answerer_->SendDue(*this);
        Publish();
    }
}

void ReceiveThread::Publish() {
    if (ring_.Publish()) {
        wake_();
    }
}

std::int64_t ReceiveThread::NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ReceiveThread::ArrivedNanoseconds(const Datagram& datagram) {
    const std::int64_t now = NowNanoseconds();
    if (!datagram.timeMicroseconds) {
        return now;
    }
    // The stamp is on the calendar's clock, which may be set; what counts is
    // how long ago it was.
    const std::int64_t age = (CurrentTimeMicroseconds() - *datagram.timeMicroseconds) * NanosecondsPerMicrosecond;
    return now - std::max<std::int64_t>(age, 0);
}

SentDatagram ReceiveThread::Send(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to) {
    return sender_.SendTo(bytes, to);
}

bool ReceiveThread::Fits(const Datagram& note) {
    return ring_.Fits(DatagramRing::EntrySize(note));
}

void ReceiveThread::Note(const Datagram& note) {
    ring_.Write(note);
}

void ReceiveThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ReceiveThread::Finish() {
    End(Ending::Finish);
}

void ReceiveThread::Stop() {
    End(Ending::Stop);
}

void ReceiveThread::StopReading() {
    if (!thread_.joinable()) {
        return;
    }
    Ending expected = Ending::No;
    if (ending_.compare_exchange_strong(expected, Ending::StopReading, std::memory_order_acq_rel)) {
        Interrupt();
    }
    phase_.wait(Phase::Reading, std::memory_order_acquire);
    if (ended()) {
        Join();
    }
}

void ReceiveThread::End(Ending ending) {
    if (!thread_.joinable()) {
        return;
    }
    ending_.store(ending, std::memory_order_release);
    Interrupt();
    Join();
}
