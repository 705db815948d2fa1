#include "ui/system/DatagramSocket.h"

#include "ui/system/SystemLogging.h"
#include "ui/system/windows/WinsockSocket.h"

#include <algorithm>

// Windows keeps no count of the datagrams a socket's queue drops, and its
// sockets stamp no arrival time: those options are taken and left unanswered.

namespace {

SocketError ErrorOf(int code) {
    return SocketError{WinsockSocket::ErrorNumber(code), QString::fromStdString(WinsockSocket::ErrorText(code))};
}

}  // namespace

struct DatagramSocket::ReadBatch {
    explicit ReadBatch(WinsockSocket bound)
        : socket(std::move(bound)), buffer(std::make_unique_for_overwrite<std::uint8_t[]>(WinsockSocket::BufferSize)) {}

    WinsockSocket socket;
    // Winsock reads one datagram a call: one buffer serves the whole batch.
    std::unique_ptr<std::uint8_t[]> buffer;
};

QString SystemErrorText(int code) {
    return QString::fromStdString(WinsockSocket::ErrorText(WinsockSocket::WinsockCode(code)));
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
    const auto descriptor = static_cast<qintptr>(socket.handle());
    const std::uint16_t localPort = socket.localPort();
    std::unique_ptr<DatagramSocket> result(new DatagramSocket(descriptor, localPort, std::move(handler), options));
    result->batch_ = std::make_unique<ReadBatch>(std::move(socket));
    return result;
}

DatagramSocket::DatagramSocket(qintptr descriptor, std::uint16_t localPort, ReceiveHandler handler,
                               const Options& options)
    : descriptor_(descriptor),
      localPort_(localPort),
      handler_(std::move(handler)),
      options_(options),
      notifier_(descriptor, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &DatagramSocket::OnReadable);
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    pause_.setInterval(options_.pauseAfterEmptyMs);
    connect(&pause_, &QTimer::timeout, this, [this] { notifier_.setEnabled(!stopped_); });
}

DatagramSocket::~DatagramSocket() {
    // No notification may arrive for a closed socket; the batch closes it.
    notifier_.setEnabled(false);
}

std::optional<std::uint32_t> DatagramSocket::QueueDrops() const {
    return std::nullopt;
}

int DatagramSocket::receiveQueueBytes() const {
    return batch_->socket.receiveQueueBytes();
}

void DatagramSocket::SetPauseAfterEmptyMs(int milliseconds) {
    options_.pauseAfterEmptyMs = milliseconds;
    pause_.setInterval(milliseconds);
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination) {
    if (const int code = batch_->socket.SendTo(payload, destination); code != 0) {
        return ErrorOf(code);
    }
    return std::nullopt;
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination, int interfaceIndex,
                                                  Ipv4Address interfaceAddress) {
    if (const int code = batch_->socket.SendTo(payload, destination, interfaceIndex, interfaceAddress); code != 0) {
        return ErrorOf(code);
    }
    return std::nullopt;
}

void DatagramSocket::OnReadable() {
    const int read = ReceiveBatch(options_.readsPerNotification);
    if (read < options_.readsPerNotification && options_.pauseAfterEmptyMs > 0 && !stopped_) {
        notifier_.setEnabled(false);
        pause_.start();
    }
}

void DatagramSocket::StopReading() {
    stopped_ = true;
    pause_.stop();
    notifier_.setEnabled(false);
}

int DatagramSocket::ReceiveBatch(int limit) {
    const std::span buffer(batch_->buffer.get(), WinsockSocket::BufferSize);
    int read = 0;
    for (; read < std::max(limit, 1) && !stopped_; ++read) {
        const auto result = batch_->socket.Receive(buffer);
        if (const int* code = std::get_if<int>(&result)) {
            if (!WinsockSocket::NothingWaiting(*code)) {
                // Nobody waits on a read to say why it failed; the socket
                // reads again at its next notification.
                qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                          WinsockSocket::ErrorText(*code).c_str());
            }
            break;
        }
        const auto& received = std::get<WinsockSocket::Received>(result);
        handler_(Datagram{buffer.first(received.size), received.sender, received.localAddress, received.interfaceIndex,
                          std::nullopt, std::nullopt});
    }
    return read;
}
