#pragma once

#include "bench/flood/ChildProcess.h"
#include "bench/flood/KernelFigures.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Who a receiver runs as: the benchmark's own user, or one it drops to in the
// receiver's process before the receiver starts, with a home of its own.
struct Identity {
    // Empty: as the benchmark runs.
    std::string user;
    std::vector<std::string> environment;

    // The command line that runs program as this identity.
    std::vector<std::string> Command(std::vector<std::string> program) const;
};

// What one flood came to at a receiver.
struct Tally {
    std::int64_t sent = 0;
    // What the receiver itself counted as taken, when it tells.
    std::optional<std::uint64_t> received;
    // What the receiver itself counted as lost.
    std::uint64_t programLost = 0;
    // What the kernel dropped from the receiver's queue.
    std::uint64_t kernelDrops = 0;

    // The loss by whichever count shows most: nothing is lost only when the
    // receiver took all that was sent and neither it nor the kernel lost any.
    std::uint64_t Lost() const;
};

// A receiver under a flood: the terminal window, a bare loop, `wirelark
// listen`, socat or a running Wirelark.
class Receiver {
public:
    explicit Receiver(std::string name) : name_(std::move(name)) {}
    virtual ~Receiver() = default;

    const std::string& name() const { return name_; }
    // Readies it for a flood of count datagrams; false, with why in
    // failure(), when it cannot.
    virtual bool Begin(std::int64_t count) = 0;
    // Once the sender is done: waits until the receiver has taken what it
    // will, and counts this flood.
    virtual Tally End(std::int64_t sent) = 0;
    // The process that receives, while there is one.
    virtual pid_t pid() const = 0;
    // What else the last flood showed, for its line.
    virtual std::string Note() const { return {}; }

    int port() const { return port_; }
    // The receiving socket as the kernel saw it at the last Begin.
    const std::optional<UdpSocketFigures>& socket() const { return socket_; }
    const std::string& failure() const { return failure_; }

protected:
    // Readies the kernel's count of drops; false when there is no socket.
    bool BeginCounting();
    // The kernel's drops since BeginCounting.
    std::uint64_t KernelDrops() const;
    // Polls check (all accounted for, a figure that moves while the receiver
    // works) until it says all is accounted for, or the socket's queue is
    // empty and the figure stood still for quietMs, or limitMs passed.
    void Drain(const std::function<std::pair<bool, std::uint64_t>()>& check, int quietMs, int limitMs = 60'000);

    int port_ = 0;
    std::optional<UdpSocketFigures> socket_;
    std::string failure_;

private:
    std::string name_;
    std::uint32_t dropsAtBegin_ = 0;
};

// The window in a process of its own.
class WindowReceiver : public Receiver {
public:
    WindowReceiver(std::string name, const Identity& identity);
    bool Begin(std::int64_t count) override;
    Tally End(std::int64_t sent) override;
    pid_t pid() const override { return child_ ? child_->pid() : -1; }
    std::string Note() const override;

    // A command of RunWindow's and its answer.
    std::optional<std::string> Ask(const std::string& command);
    // The longest lateness of its 10 ms timer in each flood so far.
    const std::vector<double>& latenessesMs() const { return latenessesMs_; }
    // The same for a 10 ms timer in a process beside it that does nothing
    // else: what the machine alone does to a timer.
    const std::vector<double>& idleLatenessesMs() const { return idleLatenessesMs_; }

private:
    std::pair<std::uint64_t, std::uint64_t> Counters();

    std::unique_ptr<ChildProcess> child_;
    std::pair<std::uint64_t, std::uint64_t> countersAtBegin_;
    std::vector<double> latenessesMs_;
    std::unique_ptr<ChildProcess> ticker_;
    std::vector<double> idleLatenessesMs_;
};

// The bare recvfrom loop in a process of its own.
class BareLoopReceiver : public Receiver {
public:
    BareLoopReceiver(std::string name, const Identity& identity);
    bool Begin(std::int64_t count) override;
    Tally End(std::int64_t sent) override;
    pid_t pid() const override { return child_ ? child_->pid() : -1; }

private:
    std::uint64_t Received();

    std::unique_ptr<ChildProcess> child_;
    std::uint64_t receivedAtBegin_ = 0;
};

// `wirelark listen --port 0 --format hex > /dev/null`, started afresh for
// each flood with --count, so that it ends once it printed every datagram;
// one that lost some is stopped with SIGINT once it is idle, and its own
// counts are read from its last line.
class ListenReceiver : public Receiver {
public:
    ListenReceiver(std::string name, const Identity& identity, std::string program);
    bool Begin(std::int64_t count) override;
    Tally End(std::int64_t sent) override;
    pid_t pid() const override { return child_ ? child_->pid() : -1; }

private:
    Identity identity_;
    std::string program_;
    std::unique_ptr<ChildProcess> child_;
};

// `socat -u UDP-RECV:PORT /dev/null`: it counts nothing, so what it took is
// what the kernel did not drop.
class SocatReceiver : public Receiver {
public:
    SocatReceiver(std::string name, const Identity& identity);
    bool Begin(std::int64_t count) override;
    Tally End(std::int64_t sent) override;
    pid_t pid() const override { return child_ ? child_->pid() : -1; }

private:
    std::unique_ptr<ChildProcess> child_;
};

// A Wirelark that runs already, seen from outside: the kernel's drops only.
class RunningReceiver : public Receiver {
public:
    RunningReceiver(int port, pid_t pid);
    bool Begin(std::int64_t count) override;
    Tally End(std::int64_t sent) override;
    pid_t pid() const override { return pid_; }

private:
    pid_t pid_;
};
