#pragma once

#include "core/base/TrafficCounters.h"
#include "core/packetlog/PacketRecord.h"
#include "core/packetlog/RecordTimeline.h"
#include "ui/capture/CaptureFile.h"
#include "ui/endpoint/TerminalSocket.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the commands print of the datagrams they receive and the replies they
// send: each shown one as the history text would gain it in a display
// format, with its time line before it when asked, or every one as a line of
// JSON, a reply's to a send of ours with its time ("rtt_ms"), a rule's
// answer with how long after the request it went ("answered_ms"); and, when
// asked, a capture of every one.
class DatagramPrinter {
public:
    struct Options {
        DisplayFormat format = DisplayFormat::HexAsciiWithBoundary;
        bool json = false;
        // Empty: no capture; "-": to standard output, which then carries
        // nothing else.
        QString capturePath;
        // A time line before each record of the text formats.
        bool times = false;
    };

    explicit DatagramPrinter(const Options& options);
    // Writes what waits to be printed.
    ~DatagramPrinter();

    DatagramPrinter(const DatagramPrinter&) = delete;
    DatagramPrinter& operator=(const DatagramPrinter&) = delete;

    // Opens the capture; why not, when it cannot.
    std::optional<QString> Start();
    // Adds one received datagram to the capture, when there is one.
    void Record(const TerminalSocket::Arrival& arrival);
    // Prints one received datagram; the record is nothing when it is not
    // shown. Returns whether it was shown.
    bool Print(const TerminalSocket::Arrival& arrival, const PacketRecord* record, std::uint16_t localPort);
    // Prints and captures one datagram that a rule sent: a sent record in the
    // text formats, a "tx" line naming the rule in JSON. The record's
    // RecordStamp::requestTimeMicroseconds says when the request it answers
    // arrived.
    void PrintSent(const PacketRecord& record, const QString& rule);
    // Adds one datagram a rule sent to the capture alone.
    void RecordSent(const PacketRecord& record);
    // In JSON, the command's counts as its last line:
    // {"summary": {"sent": 12, "skipped": 0}}; nothing in the text formats.
    void PrintSummary(std::initializer_list<std::pair<std::string_view, std::uint64_t>> counts);
    // A datagram sent and not printed: replies to it are timed from it.
    void NoteSent(const Ipv4Endpoint& destination, std::int64_t timeMicroseconds);
    // How long after the send it answers the datagram printed last arrived,
    // when it is a reply to one.
    std::optional<std::int64_t> lastReplyAfter() const { return lastTimes_.replyAfterMicroseconds; }
    // Writes the rest of the capture and closes it; why the capture failed,
    // when it did.
    std::optional<QString> Finish();

    // "2026-12-17T05:23:03.123456Z"
    static std::string JsonTime(std::int64_t microseconds);

private:
    // Output gathers in a block that is written when it grows large, and
    // otherwise as soon as the event loop has nothing more to hand on: one
    // system call for many datagrams under a flood, and a datagram on a
    // quiet socket printed at once.
    static constexpr std::size_t BlockBytes = std::size_t{256} * 1024;

    void Write(std::string_view text);
    // The block grew: written now when large, else once the event loop's
    // turn is over.
    void Grown();
    void WriteBlock();
    // The record's rendering, after its time line when asked.
    void WriteRecord(const PacketRecord& record, const RecordTimes& times);

    Options options_;
    RecordTimeline timeline_;
    RecordTimes lastTimes_;
    std::unique_ptr<CaptureFile> capture_;
    std::FILE* out_ = stdout;
    std::string block_;
    bool blockDue_ = false;
    // Owns the event loop's call that writes the block, which goes with it.
    QObject blockWriter_;
};

// The format a command-line name stands for: hex, hex-boundary, text,
// text-boundary.
std::optional<DisplayFormat> DisplayFormatNamed(const QString& name);
