/*
 * Wraps the Winsock calls behind a UDP socket: binding it and setting it up, multicast membership,
 * sending, receiving, and turning error codes into text or <cerrno> numbers. Bind starts Winsock,
 * makes the socket and runs Prepare over it before an object owns the handle; from then on the
 * object closes it, unless Release hands it out first. Sending, receiving and membership are
 * static methods on a bare handle, so they serve an owned socket and a released one alike. Bind,
 * Receive and SendTo give a failure back as a Winsock code, fetched straight after the call that
 * failed.
 */
#include "ui/system/windows/WinsockSocket.h"

#include "ui/system/SocketAddress.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// Without it, an ICMP "port unreachable" that answers a datagram this socket
// sent makes its next read fail with WSAECONNRESET, and the datagram that
// was waiting is never read. Windows' own headers name it in the driver kit
// only.
#ifndef SIO_UDP_CONNRESET
constexpr DWORD SIO_UDP_CONNRESET = _WSAIOW(IOC_VENDOR, 12);
#endif

// Winsock's codes for what the program tells apart by <cerrno> numbers.
struct ErrorPair {
    int winsock;
    int number;
};
// ErrorNumber searches this table by its first column and WinsockCode by its second, so a value
// may stand only once in either column if the two are to undo each other.
constexpr ErrorPair ErrorNumbers[] = {
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEACCES, EACCES},
    {WSAEMFILE, EMFILE},
    {WSAENOBUFS, ENOBUFS},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
};

// Room for one IN_PKTINFO control message with its header and padding; Receive and the SendTo that
// names an interface both size their control buffers by it.
constexpr std::size_t ControlSpace = WSA_CMSG_SPACE(sizeof(IN_PKTINFO));

SOCKET SocketOf(WinsockSocket::Handle handle) {
    return static_cast<SOCKET>(handle);
}

// On false the reason is still in WSAGetLastError, so the caller must fetch it before making
// another Winsock call.
bool EnableOption(SOCKET socket, int level, int option) {
    const DWORD enable = 1;
    return ::setsockopt(socket, level, option, reinterpret_cast<const char*>(&enable), sizeof enable) == 0;
}

// Sets up a freshly made socket; 0, or the code of the step that failed.
int Prepare(SOCKET socket, std::uint16_t port, const WinsockSocket::Options& options) {
    // Exclusive: a port that another socket holds fails to bind, even when
    // that socket allows sharing, and no later socket can take this one's.
    if (!EnableOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE)) {
        return ::WSAGetLastError();
    }
    // The exclusive option above counts only when it is set before the bind, hence this order.
    const sockaddr_in local = SocketAddressOf({Ipv4Address::Any(), port});
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !EnableOption(socket, SOL_SOCKET, SO_BROADCAST)) {
        return ::WSAGetLastError();
    }
    // FALSE switches the reports of unreachable ports off; they are on by default.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr,
                   nullptr) != 0) {
        return ::WSAGetLastError();
    }
    // Readers wait on the event loop or with a wake-up of their own, never
    // in the read itself.
    u_long nonBlocking = 1;
    // From here on a read of an empty queue fails with WSAEWOULDBLOCK, the code NothingWaiting
    // looks for.
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        return ::WSAGetLastError();
    }
    if (options.receiveQueueBytes > 0) {
        // A refusal leaves the system's default.
        const int bytes = options.receiveQueueBytes;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    }
    // With this option each datagram brings an IN_PKTINFO control message, from which Receive
    // takes the local address and the interface index; without it they stay empty and 0.
    if (options.reportLocalAddress && !EnableOption(socket, IPPROTO_IP, IP_PKTINFO)) {
        return ::WSAGetLastError();
    }
    return 0;
}

}  // namespace

int WinsockSocket::Startup() {
    // Winsock counts its start-ups; the one for the whole process is never
    // undone, as the process's end cleans up.
    static const int result = [] {
        // The initialiser of a local static runs once, even when several threads arrive together.
        // A failure is kept too: later calls return the same code without a new attempt.
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

std::string WinsockSocket::ErrorText(int code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // into the pointer, which is why the address of text is passed under a cast; LocalFree gives
    // the memory back. When the call fails, length is 0 and text stays null, so wide becomes
    // empty.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    // The system ends its texts with a full stop and a line break.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
        wide.pop_back();
    }
    // A code the system has no text for is given by its number. Returning here also keeps an empty
    // string from WideCharToMultiByte, which fails on a length of 0.
    if (wide.empty()) {
        return "Windows error " + std::to_string(code);
    }
    // The first call has no output buffer and only returns the number of bytes needed; the second
    // fills a string of that size. As the length is passed, no closing zero is counted.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

int WinsockSocket::ErrorNumber(int code) {
    // WSAEADDRINUSE, for example, becomes EADDRINUSE, while WSAETIMEDOUT is not in the table and
    // comes back as it is.
    const auto* pair = std::find_if(std::begin(ErrorNumbers), std::end(ErrorNumbers),
                                    [code](const ErrorPair& candidate) { return candidate.winsock == code; });
    return pair != std::end(ErrorNumbers) ? pair->number : code;
}

int WinsockSocket::WinsockCode(int number) {
    const auto* pair = std::find_if(std::begin(ErrorNumbers), std::end(ErrorNumbers),
                                    [number](const ErrorPair& candidate) { return candidate.number == number; });
    return pair != std::end(ErrorNumbers) ? pair->winsock : number;
}

bool WinsockSocket::NothingWaiting(int code) {
    return code == WSAEWOULDBLOCK;
}

std::variant<WinsockSocket, int> WinsockSocket::Bind(std::uint16_t port, const Options& options) {
    if (const int started = Startup(); started != 0) {
        return started;
    }
    // A child process does not inherit the handle; one that did would keep the port taken after
    // this socket is closed.
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return ::WSAGetLastError();
    }
    // From here a failure is only noted, so that each failing path passes the one closesocket
    // below. The code is fetched before that call, which could replace it.
    int failure = Prepare(socket, port, options);
    sockaddr_in local{};
    int length = sizeof local;
    // When port is 0 the number is known only after the bind, so localPort() reports what the
    // system answers here, not what was asked for.
    if (failure == 0 && ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        failure = ::WSAGetLastError();
    }
    if (failure != 0) {
        ::closesocket(socket);
        return failure;
    }
    return WinsockSocket(static_cast<Handle>(socket), EndpointOf(local).port);
}

// The object moved from keeps its port number but holds INVALID_SOCKET, so its destructor closes
// nothing.
WinsockSocket::WinsockSocket(WinsockSocket&& other) noexcept : handle_(other.Release()), localPort_(other.localPort_) {}

WinsockSocket& WinsockSocket::operator=(WinsockSocket&& other) noexcept {
    // Without this check, assigning an object to itself would close its socket and then keep the
    // dead handle.
    if (this != &other) {
        Close(handle_);
        handle_ = other.Release();
        localPort_ = other.localPort_;
    }
    return *this;
}

WinsockSocket::~WinsockSocket() {
    Close(handle_);
}

WinsockSocket::Handle WinsockSocket::Release() {
    // Leaves INVALID_SOCKET behind, so a second Release returns that value, which Close ignores.
    return std::exchange(handle_, static_cast<Handle>(INVALID_SOCKET));
}

int WinsockSocket::ChangeMembership(Handle handle, bool join, Ipv4Address group, int interfaceIndex,
                                    std::optional<Ipv4Address> source) {
    // Winsock takes an interface index where the interface's address would
    // stand, written as the address 0.0.0.index, so that an interface is
    // named however many addresses it has.
    IN_ADDR byIndex{};
    byIndex.s_addr = ::htonl(static_cast<u_long>(interfaceIndex));
    const auto addressOf = [](Ipv4Address address) { return SocketAddressOf({address, 0}).sin_addr; };
    int result = 0;
    // Membership for one sender and for any sender use different options and structures. To leave,
    // pass the same group, interface and source as in the join.
    if (source) {
        ip_mreq_source request{};
        request.imr_multiaddr = addressOf(group);
        request.imr_sourceaddr = addressOf(*source);
        request.imr_interface = byIndex;
        result = ::setsockopt(SocketOf(handle), IPPROTO_IP, join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP,
                              reinterpret_cast<const char*>(&request), sizeof request);
    } else {
        ip_mreq request{};
        request.imr_multiaddr = addressOf(group);
        request.imr_interface = byIndex;
        result = ::setsockopt(SocketOf(handle), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                              reinterpret_cast<const char*>(&request), sizeof request);
    }
    return result == 0 ? 0 : ::WSAGetLastError();
}

int WinsockSocket::SetMulticastSending(Handle handle, int interfaceIndex, int timeToLive, bool loop) {
    // The index in the address's place, 0.0.0.index, as for the joins.
    const DWORD outgoing = ::htonl(static_cast<u_long>(interfaceIndex));
    const auto ttl = static_cast<DWORD>(timeToLive);
    const DWORD looped = loop ? 1 : 0;
    const SOCKET socket = SocketOf(handle);
    // The || stops at the first refusal, so WSAGetLastError still speaks of the option that
    // failed. Options set before it stay set.
    if (::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&outgoing), sizeof outgoing) !=
            0 ||
        ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0 ||
        ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&looped), sizeof looped) !=
            0) {
        return ::WSAGetLastError();
    }
    return 0;
}

void WinsockSocket::Close(Handle handle) {
    // Released and moved-from objects hold INVALID_SOCKET, so the destructor and the move
    // assignment can call this without looking first.
    if (SocketOf(handle) != INVALID_SOCKET) {
        ::closesocket(SocketOf(handle));
    }
}

int WinsockSocket::ReceiveQueueBytes(Handle handle) {
    // If getsockopt fails, this 0 is the answer.
    int bytes = 0;
    int length = sizeof bytes;
    ::getsockopt(SocketOf(handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &length);
    return bytes;
}

bool WinsockSocket::DatagramWaiting(Handle handle) {
    // The socket never blocks: the look says at once. A datagram larger
    // than the byte still waits, whole.
    char byte = 0;
    // MSG_PEEK leaves the datagram in the queue. An empty datagram reads as 0 bytes and still
    // counts as waiting, hence >= 0; an empty queue fails with WSAEWOULDBLOCK and gives false.
    return ::recv(SocketOf(handle), &byte, sizeof byte, MSG_PEEK) >= 0 || ::WSAGetLastError() == WSAEMSGSIZE;
}

bool WinsockSocket::broadcastAllowed() const {
    DWORD allowed = 0;
    int length = sizeof allowed;
    return ::getsockopt(SocketOf(handle_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&allowed), &length) == 0 &&
           allowed != 0;
}

std::variant<WinsockSocket::Received, int> WinsockSocket::Receive(Handle handle, std::span<std::uint8_t> buffer) {
    // The pointer is the same for every socket of the provider: looked up
    // once, with the first socket read.
    static const auto receiveMessage = [handle] {
        // WSARecvMsg is reached through a pointer that WSAIoctl looks up by this GUID. If the
        // lookup fails, function stays null and Receive answers WSAEOPNOTSUPP.
        GUID receiveMessageId = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG function = nullptr;
        DWORD returned = 0;
        ::WSAIoctl(SocketOf(handle), SIO_GET_EXTENSION_FUNCTION_POINTER, &receiveMessageId, sizeof receiveMessageId,
                   &function, sizeof function, &returned, nullptr, nullptr);
        return function;
    }();
    if (receiveMessage == nullptr) {
        return WSAEOPNOTSUPP;
    }
    sockaddr_in sender{};
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    // The buffer is read through WSACMSGHDR pointers, and a plain char array would not promise
    // their alignment.
    alignas(WSACMSGHDR) char control[ControlSpace]{};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&sender);
    message.namelen = sizeof sender;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = {sizeof control, control};
    DWORD read = 0;
    // With no overlapped structure the call completes before it returns. A datagram longer than
    // the buffer fails with WSAEMSGSIZE, which a buffer of BufferSize bytes rules out.
    if (receiveMessage(SocketOf(handle), &message, &read, nullptr, nullptr) != 0) {
        return ::WSAGetLastError();
    }
    Received received{read, EndpointOf(sender), std::nullopt, 0};
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO information{};
            // Copied out instead of read through a cast pointer, so that the alignment of the data
            // in the buffer does not matter.
            std::memcpy(&information, WSA_CMSG_DATA(header), sizeof information);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr = information.ipi_addr;
            received.localAddress = EndpointOf(local).address;
            received.interfaceIndex = static_cast<int>(information.ipi_ifindex);
        }
    }
    return received;
}

int WinsockSocket::SendTo(Handle handle, std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    // A datagram goes out whole or is refused, so the number of bytes sent needs no check.
    if (::sendto(SocketOf(handle), reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        return ::WSAGetLastError();
    }
    return 0;
}

int WinsockSocket::SendTo(Handle handle, std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                          int interfaceIndex, Ipv4Address interfaceAddress) {
    sockaddr_in address = SocketAddressOf(destination);
    // WSABUF has no const form; sending only reads the bytes, so the caller's payload is not
    // changed.
    WSABUF data{static_cast<ULONG>(payload.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(payload.data()))};
    alignas(WSACMSGHDR) char control[ControlSpace]{};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&address);
    message.namelen = sizeof address;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = {sizeof control, control};
    // Control must be filled in before this line: WSA_CMSG_FIRSTHDR reads its length and returns
    // null when no header fits.
    WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    // WSA_CMSG_LEN counts header and data without the padding at the end, which ControlSpace does
    // include.
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO information{};
    information.ipi_ifindex = static_cast<ULONG>(interfaceIndex);
    information.ipi_addr = SocketAddressOf({interfaceAddress, 0}).sin_addr;
    std::memcpy(WSA_CMSG_DATA(header), &information, sizeof information);
    DWORD sent = 0;
    if (::WSASendMsg(SocketOf(handle), &message, 0, &sent, nullptr, nullptr) != 0) {
        return ::WSAGetLastError();
    }
    return 0;
}
