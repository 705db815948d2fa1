/*
 * Provides a UDP socket whose reads end once Ctrl+C or Ctrl+Break is pressed. CatchStopSignals()
 * installs a console handler that only sets two process-wide atomics, and Receive() looks at the
 * flag between short waits. Bind() makes the non-blocking socket and hands it over as a move-only
 * owner, or gives the error text instead. A stop is not taken back: after one, Receive() returns
 * without reading.
 */
#include "tools/SimSocket.h"

#include "ui/system/SocketAddress.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <utility>

namespace {

std::atomic<DWORD> stopEvent{0};
std::atomic<bool> stopped{false};
// How long one wait lasts before it looks whether a stop came: the console
// calls its handlers on a thread of their own, which cannot end a wait.
constexpr INT WaitMs = 100;
// Off, so that a reply to a querier that has gone does not fail the next
// read ("port unreachable" read as a reset connection).
constexpr DWORD UdpConnectionReset = _WSAIOW(IOC_VENDOR, 12);

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // Stored before the flag, so that a thread that sees stopped set also finds the event and
    // StopSignalName() names the right key.
    stopEvent = event;
    stopped = true;
    // TRUE keeps the default handler from ending the process.
    return TRUE;
}

std::string LastError() {
    return WinsockSocket::ErrorText(::WSAGetLastError());
}

}  // namespace

void SimSocket::CatchStopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const char* SimSocket::StopSignalName() {
    if (!stopped) {
        return nullptr;
    }
    return stopEvent == CTRL_C_EVENT ? "Ctrl+C" : "Ctrl+Break";
}

std::variant<SimSocket, std::string> SimSocket::Bind(const Ipv4Endpoint& local) {
    if (const int started = WinsockSocket::Startup(); started != 0) {
        return WinsockSocket::ErrorText(started);
    }
    const SOCKET handle = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        return LastError();
    }
    const DWORD exclusive = 1;
    sockaddr_in address = SocketAddressOf(local);
    u_long nonBlocking = 1;
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    // Exclusive use has to be set before bind(). The chain ends at the first call that fails, so
    // the error read below is that call's.
    if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0 ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0 ||
        ::WSAIoctl(handle, UdpConnectionReset, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr,
                   nullptr) != 0) {
        // Read before closesocket(), which may change the last error.
        std::string error = LastError();
        ::closesocket(handle);
        return error;
    }
    // For port 0 the system chooses the port; this puts the real one into the socket's endpoint.
    int length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    return SimSocket(static_cast<std::intptr_t>(handle), EndpointOf(address));
}

// Leaves -1 in the source, so that only one destructor closes the handle.
SimSocket::SimSocket(SimSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)), local_(other.local_) {}

SimSocket::~SimSocket() {
    if (handle_ != -1) {
        ::closesocket(static_cast<SOCKET>(handle_));
    }
}

// Nothing with error untouched means a stop; nothing with error set means the wait failed.
std::optional<SimSocket::Arrival> SimSocket::Receive(std::span<std::uint8_t> buffer, std::string& error) {
    const auto handle = static_cast<SOCKET>(handle_);
    while (!stopped) {
        WSAPOLLFD waiting{handle, POLLRDNORM, 0};
        if (::WSAPoll(&waiting, 1, WaitMs) < 0) {
            error = LastError();
            return std::nullopt;
        }
        sockaddr_in sender{};
        int senderLength = sizeof sender;
        // After a wait that timed out this fails at once, the socket being non-blocking, and the
        // loop looks at stopped again. A result of 0 is an empty datagram and counts as an
        // arrival.
        const int received = ::recvfrom(handle, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                                        0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received >= 0) {
            return Arrival{static_cast<std::size_t>(received), EndpointOf(sender)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> SimSocket::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    if (::sendto(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(payload.data()),
                 static_cast<int>(payload.size()), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) == SOCKET_ERROR) {
        return LastError();
    }
    return std::nullopt;
}
