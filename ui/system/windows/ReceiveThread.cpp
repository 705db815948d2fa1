#include "ui/system/ReceiveThread.h"

#include "ui/system/SystemLogging.h"
#include "ui/system/windows/ReadBatch.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace {

SOCKET SocketOf(SocketDescriptor descriptor) {
    return static_cast<SOCKET>(descriptor);
}

}  // namespace

ReceiveThread::ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring, Wake wake)
    : descriptor_(descriptor),
      localPort_(localPort),
      ring_(ring),
      wake_(std::move(wake)),
      batch_(std::make_unique<ReadBatch>(BatchSize)) {
    // Winsock sets the event whenever a datagram waits; the socket stays
    // non-blocking, and the thread waits on the event instead of in a read.
    readable_ = ::WSACreateEvent();
    if (readable_ == WSA_INVALID_EVENT ||
        ::WSAEventSelect(SocketOf(descriptor_), static_cast<WSAEVENT>(readable_), FD_READ) != 0) {
        qCWarning(lcSocket, "UDP port %u cannot be waited on: %s", unsigned{localPort_},
                  WinsockSocket::ErrorText(::WSAGetLastError()).c_str());
    }
    thread_ = std::thread(&ReceiveThread::Run, this);
}

ReceiveThread::~ReceiveThread() {
    Stop();
    if (readable_ != WSA_INVALID_EVENT && readable_ != nullptr) {
        ::WSAEventSelect(SocketOf(descriptor_), nullptr, 0);
        ::WSACloseEvent(static_cast<WSAEVENT>(readable_));
    }
}

int ReceiveThread::ReadTurn(bool finishing, int& error) {
    // The event is taken before the reads, so that a datagram arriving after
    // the last read sets it again.
    ::WSAResetEvent(static_cast<WSAEVENT>(readable_));
    const int read = batch_->Receive(descriptor_, BatchSize);
    if (read < 0) {
        error = WinsockSocket::NothingWaiting(batch_->lastError()) ? 0 : batch_->lastError();
        // Nothing waits: until a datagram comes, the wake or the backstop.
        if (error == 0 && !finishing) {
            ::WaitForSingleObject(readable_, WakeBackstopMs);
        }
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        ring_.Write(batch_->At(index));
    }
    return read;
}

void ReceiveThread::Interrupt() {
    // Ends a wait at once: the thread then looks whether it is to end.
    ::WSASetEvent(static_cast<WSAEVENT>(readable_));
}
