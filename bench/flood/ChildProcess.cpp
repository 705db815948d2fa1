/*
 * Starts child processes through posix_spawn and talks to them over pipes, one line at a time.
 * Start builds the pipes and hands the parent's ends to the object, WriteLine fills the child's
 * input, and the two line readers gather output until a newline or a deadline. Wait polls for the
 * end and remembers the status, which Stop and the destructor rely on so that a reaped process id
 * is not signalled again. Deadlines are all taken from the monotonic clock in NowNs.
 */
#include "bench/flood/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;

}  // namespace

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Splits the time for nanosleep: 1500 ms becomes 1 s and 500,000,000 ns. A signal can end the
// sleep early, so callers measure the time themselves.
void SleepMs(int milliseconds) {
    const timespec interval{milliseconds / 1000, (milliseconds % 1000) * NanosecondsPerMillisecond};
    nanosleep(&interval, nullptr);
}

std::string SelfPath() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("flood_bench");
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment, Streams streams,
                                                  std::string* failure) {
    // The pointers borrow the callers' strings, which must outlive the spawn call. There must be
    // at least one argument, as argv[0] is also the path to run.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    // The parent's ends are closed on exec, so that no child holds another's
    // pipe open and every end of a stream is seen.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input && ::pipe2(input, O_CLOEXEC) == 0) {
        // The duplicate made by dup2 does not carry the close-on-exec flag, so the child keeps its
        // standard stream while the original pipe descriptors vanish at exec.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    }
    if (streams.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (streams.output && ::pipe2(output, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    }
    if (streams.errors && ::pipe2(errors, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    }
    // The benchmark ignores SIGPIPE; its children start with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not search PATH.
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies by now. If the parent kept the write ends of output and errors,
    // its reads would not see the end of the stream when the child exits.
    for (const int end : {input[0], output[1], errors[1]}) {
        if (end >= 0) {
            ::close(end);
        }
    }
    if (error != 0) {
        for (const int end : {input[1], output[0], errors[0]}) {
            if (end >= 0) {
                ::close(end);
            }
        }
        if (failure != nullptr) {
            *failure = arguments[0] + ": " + std::strerror(error);
        }
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->input_ = input[1];
    child->output_.descriptor = output[0];
    child->errors_.descriptor = errors[0];
    return child;
}

ChildProcess::~ChildProcess() {
    Stop(SIGKILL, 1000);
    for (const int end : {input_, output_.descriptor, errors_.descriptor}) {
        if (end >= 0) {
            ::close(end);
        }
    }
}

bool ChildProcess::WriteLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t written = 0;
    // A pipe may take only part of the text, so writing goes on from where it stopped. With
    // SIGPIPE ignored, a child that has closed its input shows up as a failed write and false.
    while (input_ >= 0 && written < text.size()) {
        const ssize_t done = ::write(input_, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return input_ >= 0;
}

std::optional<std::string> ChildProcess::LineReader::ReadLine(int timeoutMs) {
    const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * NanosecondsPerMillisecond;
    for (;;) {
        // The buffer is searched before the deadline and end checks, so lines already received are
        // still handed out after the stream ended or with a timeout of 0. Text after the last
        // newline is not returned as a line.
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        const std::int64_t left = deadline - NowNs();
        if (descriptor < 0 || ended || left <= 0) {
            return std::nullopt;
        }
        pollfd waiting{descriptor, POLLIN, 0};
        // Rounded up by one: with 0.4 ms left the division gives 0, and poll would return at once
        // and spin until the deadline.
        if (::poll(&waiting, 1, static_cast<int>(left / NanosecondsPerMillisecond) + 1) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t read = ::read(descriptor, chunk, sizeof chunk);
        if (read > 0) {
            buffer.append(chunk, static_cast<std::size_t>(read));
        } else if (read == 0 || errno != EINTR) {
            ended = true;
        }
    }
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
    return output_.ReadLine(timeoutMs);
}

std::optional<std::string> ChildProcess::ReadErrorLine(int timeoutMs) {
    return errors_.ReadLine(timeoutMs);
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
    const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * NanosecondsPerMillisecond;
    // A stored status is returned without another waitpid, since the process can be reaped only
    // once. The check comes before the deadline test, so a timeout of 0 still looks once.
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno != EINTR)) {
            status_ = status;
            break;
        }
        if (NowNs() >= deadline) {
            break;
        }
        SleepMs(1);
    }
    return status_;
}

void ChildProcess::Stop(int signal, int timeoutMs) {
    // Once the child is reaped the system may give its id to another process, so no signal may be
    // sent then.
    if (pid_ <= 0 || status_) {
        return;
    }
    ::kill(pid_, signal);
    if (!Wait(timeoutMs)) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child. This is a second full wait, so Stop can take up to about twice
        // timeoutMs.
        Wait(timeoutMs);
    }
}
