#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/payload/PayloadTemplate.h"
#include "core/savedlist/SavedList.h"
#include "ui/payload/ReplyMatcher.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

// Runs one entry of a saved list: a datagram, or a sequence of sends, waits
// and expects, a sequence sent by a step running in its place. It owns no
// socket: its owner gives it a function that sends, and hands it every
// datagram that arrives on the same socket while it runs. It reports each
// step as it starts (progressed) and ends (stepFinished), and then how the
// run ended (finished): every step done, an expect that timed out, a send
// that was refused, or stopped. Each of these, and the start of each pass of
// a looped run, is also a line of the run's log (logged), worded here alone,
// so that `run`'s standard error and the window's log pane say the same.
//
// A run goes through the entry a number of passes, or until stopped; the
// first pass that fails ends it. {seq} counts the run's own sends from 1,
// on through every pass. An expect looks first at what
// arrived since the send before it, then waits for the rest of its time; the
// reply it takes is not seen by a later expect. Times go by the stamps: a
// reply meets an expect when the system received it within its time of the
// send before the expect (of the run's start, when it sent nothing yet),
// however late the event loop takes it in; at the deadline the runner
// first has its owner hand on what the socket holds, and waits for what the
// system still holds for it, then judges. Steps
// follow each other through the event loop, so that a Stop() or a reply is
// seen between any two.
class SequenceRunner : public QObject {
    Q_OBJECT
public:
    // Replies kept for the next expect while nothing takes them: a flood
    // between two sends keeps its latest ones.
    static constexpr std::size_t MostKeptReplies = 1024;
    // How long past an expect's deadline the runner waits, at most, for the
    // datagrams that the system received but the socket has not read yet
    // (a reader thread that a busy machine does not run), before it judges
    // that none came in time.
    static constexpr std::int64_t MostWaitForTheSocketMs = 100;

    struct Outgoing {
        QByteArray bytes;
        // The step's or entry's destination, else that of the nearest
        // sequence around it that has one; nothing when the list gives
        // none and the owner's own applies.
        std::optional<HostAndPort> to;
    };
    // Sends one datagram: when it went out, in microseconds since the Unix
    // epoch as the socket times its sends, else why not, which ends the run.
    using Send = std::function<std::variant<std::int64_t, QString>(const Outgoing& outgoing)>;
    // Hands every datagram that the owner's socket has taken in and not yet
    // handed on to Receive, before it returns; gives whether the system
    // still holds datagrams for the socket that it has not read yet.
    using TakeArrived = std::function<bool()>;

    struct Progress {
        QString entry;
        // "4", or "2.3" for the third step of a sequence that step 2 sends.
        QString step;
        // The top-level step, from 1, of stepCount.
        int stepNumber = 0;
        int stepCount = 0;
        // The pass, from 1, of passes; passes 0 for until stopped.
        std::uint64_t pass = 1;
        std::uint64_t passes = 1;
        // "sending 'reset'", "waiting 200 ms", "waiting up to 500 ms for a
        // reply containing 'OK'"
        QString doing;
        std::uint64_t sends = 0;
    };

    struct Outcome {
        QString step;
        // False for an expect that timed out and a send that was refused.
        bool done = true;
        // "sent 'reset', 8 bytes", "waited 200 ms", "reply containing 'OK'
        // from 127.0.0.1:5000 after 0.312 ms", "no reply containing 'OK'
        // within 500 ms; nothing arrived"
        QString text;
    };

    enum class Ending { AllDone, TimedOut, SendRefused, Stopped };
    struct End {
        Ending ending = Ending::AllDone;
        // The step it ended at; empty when all were done.
        QString step;
        // What the status line says: "'boot' done: 3 sent", the failing
        // step's line ("step 4 of 'boot': no reply containing 'OK' within
        // 500 ms; nothing arrived"), "'boot' stopped at step 2".
        QString message;
        std::uint64_t sends = 0;
        // Passes begun, the one it ended in included, and passes done whole.
        std::uint64_t passes = 0;
        std::uint64_t passesDone = 0;
    };

    explicit SequenceRunner(Send send, TakeArrived takeArrived = {}, QObject* parent = nullptr);
    ~SequenceRunner() override;

    // What {rand:N} is filled from; the system's random source by default.
    void SetRandomSource(RandomBytes random) { random_ = std::move(random); }

    // The most passes a run is asked for: as many as a repeat's sends.
    static constexpr std::uint64_t MostPasses = 1'000'000'000;

    // Starts a run of the named entry of a copy of the list, passes times (0:
    // until stopped); its first step runs once the event loop turns. Why
    // not, when it cannot: no such entry, a run already going, a pattern
    // that is no regular expression.
    std::optional<QString> Start(const SavedList& list, const QString& name, std::uint64_t passes = 1);
    // Ends the run at once (finished with Stopped); nothing when none runs.
    void Stop();
    bool isRunning() const { return running_; }
    // 0 for until stopped.
    std::uint64_t passes() const { return passes_; }

    // A datagram that arrived on the owner's socket, from anyone, and the
    // system's stamp of its arrival.
    void Receive(std::span<const std::uint8_t> payload, const Ipv4Endpoint& sender, std::int64_t timeMicroseconds);

signals:
    void progressed(const SequenceRunner::Progress& progress);
    void stepFinished(const SequenceRunner::Outcome& outcome);
    void finished(const SequenceRunner::End& end);
    // One line of the run's log, as `run` prints it: "pass 2 of 5", "step 1:
    // sent 'ping', 4 bytes", "'boot' done: 2 sent". Said before the signal
    // of the same event.
    void logged(const QString& line);

private:
    enum class Waiting { NextStep, WaitEnd, ExpectDeadline };

    // A sequence being walked, or the one datagram of a datagram run.
    struct Frame {
        std::size_t entry = 0;
        std::size_t step = 0;
        std::optional<HostAndPort> to;
        // What this frame's step labels start with: "", "2.", "2.3."
        QString labelPrefix;
    };
    struct Arrival {
        QByteArray payload;
        Ipv4Endpoint sender;
        std::int64_t timeMicroseconds = 0;
    };
    struct Expecting {
        const ReplyMatcher* matcher = nullptr;
        QString step;
        std::uint32_t withinMs = 0;
        // What its time counts from, and until when a reply meets it.
        std::int64_t originMicroseconds = 0;
        std::int64_t deadlineMicroseconds = 0;
    };

    void OnTimer();
    void Schedule(Waiting waiting, std::uint32_t milliseconds);
    void RunNextStep();
    // Each returns whether the run goes on.
    bool SendDatagram(const SavedDatagram& datagram, const std::optional<HostAndPort>& to, const QString& step,
                      const QString& name);
    void StartExpect(const ReplyMatcher& matcher, std::uint32_t withinMs, const QString& step);
    // Arms the timer for the expect's deadline, by the clock.
    void ArmDeadline();
    // The deadline: what the socket holds is taken in first, then judged.
    void ReachDeadline();
    void TimedOut();
    void Met(const Arrival& arrival);
    // What arrived in the expect's time that did not meet it, or that nothing
    // did.
    QString ArrivedInstead(const Expecting& expecting) const;
    // Said and logged; a step that failed ends the run.
    void Report(const Outcome& outcome, Ending failure = Ending::TimedOut);
    void ReportProgress(const QString& step, const QString& doing);
    // " in pass 3 of 5", or nothing for a run of one pass.
    QString InPass() const;
    // "pass 3 of 5", "pass 3" until stopped.
    QString PassLine() const;
    void Finish(Ending ending, const QString& step, const QString& message);
    std::optional<QString> CompileMatchers(std::size_t root);

    Send send_;
    TakeArrived takeArrived_;
    RandomBytes random_;
    QTimer timer_;
    Waiting waiting_ = Waiting::NextStep;
    bool running_ = false;

    SavedList list_;
    QString name_;
    int stepCount_ = 0;
    // The entry the run goes through, each pass from its first step.
    std::size_t root_ = 0;
    std::uint64_t passes_ = 1;
    std::uint64_t pass_ = 1;
    // The pass's line is logged as its first step runs: after whatever its
    // owner logs once the run started.
    bool passToLog_ = false;
    std::vector<Frame> frames_;
    // By entry and step index.
    std::map<std::pair<std::size_t, std::size_t>, ReplyMatcher> matchers_;
    std::uint64_t sends_ = 0;
    // When the run's last send went, or, before its first, when it started:
    // what an expect's time counts from. What arrived before it answers
    // something else.
    std::int64_t since_ = 0;
    // The receive stamp of the latest datagram handed on: datagrams come in
    // the order the system received them, so none received before it waits
    // in the socket.
    std::int64_t latestArrival_ = 0;
    std::deque<Arrival> arrived_;
    std::optional<Expecting> expecting_;
    QString waitStep_;
    std::uint32_t waitMs_ = 0;
};
