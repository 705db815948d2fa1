// How well a repeat keeps its schedule: the repeat schedule drives sends of
// a datagram with tokens through a real terminal socket to a peer on
// 127.0.0.1, as the window's Repeat and wirelark send --repeat do, and the
// figures are how long the whole took against the ideal, how late single
// sends were against their own slot, and how many slots the schedule skipped
// because it had fallen behind. Then the same with a plain interval timer
// that counts from the send before, for comparison.
//
//   repeat_bench [--count N] [--interval MS]
#include "core/payload/PayloadTemplate.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/repeat/RepeatSchedule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double totalMs = 0;
    double idealMs = 0;
    double meanLateMs = 0;
    double worstLateMs = 0;
    std::uint64_t received = 0;
    std::uint64_t skipped = 0;
};

// The send times, in nanoseconds from the first due send, and the slot each
// went out in (its index, unless slots were skipped), as the figures measure
// them.
Figures Measure(const std::vector<qint64>& sentAt, const std::vector<std::uint64_t>& sendSlots,
                std::int64_t intervalMs) {
    Figures figures;
    const double nanosecondsPerMs = 1e6;
    figures.totalMs = static_cast<double>(sentAt.back()) / nanosecondsPerMs;
    figures.idealMs = static_cast<double>(intervalMs) * static_cast<double>(sentAt.size() - 1);
    double lateSum = 0;
    for (std::size_t index = 0; index < sentAt.size(); ++index) {
        const double late =
            static_cast<double>(sentAt[index]) / nanosecondsPerMs - static_cast<double>(intervalMs) * sendSlots[index];
        lateSum += late;
        figures.worstLateMs = std::max(figures.worstLateMs, late);
    }
    figures.meanLateMs = lateSum / static_cast<double>(sentAt.size());
    figures.skipped = sendSlots.back() + 1 - sendSlots.size();
    return figures;
}

void Print(const char* name, const Figures& figures, std::uint64_t count) {
    std::printf(
        "%-34s %8.1f ms for %llu sends (ideal %.1f ms, %+.2f %%), late by %.3f ms on average, %.3f ms at "
        "worst; %llu slots skipped; %llu received\n",
        name, figures.totalMs, static_cast<unsigned long long>(count), figures.idealMs,
        figures.idealMs > 0 ? 100.0 * (figures.totalMs - figures.idealMs) / figures.idealMs : 0.0, figures.meanLateMs,
        figures.worstLateMs, static_cast<unsigned long long>(figures.skipped),
        static_cast<unsigned long long>(figures.received));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    std::uint64_t count = 1000;
    std::int64_t intervalMs = 1;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--count")); at > 0 && at + 1 < arguments.size()) {
        count = std::max<qulonglong>(2, arguments[at + 1].toULongLong());
    }
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--interval")); at > 0 && at + 1 < arguments.size()) {
        intervalMs = std::clamp<qlonglong>(arguments[at + 1].toLongLong(), 1, RepeatSchedule::LongestIntervalMs);
    }

    QUdpSocket peer;
    if (!peer.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        std::fprintf(stderr, "cannot bind the peer\n");
        return 1;
    }
    std::uint64_t received = 0;
    QObject::connect(&peer, &QUdpSocket::readyRead, [&] {
        while (peer.hasPendingDatagrams()) {
            peer.readDatagram(nullptr, 0);
            ++received;
        }
    });
    auto created = TerminalSocket::Create(0, [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {});
    if (!std::holds_alternative<std::unique_ptr<TerminalSocket>>(created)) {
        std::fprintf(stderr, "cannot bind the terminal socket\n");
        return 1;
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    const Ipv4Endpoint destination{Ipv4Address::Loopback(), peer.localPort()};
    const auto payload = PayloadTemplate::Parse("01 03 {seq:u16be} 00 0A {crc16-modbus}", SendBytesForm::HexBytes);

    std::vector<qint64> sentAt;
    sentAt.reserve(count);
    std::vector<std::uint64_t> sendSlots;
    sendSlots.reserve(count);
    QElapsedTimer clock;
    const auto send = [&](std::uint64_t number) {
        const auto bytes = payload.payload.Evaluate({number, {}});
        socket->SendTo(bytes, destination);
        if (number == 1) {
            clock.start();
        }
        sentAt.push_back(clock.nsecsElapsed());
    };
    const auto settle = [&] {
        // What is still on its way arrives within a few turns of the loop.
        QElapsedTimer waited;
        waited.start();
        while (received < sentAt.size() && waited.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };
    std::printf("%llu sends every %lld ms to 127.0.0.1, a 8-byte datagram with {seq:u16be} and {crc16-modbus}\n",
                static_cast<unsigned long long>(count), static_cast<long long>(intervalMs));

    RepeatSchedule schedule;
    QObject::connect(&schedule, &RepeatSchedule::due, [&](std::uint64_t number) {
        send(number);
        sendSlots.push_back(number - 1 + schedule.skipped());
    });
    QObject::connect(&schedule, &RepeatSchedule::finished, &application, &QCoreApplication::quit);
    schedule.Start(intervalMs, count);
    QCoreApplication::exec();
    settle();
    Figures scheduled = Measure(sentAt, sendSlots, intervalMs);
    scheduled.received = received;
    Print("repeat schedule (from the start)", scheduled, count);

    // The same sends from an interval timer, each timed from the one before.
    sentAt.clear();
    sendSlots.clear();
    received = 0;
    QTimer interval;
    interval.setTimerType(Qt::PreciseTimer);
    interval.setInterval(static_cast<int>(intervalMs));
    std::uint64_t number = 0;
    QObject::connect(&interval, &QTimer::timeout, [&] {
        send(++number);
        sendSlots.push_back(number - 1);
        if (number == count) {
            interval.stop();
            QCoreApplication::quit();
        }
    });
    send(++number);
    sendSlots.push_back(0);
    interval.start();
    QCoreApplication::exec();
    settle();
    Figures timed = Measure(sentAt, sendSlots, intervalMs);
    timed.received = received;
    Print("interval timer (from the last send)", timed, count);
    return 0;
}
