/*
 * Walks a saved entry step by step on the event loop, with a stack of frames for nested sequences
 * and a single timer for pauses, waits and deadlines. Start copies the list, compiles the patterns
 * and arms the timer; OnTimer leads to RunNextStep, which sends, waits or begins an expect.
 * Receive either settles the open expect or keeps the datagram for a later one. Step results go
 * through Report, which calls Finish on a failure. Signals and the owner's functions can call
 * Stop() from inside a step, so running_ is checked again after them before the run goes on.
 */
#include "ui/savedlist/SequenceRunner.h"

#include "core/packetlog/RecordTimes.h"
#include "core/payload/ByteForms.h"
#include "ui/system/LocalTime.h"
#include "ui/system/SystemRandom.h"

#include <QCoreApplication>

#include <set>

namespace {

constexpr std::int64_t MicrosecondsPerMillisecond = 1'000;

// Of a datagram that arrived instead of the one expected, a log line shows
// its start: enough to tell an error reply from a reply to something else.
constexpr std::size_t MostShownBytes = 32;

QString Translated(const char* text) {
    return QCoreApplication::translate("SequenceRunner", text);
}

QString Quoted(const std::string& name) {
    return QLatin1Char('\'') + QString::fromStdString(name) + QLatin1Char('\'');
}

}  // namespace

SequenceRunner::SequenceRunner(Send send, TakeArrived takeArrived, QObject* parent)
    : QObject(parent), send_(std::move(send)), takeArrived_(std::move(takeArrived)), random_(SystemRandom()) {
    timer_.setSingleShot(true);
    // Qt's default coarse timer may be off by about five percent, too much for millisecond waits
    // and deadlines.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SequenceRunner::OnTimer);
}

SequenceRunner::~SequenceRunner() = default;

// Compiles the pattern of each expect the run can reach before anything is sent, so that an
// invalid one refuses the start instead of breaking a run half way. It reads list_, which Start
// must have set already.
std::optional<QString> SequenceRunner::CompileMatchers(std::size_t root) {
    matchers_.clear();
    // Every sequence the run can reach, each once.
    std::set<std::size_t> seen{root};
    // A worklist instead of recursion: a sequence is queued only when its index is new to seen, so
    // one sent from several steps is compiled once.
    std::vector<std::size_t> pending{root};
    while (!pending.empty()) {
        const std::size_t index = pending.back();
        pending.pop_back();
        const SavedEntry& entry = list_.entries()[index];
        const SequenceSteps* steps = entry.steps();
        // A datagram entry has no steps, and the null check skips the loop for it.
        for (std::size_t step = 0; steps != nullptr && step < steps->size(); ++step) {
            if (const auto* send = std::get_if<SendEntryStep>(&(*steps)[step])) {
                // Dereferenced unchecked: this relies on the list holding an entry for each name
                // that a step sends. RunNextStep relies on the same.
                const std::size_t target = *list_.IndexOf(send->entry);
                if (seen.insert(target).second) {
                    pending.push_back(target);
                }
            } else if (const auto* expect = std::get_if<ExpectStep>(&(*steps)[step])) {
                auto matcher = ReplyMatcher::Create(expect->match);
                if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
                    return Translated("step %1 of %2: the regular expression is not valid: %3")
                        .arg(step + 1)
                        .arg(Quoted(entry.name), QString::fromStdString(error->message));
                }
                // The key is the entry's index and the step's index from 0, as RunNextStep looks
                // it up. Expecting keeps a pointer to the matcher, which stays valid because map
                // nodes do not move and the map is only refilled by a Start, refused during a run.
                matchers_.emplace(std::pair(index, step), std::get<ReplyMatcher>(std::move(matcher)));
            }
        }
    }
    return std::nullopt;
}

// A refusal leaves running_ false and emits nothing. The run's state is reset only after the
// checks have passed, though list_ and matchers_ are already replaced when a pattern turns out to
// be invalid.
std::optional<QString> SequenceRunner::Start(const SavedList& list, const QString& name, std::uint64_t passes) {
    if (running_) {
        return Translated("%1 is running").arg(Quoted(name_.toStdString()));
    }
    const auto index = list.IndexOf(name.toStdString());
    if (!index) {
        return Translated("the list has no entry %1").arg(Quoted(name.toStdString()));
    }
    list_ = list;
    if (auto problem = CompileMatchers(*index)) {
        return problem;
    }
    const SavedEntry& entry = list_.entries()[*index];
    name_ = name;
    root_ = *index;
    stepCount_ = entry.IsSequence() ? static_cast<int>(entry.steps()->size()) : 1;
    frames_ = {Frame{*index, 0, entry.to, QString()}};
    sends_ = 0;
    // The cap leaves 0 alone, which stands for a run without end.
    passes_ = std::min(passes, MostPasses);
    pass_ = 1;
    since_ = CurrentTimeMicroseconds();
    latestArrival_ = 0;
    arrived_.clear();
    expecting_.reset();
    running_ = true;
    passToLog_ = passes_ != 1;
    // Even the first step goes through the timer, so Start returns before any signal of the run is
    // emitted.
    Schedule(Waiting::NextStep, 0);
    return std::nullopt;
}

QString SequenceRunner::PassLine() const {
    return passes_ == 0 ? Translated("pass %1").arg(pass_)
                        : Translated("pass %1 of %2").arg(QString::number(pass_), QString::number(passes_));
}

QString SequenceRunner::InPass() const {
    if (passes_ == 1) {
        return QString();
    }
    return passes_ == 0 ? Translated(" in pass %1").arg(pass_)
                        : Translated(" in pass %1 of %2").arg(QString::number(pass_), QString::number(passes_));
}

void SequenceRunner::Stop() {
    if (!running_) {
        return;
    }
    QString step;
    if (!frames_.empty()) {
        const Frame& frame = frames_.back();
        // The step index was advanced when the step began, so it already is the number counted
        // from 1. With the third step of a sequence sent by step 2 under way, the prefix "2." and
        // the index 3 give "2.3". Before the first step the index is 0 and is shown as 1.
        step = frame.labelPrefix + QString::number(std::max<std::size_t>(frame.step, 1));
    }
    const QString name = Quoted(name_.toStdString());
    Finish(Ending::Stopped, step,
           step.isEmpty()
               ? Translated("%1 stopped: %2 sent").arg(name, QString::number(sends_))
               : Translated("%1 stopped at step %2%3: %4 sent").arg(name, step, InPass(), QString::number(sends_)));
}

// The one timer serves a single purpose at a time: starting it again drops what was pending, and
// waiting_ tells OnTimer what the timeout means.
void SequenceRunner::Schedule(Waiting waiting, std::uint32_t milliseconds) {
    waiting_ = waiting;
    timer_.start(static_cast<int>(milliseconds));
}

void SequenceRunner::OnTimer() {
    if (!running_) {
        return;
    }
    switch (waiting_) {
    case Waiting::NextStep:
        RunNextStep();
        return;
    case Waiting::WaitEnd:
        Report({waitStep_, true, Translated("waited %1 ms").arg(waitMs_)});
        // A slot of the signals that Report emits may have stopped the run.
        if (running_) {
            RunNextStep();
        }
        return;
    case Waiting::ExpectDeadline:
        ReachDeadline();
        return;
    }
}

// With 1,500 microseconds left the timer is set to (1500 + 999) / 1000 = 2 ms. A deadline already
// past gives 0, which fires on the next turn of the event loop.
void SequenceRunner::ArmDeadline() {
    const std::int64_t remaining =
        std::max<std::int64_t>(0, expecting_->deadlineMicroseconds - CurrentTimeMicroseconds());
    // Rounded up: the timer runs out at the deadline or after it.
    Schedule(Waiting::ExpectDeadline,
             static_cast<std::uint32_t>((remaining + MicrosecondsPerMillisecond - 1) / MicrosecondsPerMillisecond));
}

void SequenceRunner::ReachDeadline() {
    if (!expecting_) {
        return;
    }
    // Deadlines are judged by the clock that stamps are compared with, not by the timer; when the
    // timer fires before that clock has reached the deadline, it is armed again for the rest.
    if (CurrentTimeMicroseconds() < expecting_->deadlineMicroseconds) {
        ArmDeadline();
        return;
    }
    // A reply that arrived in time may still wait in the socket, behind the
    // event loop: it is taken in, and may meet the expect, before the expect
    // is judged to have timed out. One the system holds but has not handed
    // to the socket's reader yet is waited for, a millisecond at a time,
    // unless a datagram received after the deadline was handed on already.
    const bool waiting = takeArrived_ && takeArrived_();
    // takeArrived_ calls back into Receive, which may have met the expect, timed it out or ended
    // the run. The next step is then already scheduled or no longer wanted, so the timer must not
    // be touched here.
    if (!running_ || !expecting_) {
        return;
    }
    const std::int64_t deadline = expecting_->deadlineMicroseconds;
    // Another look is taken only while the system still holds datagrams, none stamped past the
    // deadline has been seen, and less than 100 ms have gone by. For a deadline at 5,000,000
    // microseconds the retries end at 5,100,000 at the latest.
    if (waiting && latestArrival_ <= deadline &&
        CurrentTimeMicroseconds() - deadline < MostWaitForTheSocketMs * MicrosecondsPerMillisecond) {
        Schedule(Waiting::ExpectDeadline, 1);
        return;
    }
    TimedOut();
}

void SequenceRunner::TimedOut() {
    // Moved out first, because Report ends the run and Finish resets expecting_. The text is also
    // built before Report, since Finish clears the arrivals it quotes.
    const Expecting expecting = std::move(*expecting_);
    expecting_.reset();
    timer_.stop();
    // Each filled in at once: a pattern or a payload may hold "%2" itself.
    const QString text = Translated("no reply %1 within %2 ms; %3")
                             .arg(QString::fromStdString(expecting.matcher->match().Description()),
                                  QString::number(expecting.withinMs), ArrivedInstead(expecting));
    Report({expecting.step, false, text});
}

// Words the tail of the timeout line from arrived_, which it leaves unchanged. Datagrams stamped
// after the deadline can be in there too, so the time window is checked for each.
QString SequenceRunner::ArrivedInstead(const Expecting& expecting) const {
    // Kept since the last send, none taken by an expect: what came in the
    // expect's time, the first of them most likely its answer.
    const Arrival* first = nullptr;
    std::size_t count = 0;
    for (const Arrival& arrival : arrived_) {
        if (arrival.timeMicroseconds > expecting.originMicroseconds &&
            arrival.timeMicroseconds <= expecting.deadlineMicroseconds) {
            // Only the first one in the window is quoted; count includes it, so three arrivals
            // read as the first "and 2 more".
            first = first == nullptr ? &arrival : first;
            ++count;
        }
    }
    if (first == nullptr) {
        return Translated("nothing arrived");
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(first->payload.constData());
    const auto size = static_cast<std::size_t>(first->payload.size());
    // Only the start is formatted, while the line still gives the full size: a datagram of 100
    // bytes shows 32, an ellipsis and "100 bytes".
    const std::span shown(data, std::min(size, MostShownBytes));
    // In the form the expect was written in: hex for bytes, text for text.
    const ReplyMatch::Kind kind = expecting.matcher->match().kind();
    const bool hex = kind == ReplyMatch::Kind::HexPrefix || kind == ReplyMatch::Kind::HexMask;
    QString bytes =
        QString::fromStdString(hex ? ByteForms::FormatHexBytes(shown) : ByteForms::FormatEscapedText(shown));
    if (size > MostShownBytes) {
        bytes += QStringLiteral("\u2026");
    }
    if (!hex) {
        bytes = QLatin1Char('"') + bytes + QLatin1Char('"');
    }
    QString text = Translated("%1 (%2 bytes) from %3 after %4 ms arrived instead")
                       .arg(bytes, QString::number(size), QString::fromStdString(first->sender.ToString()),
                            QString::fromStdString(
                                RecordTimes::MillisecondsText(first->timeMicroseconds - expecting.originMicroseconds)));
    if (count > 1) {
        text += Translated(", and %1 more").arg(count - 1);
    }
    return text;
}

// failure matters only for an outcome that is not done, and picks the ending passed to Finish.
void SequenceRunner::Report(const Outcome& outcome, Ending failure) {
    // A failing step's line stands alone, in the status line as in a log of
    // many runs: it names the sequence, and the pass of a looped run.
    const QString line =
        outcome.done
            ? Translated("step %1: %2").arg(outcome.step, outcome.text)
            : Translated("step %1 of %2%3: %4").arg(outcome.step, Quoted(name_.toStdString()), InPass(), outcome.text);
    emit logged(line);
    emit stepFinished(outcome);
    // A slot that called Stop() during the two signals has finished the run already; without this
    // check finished would be emitted twice.
    if (!outcome.done && running_) {
        Finish(failure, outcome.step, line);
    }
}

void SequenceRunner::RunNextStep() {
    // Sequences that a step sends are entered and left here; every step
    // that does something returns to the event loop.
    while (running_) {
        // Logged on its own turn of the loop, so that running_ is checked again before the pass
        // sends anything.
        if (passToLog_) {
            passToLog_ = false;
            emit logged(PassLine());
            continue;
        }
        if (frames_.empty()) {
            // No frames left means that the pass is through. Of 3 passes, passes 1 and 2 lead to
            // another and pass 3 ends the run; with 0 there is always another.
            if (passes_ == 0 || pass_ < passes_) {
                ++pass_;
                passToLog_ = true;
                // Only the position starts over. sends_, since_ and arrived_ carry on, so an
                // expect ahead of the first send of a new pass counts from the last send of the
                // pass before.
                frames_ = {Frame{root_, 0, list_.entries()[root_].to, QString()}};
                continue;
            }
            const QString name = Quoted(name_.toStdString());
            Finish(Ending::AllDone, QString(),
                   passes_ == 1 ? Translated("%1 done: %2 sent").arg(name, QString::number(sends_))
                                : Translated("%1 done: %2 passes, %3 sent")
                                      .arg(name, QString::number(passes_), QString::number(sends_)));
            return;
        }
        Frame& frame = frames_.back();
        const SavedEntry& entry = list_.entries()[frame.entry];
        if (const SavedDatagram* datagram = entry.datagram()) {
            // A datagram run: one send, then the end.
            if (frame.step++ > 0) {
                frames_.pop_back();
                continue;
            }
            const QString step = QStringLiteral("1");
            if (SendDatagram(*datagram, frame.to, step, Quoted(entry.name))) {
                Schedule(Waiting::NextStep, 0);
            }
            return;
        }
        const SequenceSteps& steps = *entry.steps();
        // Leaving a nested sequence uncovers the frame that sent it, whose index already points
        // past the sending step.
        if (frame.step == steps.size()) {
            frames_.pop_back();
            continue;
        }
        // Advanced before the step runs: Stop and ReportProgress read the index as the current
        // step's number, and the next visit carries on with the step after it.
        const std::size_t stepIndex = frame.step++;
        const SequenceStep& step = steps[stepIndex];
        const QString label = frame.labelPrefix + QString::number(stepIndex + 1);
        // Copied out of the frame, because push_back below may move the frames and leave the
        // reference dangling.
        const std::optional<HostAndPort> inherited = frame.to;
        const std::size_t entryIndex = frame.entry;

        if (const auto* send = std::get_if<SendEntryStep>(&step)) {
            const std::size_t target = *list_.IndexOf(send->entry);
            const SavedEntry& targetEntry = list_.entries()[target];
            // The entry's own destination wins over the one handed down. The result becomes the
            // nested frame's destination, so an inner sequence without one passes on the nearest
            // outer one.
            const std::optional<HostAndPort> to = targetEntry.to ? targetEntry.to : inherited;
            if (targetEntry.IsSequence()) {
                // Nothing is sent for the step itself: the loop goes straight on to the nested
                // sequence's first step, labelled "2.1" when this step is "2".
                frames_.push_back(Frame{target, 0, to, label + QLatin1Char('.')});
                continue;
            }
            if (SendDatagram(*targetEntry.datagram(), to, label, Quoted(targetEntry.name))) {
                Schedule(Waiting::NextStep, 0);
            }
            return;
        }
        if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
            if (SendDatagram(written->datagram, written->to ? written->to : inherited, label, QString())) {
                Schedule(Waiting::NextStep, 0);
            }
            return;
        }
        if (const auto* wait = std::get_if<WaitStep>(&step)) {
            // Kept in members because the wait ends in a later OnTimer call, which reports it from
            // them.
            waitStep_ = label;
            waitMs_ = wait->milliseconds;
            ReportProgress(label, Translated("waiting %1 ms").arg(wait->milliseconds));
            if (running_) {
                Schedule(Waiting::WaitEnd, wait->milliseconds);
            }
            return;
        }
        const auto& expect = std::get<ExpectStep>(step);
        // at() finds a matcher for each expect here, since CompileMatchers followed the same
        // sending steps from the same root. A sequence sent twice uses the same matcher both
        // times.
        StartExpect(matchers_.at({entryIndex, stepIndex}), expect.withinMs, label);
        return;
    }
}

// False means that the run has ended, by a refusal or by a Stop() from a slot or from send_, and
// the caller must then not schedule another step.
bool SequenceRunner::SendDatagram(const SavedDatagram& datagram, const std::optional<HostAndPort>& to,
                                  const QString& step, const QString& name) {
    ReportProgress(step, name.isEmpty() ? Translated("sending a datagram") : Translated("sending %1").arg(name));
    if (!running_) {
        return false;
    }
    const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(datagram.data, datagram.form);
    std::variant<std::int64_t, QString> sent;
    QByteArray bytes;
    if (read.error) {
        // The list was checked; a template that does not read is still
        // never sent.
        sent = QString::fromStdString(read.error->message);
    } else {
        // The number is taken as sends_ + 1 but sends_ grows only once the send has succeeded, so
        // the first datagram gets 1.
        const std::vector<std::uint8_t> evaluated = read.payload.Evaluate({sends_ + 1, random_});
        bytes = QByteArray(reinterpret_cast<const char*>(evaluated.data()), static_cast<qsizetype>(evaluated.size()));
        sent = send_(Outgoing{bytes, to});
    }
    // The owner's function may have stopped the run; its result is then dropped, neither counted
    // nor reported.
    if (!running_) {
        return false;
    }
    if (const auto* refused = std::get_if<QString>(&sent)) {
        const QString text = name.isEmpty() ? Translated("not sent: %1").arg(*refused)
                                            : Translated("%1 not sent: %2").arg(name, *refused);
        Report({step, false, text}, Ending::SendRefused);
        return false;
    }
    ++sends_;
    // What arrived before this send answers something else, also what the
    // event loop takes in only after it.
    since_ = std::get<std::int64_t>(sent);
    arrived_.clear();
    const QString text = name.isEmpty() ? Translated("sent %1 bytes").arg(bytes.size())
                                        : Translated("sent %1, %2 bytes").arg(name, QString::number(bytes.size()));
    Report({step, true, text});
    return running_;
}

// Searches what has already arrived, oldest first, and arms the timer only when nothing there
// matches. Datagrams that do not match stay for a later expect or for the timeout text.
void SequenceRunner::StartExpect(const ReplyMatcher& matcher, std::uint32_t withinMs, const QString& step) {
    ReportProgress(step, Translated("waiting up to %1 ms for a reply %2")
                             .arg(withinMs)
                             .arg(QString::fromStdString(matcher.match().Description())));
    if (!running_) {
        return;
    }
    // Counted from the last send, not from now. A send at 10,000,000 with 500 ms allowed gives
    // 10,500,000, so a 200 ms wait in between leaves about 300 ms. If the time is already over, a
    // kept reply with an early enough stamp still meets the expect.
    const std::int64_t deadline = since_ + std::int64_t{withinMs} * MicrosecondsPerMillisecond;
    expecting_ = Expecting{&matcher, step, withinMs, since_, deadline};
    for (auto arrival = arrived_.begin(); arrival != arrived_.end(); ++arrival) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(arrival->payload.constData());
        if (arrival->timeMicroseconds <= deadline &&
            matcher.Matches(std::span(bytes, static_cast<std::size_t>(arrival->payload.size())))) {
            // Taken out before Met, whose signals may end the run and clear arrived_. The erase
            // invalidates the iterator, so the loop must be left here.
            const Arrival taken = std::move(*arrival);
            arrived_.erase(arrival);
            Met(taken);
            return;
        }
    }
    ArmDeadline();
}

void SequenceRunner::Receive(std::span<const std::uint8_t> payload, const Ipv4Endpoint& sender,
                             std::int64_t timeMicroseconds) {
    if (!running_) {
        return;
    }
    // Noted before the filter below and whether or not anything matches, because ReachDeadline
    // uses it to tell that no earlier datagram is still to come.
    latestArrival_ = std::max(latestArrival_, timeMicroseconds);
    // A send's time is read just before it leaves: what was stamped in that
    // microsecond came before it.
    if (timeMicroseconds <= since_) {
        return;
    }
    Arrival arrival{QByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size())),
                    sender, timeMicroseconds};
    // A datagram that meets the open expect is used up here and not kept. One that does not match
    // is kept below, whatever its stamp, and leaves the deadline to the timer.
    if (expecting_ && expecting_->matcher->Matches(payload)) {
        // Arrivals come in the order the system received them: one past the
        // deadline means that none met the expect in time.
        if (timeMicroseconds <= expecting_->deadlineMicroseconds) {
            Met(arrival);
        } else {
            TimedOut();
        }
        return;
    }
    // At the limit the oldest goes, so the 1025th kept datagram pushes out the first.
    if (arrived_.size() == MostKeptReplies) {
        arrived_.pop_front();
    }
    arrived_.push_back(std::move(arrival));
}

void SequenceRunner::Met(const Arrival& arrival) {
    const Expecting expecting = std::move(*expecting_);
    // Cleared and the timer stopped before the report, so that neither a slot nor the old deadline
    // finds an expect that is already settled.
    expecting_.reset();
    timer_.stop();
    const std::int64_t after = arrival.timeMicroseconds - expecting.originMicroseconds;
    Report({expecting.step, true,
            Translated("reply %1 from %2 after %3 ms")
                .arg(QString::fromStdString(expecting.matcher->match().Description()),
                     QString::fromStdString(arrival.sender.ToString()),
                     QString::fromStdString(RecordTimes::MillisecondsText(after)))});
    if (running_) {
        // Scheduled, not called directly: Met can run inside the owner's Receive or takeArrived_
        // call, and the next step must not send from within it.
        Schedule(Waiting::NextStep, 0);
    }
}

void SequenceRunner::ReportProgress(const QString& step, const QString& doing) {
    // The outermost frame gives the top-level number, already advanced for the step under way:
    // inside "2.3" it is 2.
    const int stepNumber = frames_.empty() ? stepCount_ : static_cast<int>(frames_.front().step);
    emit progressed({name_, step, stepNumber, stepCount_, pass_, passes_, doing, sends_});
}

void SequenceRunner::Finish(Ending ending, const QString& step, const QString& message) {
    // The run's state is taken down before the signals go out, so a slot sees isRunning() false
    // and callers further up the stack stop when they check running_.
    running_ = false;
    timer_.stop();
    frames_.clear();
    expecting_.reset();
    arrived_.clear();
    const bool failed = ending == Ending::TimedOut || ending == Ending::SendRefused;
    // The failing step's line was logged already; the log ends with what the
    // run came to.
    emit logged(failed ? Translated("%1 failed at step %2%3: %4 sent")
                             .arg(Quoted(name_.toStdString()), step, InPass(), QString::number(sends_))
                       : message);
    // An unfinished pass counts as begun but not done: a run that fails in pass 3 gives 3 and 2,
    // while one that completes 3 passes gives 3 and 3.
    emit finished({ending, step, message, sends_, pass_, ending == Ending::AllDone ? pass_ : pass_ - 1});
}
