#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A process the benchmark started, with pipes to its standard input and from
// its standard output and error when asked. What is still running when it
// goes is killed and reaped: the benchmark ends only processes it started.
class ChildProcess {
public:
    struct Streams {
        bool input = false;
        bool output = false;
        bool errors = false;
        // Standard output to /dev/null, as "> /dev/null" in a shell.
        bool discardOutput = false;
    };

    // Starts arguments[0] with the arguments and the whole environment given;
    // nothing, with why in failure, when it could not.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& environment, Streams streams,
                                               std::string* failure);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool WriteLine(std::string_view line);
    // A line of its standard output or error without the newline; nothing
    // when none came within timeoutMs or the stream ended.
    std::optional<std::string> ReadLine(int timeoutMs);
    std::optional<std::string> ReadErrorLine(int timeoutMs);

    // Its wait status once it ended within timeoutMs, else nothing.
    std::optional<int> Wait(int timeoutMs);
    // Sends the signal and waits up to timeoutMs for the end, then kills.
    void Stop(int signal, int timeoutMs);

private:
    struct LineReader {
        int descriptor = -1;
        std::string buffer;
        bool ended = false;
        std::optional<std::string> ReadLine(int timeoutMs);
    };

    ChildProcess() = default;

    pid_t pid_ = -1;
    int input_ = -1;
    LineReader output_;
    LineReader errors_;
    std::optional<int> status_;
};

// This program's own path, to start it again in another role.
std::string SelfPath();

// CLOCK_MONOTONIC, the same in every process of the machine.
std::int64_t NowNs();
void SleepMs(int milliseconds);
