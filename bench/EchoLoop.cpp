#include "bench/EchoLoop.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The loop itself, in the child: gives its port through the pipe, then
// answers until killed.
[[noreturn]] void RunEchoLoop(int pipeOut) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    (void)!::write(pipeOut, &port, sizeof port);
    char buffer[2048];
    for (;;) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t size =
            ::recvfrom(descriptor, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (size >= 0) {
            ::sendto(descriptor, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender),
                     senderLength);
        }
    }
}

}  // namespace

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

EchoLoop::EchoLoop() {
    int ends[2];
    if (::pipe(ends) != 0) {
        std::perror("echo loop: pipe");
        std::exit(1);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        RunEchoLoop(ends[1]);
    }
    (void)!::read(ends[0], &port_, sizeof port_);
    ::close(ends[0]);
    ::close(ends[1]);
}

EchoLoop::~EchoLoop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}
