#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A bare C echo loop, the yardstick of the answering benchmarks: every
// datagram back to its sender as it came, with recvmsg and sendto, in a
// child process of its own on 127.0.0.1, until it goes. Started before the
// benchmark has any thread of its own, since it forks.
//
// Stamped, it also has the system stamp what it receives and sends, and
// tells, for each datagram it answered, how long after the datagram's
// arrival its answer left: on 127.0.0.1 the system stamps a request's
// arrival at the echo as it stamps the request's send, and the answer's
// send as it stamps the answer's arrival, so this is each exchange's round
// trip by the stamps, whoever asked.
class EchoLoop {
public:
    explicit EchoLoop(bool stamped = false);
    ~EchoLoop();
    EchoLoop(const EchoLoop&) = delete;
    EchoLoop& operator=(const EchoLoop&) = delete;

    int port() const { return port_; }
    // Stamped: the round trips, in microseconds, of the datagrams starting
    // with firstByte answered since the last call, in the order they were
    // answered (the others' are dropped); waits up to a tenth of a second
    // at a time for the loop to tell at least expected of them.
    std::vector<double> TakeRoundTrips(std::uint8_t firstByte, std::size_t expected);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    // The child's round trips come through it.
    int stamps_ = -1;
};

// 127.0.0.1 and the port, as the system's calls take it.
sockaddr_in Loopback(int port);

// Has the system stamp in software every datagram the socket sends (the
// stamp waits in its error queue) and receives.
void StampEverything(int descriptor);
// The software stamp that came with a message (SCM_TIMESTAMPING), in
// nanoseconds since the Unix epoch.
std::optional<std::int64_t> SoftwareStamp(msghdr& message);
