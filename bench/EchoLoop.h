#pragma once

#include <netinet/in.h>
#include <sys/types.h>

// A bare C echo loop, the yardstick of the answering benchmarks: every
// datagram back to its sender as it came, with recvfrom and sendto, in a
// child process of its own on 127.0.0.1, until it goes. Started before the
// benchmark has any thread of its own, since it forks.
class EchoLoop {
public:
    EchoLoop();
    ~EchoLoop();
    EchoLoop(const EchoLoop&) = delete;
    EchoLoop& operator=(const EchoLoop&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// 127.0.0.1 and the port, as the system's calls take it.
sockaddr_in Loopback(int port);
