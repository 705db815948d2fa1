#include "ui/system/DatagramSocket.h"

#include "core/base/DatagramRing.h"
#include "ui/system/ReceiveThread.h"
#include "ui/system/SystemLogging.h"
#include "ui/system/windows/ReadBatch.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

// Windows keeps no count of the datagrams a socket's queue drops, and its
// sockets stamp neither arrival nor sending times: those options are taken
// and left unanswered.

namespace {

SocketError ErrorOf(int code) {
    return SocketError{WinsockSocket::ErrorNumber(code), QString::fromStdString(WinsockSocket::ErrorText(code))};
}

}  // namespace

QString SystemErrorText(int code) {
    return QString::fromStdString(WinsockSocket::ErrorText(WinsockSocket::WinsockCode(code)));
}

std::string ReadErrorText(int code) {
    return WinsockSocket::ErrorText(code);
}

std::optional<SocketError> DatagramSocket::ChangeMembership(Membership change, Ipv4Address group, int interfaceIndex,
                                                            std::optional<Ipv4Address> source) {
    const int code =
        WinsockSocket::ChangeMembership(descriptor_, change == Membership::Join, group, interfaceIndex, source);
    if (code != 0) {
        return ErrorOf(code);
    }
    return std::nullopt;
}

std::optional<SocketError> DatagramSocket::SetMulticastSending(const MulticastSending& sending) {
    const int code =
        WinsockSocket::SetMulticastSending(descriptor_, sending.interfaceIndex, sending.timeToLive, sending.loop);
    if (code != 0) {
        return ErrorOf(code);
    }
    return std::nullopt;
}

bool SocketLayerAvailable() {
    return std::holds_alternative<WinsockSocket>(WinsockSocket::Bind(0, {}));
}

DatagramSocket::BindResult DatagramSocket::Bind(std::uint16_t port, ReceiveHandler handler, const Options& options) {
    auto bound = WinsockSocket::Bind(port, {options.receiveQueueBytes, options.reportLocalAddress});
    if (const int* code = std::get_if<int>(&bound)) {
        return ErrorOf(*code);
    }
    auto& socket = std::get<WinsockSocket>(bound);
    // A reader thread wakes the event loop through an event of the system's
    // (manual reset, as an event counter stays set until read), so that the
    // ring is all the two threads share.
    HANDLE wake = nullptr;
    if (options.ringBytes > 0 && (wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr)) == nullptr) {
        return ErrorOf(static_cast<int>(::GetLastError()));
    }
    const std::uint16_t localPort = socket.localPort();
    std::unique_ptr<DatagramSocket> made(
        new DatagramSocket(socket.Release(), wake, localPort, std::move(handler), options));
    // A reader thread that cannot wait for the socket is a socket that
    // cannot listen, said as a bind that failed is.
    if (made->reader_ && made->reader_->startError() != 0) {
        return ErrorOf(made->reader_->startError());
    }
    return made;
}

DatagramSocket::DatagramSocket(SocketDescriptor descriptor, WakeDescriptor wakeDescriptor, std::uint16_t localPort,
                               ReceiveHandler handler, const Options& options)
    : descriptor_(descriptor),
      sender_(std::make_unique<DatagramSender>(descriptor, false)),
      localPort_(localPort),
      handler_(std::move(handler)),
      options_(options),
      notifier_(static_cast<qintptr>(descriptor), QSocketNotifier::Read) {
    takeTimer_.setSingleShot(true);
    connect(&takeTimer_, &QTimer::timeout, this, [this] { TakeFromRing(false); });
    sinceTaken_.start();
    if (options_.ringBytes == 0) {
        batch_ = std::make_unique<ReadBatch>(BatchSize());
        connect(&notifier_, &QSocketNotifier::activated, this, &DatagramSocket::OnReadable);
        return;
    }
    // The thread waits on the socket's own event: the event loop lets go of
    // the socket first.
    notifier_.setEnabled(false);
    ring_ = std::make_unique<DatagramRing>(options_.ringBytes);
    wakeDescriptor_ = wakeDescriptor;
    wakeNotifier_ = std::make_unique<QWinEventNotifier>(wakeDescriptor_);
    connect(wakeNotifier_.get(), &QWinEventNotifier::activated, this, &DatagramSocket::OnGathered);
    reader_ = std::make_unique<ReceiveThread>(descriptor_, localPort_, *ring_, *sender_, options_.answerer,
                                              [wake = wakeDescriptor_] { ::SetEvent(wake); });
}

DatagramSocket::~DatagramSocket() {
    // Nothing is read from a closed socket: the thread ends first, and no
    // notification arrives afterwards.
    reader_.reset();
    notifier_.setEnabled(false);
    WinsockSocket::Close(descriptor_);
    if (wakeNotifier_) {
        wakeNotifier_->setEnabled(false);
        ::CloseHandle(wakeDescriptor_);
    }
}

std::optional<std::uint32_t> DatagramSocket::DropsCounted() const {
    return std::nullopt;
}

bool DatagramSocket::DatagramsWaiting() const {
    return WinsockSocket::DatagramWaiting(descriptor_);
}

int DatagramSocket::receiveQueueBytes() const {
    return WinsockSocket::ReceiveQueueBytes(descriptor_);
}

int DatagramSocket::ReadWaiting(int limit, int& error) {
    // Winsock reads one datagram a call: a turn of calls until the limit or
    // until nothing more waits.
    const int read = batch_->Receive(descriptor_, limit);
    if (read < 0) {
        error = WinsockSocket::NothingWaiting(batch_->lastError()) ? 0 : batch_->lastError();
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        handler_(batch_->At(index));
    }
    return read;
}

void DatagramSocket::AcknowledgeWake() {
    ::ResetEvent(wakeDescriptor_);
}
