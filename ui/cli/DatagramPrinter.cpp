/*
 * Writes datagrams to the output as text or JSON lines and, when asked, to a capture file. Start()
 * opens the capture, the Record and Print methods feed it and the output, and Finish() writes what
 * is left and tells whether the capture failed. Printed text gathers in one block, written when it
 * is large enough or when the event loop next runs, so a burst costs few writes. A timeline sees
 * sends and arrivals alike and supplies the times shown with them.
 */
#include "ui/cli/DatagramPrinter.h"

#include "core/base/HexDigits.h"
#include "core/capture/RecordCapture.h"
#include "core/payload/ByteForms.h"
#include "ui/jsonfile/JsonText.h"
#include "ui/system/LocalTime.h"

#include <QDateTime>
#include <QTimer>

#include <cinttypes>

namespace {

constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

// Lower-case hex, two digits a byte, nothing between.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The shift gives the high digit; the second call passes the whole byte and relies on
        // HexDigit() using its low four bits. 0x4f becomes '4', then 'f'.
        text += HexDigit(byte >> 4, HexCase::Lower);
        text += HexDigit(byte, HexCase::Lower);
    }
    return text;
}

// The JSON line's fields that every datagram has.
std::string JsonFields(std::int64_t time, std::string_view direction, const Ipv4Endpoint& peer, std::uint16_t localPort,
                       std::span<const std::uint8_t> bytes) {
    // The object is left open: callers append further fields, each starting with a comma, and then
    // the closing brace. Nothing here is escaped, as the values are numbers, hex, times and
    // addresses.
    return "{\"time\": \"" + DatagramPrinter::JsonTime(time) + "\", \"direction\": \"" + std::string(direction) +
           "\", \"peer\": \"" + peer.ToString() + "\", \"local_port\": " + std::to_string(localPort) +
           ", \"length\": " + std::to_string(bytes.size()) + ", \"data\": \"" + Hex(bytes) + "\"";
}

// Where a received datagram came in, as JSON fields: the address it was sent
// to and the interface, as far as the system said.
std::string ArrivalFields(const TerminalSocket::Arrival& arrival) {
    std::string fields;
    if (!arrival.stamp.local.address.IsUnspecified()) {
        fields += ", \"to\": \"" + arrival.stamp.local.address.ToDotted() + '"';
    }
    if (!arrival.stamp.interfaceName.empty()) {
        QByteArray name;
        // The name comes from the system and may hold characters that JSON must escape;
        // AppendString() also adds the quotes.
        JsonText::AppendString(name, arrival.stamp.interfaceName);
        fields += ", \"interface\": " + name.toStdString();
    }
    return fields;
}

// A time of the record's times as a JSON field, when it has it.
std::string TimeField(std::string_view key, const std::optional<std::int64_t>& microseconds) {
    // A time that is not known leaves the field out altogether, rather than writing null.
    if (!microseconds) {
        return {};
    }
    return ", \"" + std::string(key) + "\": " + RecordTimes::MillisecondsText(*microseconds);
}

}  // namespace

// Names match exactly, case included; any other gives nothing, for the caller to report.
std::optional<DisplayFormat> DisplayFormatNamed(const QString& name) {
    if (name == QLatin1String("hex")) {
        return DisplayFormat::HexAscii;
    }
    if (name == QLatin1String("hex-boundary")) {
        return DisplayFormat::HexAsciiWithBoundary;
    }
    if (name == QLatin1String("text")) {
        return DisplayFormat::PlainText;
    }
    if (name == QLatin1String("text-boundary")) {
        return DisplayFormat::PlainTextWithBoundary;
    }
    return std::nullopt;
}

DatagramPrinter::DatagramPrinter(const Options& options) : options_(options) {
    // With the capture on standard output, what would be printed goes
    // nowhere.
    if (options_.capturePath == QLatin1String(CaptureFile::StandardOutput)) {
        out_ = nullptr;
    }
}

// Saves only the printed text. A capture still open here loses what it has pending, so Finish()
// has to come first.
DatagramPrinter::~DatagramPrinter() {
    WriteBlock();
}

// Nothing means success, also when no capture was asked for. Datagrams recorded before this call
// are not captured.
std::optional<QString> DatagramPrinter::Start() {
    if (options_.capturePath.isEmpty()) {
        return std::nullopt;
    }
    auto created = CaptureFile::Create(options_.capturePath);
    if (const auto* failure = std::get_if<QString>(&created)) {
        return *failure;
    }
    capture_ = std::move(std::get<std::unique_ptr<CaptureFile>>(created));
    return std::nullopt;
}

std::string DatagramPrinter::JsonTime(std::int64_t microseconds) {
    // Rounds down, also before 1970, so that the fraction is never negative. For -1 the division
    // gives 0 and the remainder is -1, so seconds is -1 and fraction 999999:
    // 1969-12-31T23:59:59.999999Z.
    const std::int64_t seconds = microseconds / MicrosecondsPerSecond - (microseconds % MicrosecondsPerSecond < 0);
    const std::int64_t fraction = microseconds - seconds * MicrosecondsPerSecond;
    const QString whole =
        QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%06" PRId64 "Z", fraction);
    return whole.toStdString() + tail;
}

// Print() does not capture, so a caller that wants an arrival both captured and printed calls
// both.
void DatagramPrinter::Record(const TerminalSocket::Arrival& arrival) {
    if (capture_) {
        capture_->Add(CaptureOf(arrival));
    }
}

// A null record stands for a datagram that is not to be shown: text output skips it, JSON still
// writes it. The result says whether it was one to show.
bool DatagramPrinter::Print(const TerminalSocket::Arrival& arrival, const PacketRecord* record,
                            std::uint16_t localPort) {
    // Datagrams that are not shown count for the times too: the JSON lines
    // show them.
    lastTimes_ = timeline_.Add(Rx, arrival.sender, arrival.stamp.timeMicroseconds);
    lastTimes_.NoteArrival(arrival.stamp.local.address, arrival.stamp.interfaceName);
    if (options_.json) {
        Write(JsonFields(arrival.stamp.timeMicroseconds, "rx", arrival.sender, localPort, arrival.bytes) +
              ArrivalFields(arrival) + TimeField("rtt_ms", lastTimes_.replyAfterMicroseconds) + "}\n");
    } else if (record != nullptr) {
        WriteRecord(*record, lastTimes_);
    }
    return record != nullptr;
}

void DatagramPrinter::RecordSent(const PacketRecord& record) {
    if (capture_) {
        capture_->Add(CaptureOf(record));
    }
}

void DatagramPrinter::PrintSent(const PacketRecord& record, const QString& rule) {
    // Captures the datagram too, so calling RecordSent() as well would put it into the capture
    // twice.
    RecordSent(record);
    lastTimes_ = timeline_.Add(record);
    if (!options_.json) {
        WriteRecord(record, lastTimes_);
        return;
    }
    QByteArray name;
    JsonText::AppendString(name, rule.toStdString());
    Write(
        JsonFields(record.stamp().timeMicroseconds, "tx", record.peer(), record.stamp().local.port, record.payload()) +
        ", \"rule\": " + name.toStdString() + TimeField("answered_ms", lastTimes_.answeredAfterMicroseconds) + "}\n");
}

// Enters a send in the timeline without printing or capturing it.
void DatagramPrinter::NoteSent(const Ipv4Endpoint& destination, std::int64_t timeMicroseconds) {
    lastTimes_ = timeline_.Add(Tx, destination, timeMicroseconds);
}

void DatagramPrinter::WriteRecord(const PacketRecord& record, const RecordTimes& times) {
    if (out_ == nullptr) {
        return;
    }
    // Rendered straight into the block.
    const std::size_t start = block_.size();
    const auto size = static_cast<std::size_t>(record.RenderedSize(options_.format, false));
    // Makes room for the most that can be written, then cuts back to what was. From a block of 100
    // bytes with a size of 80 and no times, it grows to 180; if Render() gives 78, it ends at 178.
    // RenderedSize() must never be too small, or Render() would write past the end.
    block_.resize(start + size + (options_.times ? RecordTimes::MostCharacters : 0));
    std::size_t written = start;
    if (options_.times) {
        written += static_cast<std::size_t>(
            times.Render(block_.data() + written, UtcOffsetSeconds(times.timeMicroseconds)));
    }
    written += static_cast<std::size_t>(record.Render(block_.data() + written, options_.format, false));
    block_.resize(written);
    Grown();
}

void DatagramPrinter::PrintSummary(std::initializer_list<std::pair<std::string_view, std::uint64_t>> counts) {
    if (!options_.json) {
        return;
    }
    std::string line = "{\"summary\": {";
    for (const auto& [name, count] : counts) {
        // Only before the first count does the line end in '{', so this puts commas between counts
        // and none in front: rx 3 and tx 1 give {"summary": {"rx": 3, "tx": 1}}. Names go in
        // unescaped and must be plain.
        if (line.back() != '{') {
            line += ", ";
        }
        line += '"' + std::string(name) + "\": " + std::to_string(count);
    }
    Write(line + "}}\n");
}

void DatagramPrinter::Write(std::string_view text) {
    if (out_ != nullptr) {
        block_.append(text);
        Grown();
    }
}

// Called after every addition to the block. A full block goes out at once; otherwise one zero
// timer is set, and blockDue_ keeps further additions from setting more. Without a running event
// loop, the text waits for a full block, Finish() or the destructor.
void DatagramPrinter::Grown() {
    if (block_.size() >= BlockBytes) {
        WriteBlock();
    } else if (!blockDue_) {
        blockDue_ = true;
        // With blockWriter_ as its context, the timer is dropped when that object is destroyed, so
        // the lambda does not run on a printer that is gone.
        QTimer::singleShot(0, &blockWriter_, [this] { WriteBlock(); });
    }
}

void DatagramPrinter::WriteBlock() {
    // Cleared even when the block went out because it was full. The timer then still pending finds
    // either newer text, which it writes, or an empty block.
    blockDue_ = false;
    if (out_ != nullptr && !block_.empty()) {
        std::fwrite(block_.data(), 1, block_.size(), out_);
        // Without the flush, output to a pipe would sit in the C library's buffer and its reader
        // would see it late.
        std::fflush(out_);
    }
    block_.clear();
}

std::optional<QString> DatagramPrinter::Finish() {
    WriteBlock();
    if (!capture_) {
        return std::nullopt;
    }
    std::optional<QString> failure = capture_->Close();
    // From here on nothing more is captured, and a second Finish() reports no failure.
    capture_.reset();
    return failure;
}
