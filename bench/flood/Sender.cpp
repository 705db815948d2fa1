#include "bench/flood/Sender.h"

#include "bench/flood/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Datagrams one sendmmsg call may take; the system's limit is 1024.
constexpr int Batch = 256;
// The pace is kept in slices this long: at 500,000 a second a slice is a
// burst of 125 datagrams, which a receive queue of 200 KB takes.
constexpr std::int64_t SliceNs = 250'000;
// The most a sender held back sends at once: 4 ms of the stream.
constexpr int BucketSlices = 16;
constexpr int SendQueueBytes = 4 * 1024 * 1024;

}  // namespace

int RunSender(int port, int size, int rate, std::int64_t count) {
    // The slices end when they are due, not up to 50 µs later.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUFFORCE, &SendQueueBytes, sizeof SendQueueBytes) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &SendQueueBytes, sizeof SendQueueBytes);
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(port));
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Printable bytes, so that every rendering shows them one for one.
    std::vector<char> payload(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(0x20 + i % 95);
    }
    iovec vector{payload.data(), payload.size()};
    std::vector<mmsghdr> messages(Batch);
    for (mmsghdr& message : messages) {
        message.msg_hdr.msg_name = &destination;
        message.msg_hdr.msg_namelen = sizeof destination;
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
    }
    // A bucket of datagrams due, filled at the rate and holding at most
    // BucketSlices' worth: a sender that the scheduler held back longer goes
    // on at the rate, slower on the whole, rather than catching up in a burst
    // no paced stream has.
    const double most = std::max(1.0, static_cast<double>(rate) * BucketSlices * SliceNs / 1e9);
    double due = most;
    const std::int64_t start = NowNs();
    std::int64_t filled = start;
    std::int64_t sent = 0;
    std::int64_t slice = 0;
    int error = 0;
    while (sent < count && error == 0) {
        if (rate > 0) {
            const std::int64_t now = NowNs();
            due = std::min(most, due + static_cast<double>(now - filled) * rate / 1e9);
            filled = now;
        }
        std::int64_t batchDue = rate > 0 ? static_cast<std::int64_t>(due) : count;
        batchDue = std::min(batchDue, count - sent);
        while (batchDue > 0) {
            const int batch = static_cast<int>(std::min<std::int64_t>(Batch, batchDue));
            const int done = ::sendmmsg(descriptor, messages.data(), static_cast<unsigned>(batch), 0);
            if (done > 0) {
                sent += done;
                batchDue -= done;
                due -= done;
            } else if (done < 0 && errno != EINTR) {
                error = errno;
                break;
            }
        }
        if (rate > 0) {
            ++slice;
            const std::int64_t wake = start + slice * SliceNs;
            const timespec until{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
    }
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    std::printf("%" PRId64 " %.6f %s\n", sent, seconds, error != 0 ? std::strerror(error) : "");
    ::close(descriptor);
    return error == 0 ? 0 : 1;
}

FloodSent SendFlood(int port, int size, int rate, std::int64_t count) {
    FloodSent result;
    std::vector<std::string> environment;
    auto sender = ChildProcess::Start(
        {SelfPath(), "--send", std::to_string(port), std::to_string(size), std::to_string(rate), std::to_string(count)},
        environment, {.output = true}, &result.failure);
    if (!sender) {
        return result;
    }
    // Ample time even for a sender that shares its core.
    const int limitMs = 60'000 + static_cast<int>(rate > 0 ? count * 4000 / rate : 0);
    const auto line = sender->ReadLine(limitMs);
    if (!line) {
        result.failure = "the sender did not finish";
        return result;
    }
    char reason[256] = {};
    if (std::sscanf(line->c_str(), "%" SCNd64 " %lf %255[^\n]", &result.sent, &result.seconds, reason) < 2) {
        result.failure = "the sender said: " + *line;
    } else {
        result.failure = reason;
    }
    sender->Wait(5000);
    return result;
}
