// Drives the packet history with a sequence of additions, format changes,
// check box changes, clears, start-ups and looks of its pane, and checks after
// every step the ring, the room of the text, and the text against a shadow
// copy made eagerly from the records' renderings. The history makes its text
// only when it is asked for: after every step the part it made so far, and
// at every look and at the end the whole text, must be the shadow's.
//
// Input, a sequence of steps; the first byte of each, modulo 7, picks it:
//   0, 1  addition: 1 byte direction (any value), 4 bytes peer address,
//         2 bytes peer port, 4 bytes local port (signed), 1 byte how many
//         times the same datagram arrives (low 2 bits, plus 1), 2 bytes
//         payload length (below), then up to PatternSize bytes repeated to
//         that length
//   2     format change: 4 bytes, any signed number as the combo's selection
//   3     check box change: 4 bytes, any signed number as its state
//   4     "Clear History"
//   5     start-up: 1 byte display format (the byte of the flags word),
//         1 byte whose low bit is the hide-transmitted flag
//   6     the pane takes the text, as it does when it shows it
// Steps past MaxSteps, and those after the history has rendered
// RenderBudget characters, are not read.
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "core/packetlog/PacketHistory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A datagram of many kilobytes costs only this many input bytes.
constexpr std::size_t PatternSize = 64;
// Most lengths are those the terminal receives, 0 to 2048 bytes; a length word
// with its three top bits set stands for a large sent datagram, up to 65528
// bytes in steps of 8, which alone can fill the history text.
constexpr std::uint16_t LargeLengthBits = 0xE000;
constexpr std::uint16_t LargeLengthField = 0x1FFF;
constexpr std::size_t LargeLengthStep = 8;
constexpr std::size_t ReceivedLengths = 2049;

std::size_t PayloadLength(std::uint16_t lengthWord) {
    if ((lengthWord & LargeLengthBits) == LargeLengthBits) {
        return (lengthWord & LargeLengthField) * LargeLengthStep;
    }
    return lengthWord % ReceivedLengths;
}

// Every path of the history is reached within a few dozen steps: two rings'
// worth of additions, a rebuild of each kind around them, a clear and a
// start-up. Further steps only repeat those.
constexpr int MaxSteps = 64;
// Near the room every step rebuilds up to 200000 characters, and a run would
// spend its time there. One room's worth lets an input fill the text by
// additions and take one step more: an addition that does not fit, the one
// whose estimate falls short, a format or check box change. A rebuild starts
// afresh from the ring, so a second one there finds nothing new; and the
// rebuild of a record larger than the room ends the input at once.
constexpr std::int64_t RenderBudget = PacketHistory::TextRoom;

constexpr int KindCount = 7;
// Characters the text can hold besides its terminating zero.
constexpr std::int64_t TextCapacity = PacketHistory::TextRoom - 1;

// Counts the history's calls, and takes the text when told to, as a pane
// that shows it does: then the text must extend what it took before, unless a
// change since was a replacement.
class CountingPane : public HistoryPane {
public:
    void SetTextSource(TextSource textSource) override { source = std::move(textSource); }
    void TextChanged(Change change) override {
        ++changeCalls;
        lastChange = change;
        if (change == Change::Replaced) {
            replacedSinceTaken = true;
            ++replacements;
        }
    }
    void ScrollToEnd() override { ++scrollCalls; }

    std::string_view TakeText() {
        const std::string_view text = source();
        if (!replacedSinceTaken) {
            FUZZ_CHECK(text.substr(0, taken.size()) == taken);
        }
        taken.assign(text);
        replacedSinceTaken = false;
        return text;
    }
    void Forget() {
        changeCalls = 0;
        scrollCalls = 0;
        lastChange = Change::Replaced;
        taken.clear();
        replacedSinceTaken = true;
    }

    TextSource source;
    int changeCalls = 0;
    int scrollCalls = 0;
    Change lastChange = Change::Replaced;
    int replacements = 0;
    std::string taken;
    bool replacedSinceTaken = true;
};

// The formats that render anything; the others show no record.
constexpr int FormatCount = 4;

// What the history text must hold, and each record's rendering by ring slot
// and format, made the first time it is needed. A record is rendered at most
// once in each format, and not at all while it is hidden, so checking a
// rebuild costs copies of renderings, not a second rendering of the ring.
// Buffers are kept from input to input.
struct Shadow {
    Shadow() { text.reserve(static_cast<std::size_t>(PacketHistory::TextRoom)); }

    std::string text;
    std::array<std::array<std::string, FormatCount>, PacketHistory::SlotCount> renderings;
    std::array<std::array<bool, FormatCount>, PacketHistory::SlotCount> rendered{};
    // A format outside the four renders here.
    std::string otherFormat;
    // Characters the history rendered for the current input.
    std::int64_t historyRendered = 0;
};

void Render(const PacketRecord& record, DisplayFormat format, std::string& out) {
    out.resize(static_cast<std::size_t>(record.RenderedSize(format, false)));
    const std::int32_t written = record.Render(out.data(), format, false);
    FUZZ_CHECK(static_cast<std::size_t>(written) == out.size());
}

// What the history shows of a record that is, or is about to be, in ring slot
// index: nothing of a transmitted one while those are hidden (every other
// direction is shown as received), else its rendering in the format.
std::string_view Shown(const PacketRecord& record, int index, DisplayFormat format, bool hideTransmitted,
                       Shadow& shadow) {
    if (hideTransmitted && record.direction() == Tx) {
        return {};
    }
    const auto formatIndex = static_cast<std::int32_t>(format);
    if (formatIndex < 0 || formatIndex >= FormatCount) {
        Render(record, format, shadow.otherFormat);
        return shadow.otherFormat;
    }
    const auto slot = static_cast<std::size_t>(index);
    const auto column = static_cast<std::size_t>(formatIndex);
    std::string& rendering = shadow.renderings[slot][column];
    if (!shadow.rendered[slot][column]) {
        Render(record, format, rendering);
        shadow.rendered[slot][column] = true;
    }
    return rendering;
}

std::string_view ShownOfSlot(const PacketHistory& history, int index, Shadow& shadow) {
    return Shown(*history.slot(index), index, history.displayFormat(), history.hideTransmitted(), shadow);
}

int Previous(int index) {
    return (index + PacketHistory::SlotCount - 1) % PacketHistory::SlotCount;
}

// What a rebuild shows: the newest records whose renderings fit the room
// together, oldest first; the newest alone, cut to the room, when it is larger.
void RebuildText(const PacketHistory& history, Shadow& shadow) {
    const DisplayFormat format = history.displayFormat();
    const bool hide = history.hideTransmitted();
    int kept = 0;
    std::int64_t total = 0;
    int first = history.writeIndex();
    while (kept < history.RecordCount()) {
        const std::int64_t size = history.slot(Previous(first))->RenderedSize(format, hide);
        if (kept > 0 && total + size > TextCapacity) {
            break;
        }
        total += size;
        ++kept;
        first = Previous(first);
    }
    // The newest record is rendered whole even when it is cut to the room.
    shadow.historyRendered += total;
    shadow.text.clear();
    for (int back = 0, index = first; back < kept; ++back, index = (index + 1) % PacketHistory::SlotCount) {
        const std::string_view rendering = ShownOfSlot(history, index, shadow);
        const std::size_t room = static_cast<std::size_t>(TextCapacity) - shadow.text.size();
        shadow.text.append(rendering.substr(0, std::min(rendering.size(), room)));
    }
}

void CheckRing(const PacketHistory& history) {
    FUZZ_CHECK(history.writeIndex() < PacketHistory::SlotCount);
    FUZZ_CHECK(history.oldestIndex() < PacketHistory::SlotCount);
    FUZZ_CHECK(history.RecordCount() <= PacketHistory::SlotCount - 1);
    FUZZ_CHECK(history.slot(history.writeIndex()) == nullptr);
    for (int index = 0; index < PacketHistory::SlotCount; ++index) {
        const int offset = (index - history.oldestIndex() + PacketHistory::SlotCount) % PacketHistory::SlotCount;
        FUZZ_CHECK((history.slot(index) != nullptr) == (offset < history.RecordCount()));
    }
    FUZZ_CHECK(!history.rebuildInProgress());
    FUZZ_CHECK(history.historyLength() >= 0 && history.historyLength() <= TextCapacity);
    FUZZ_CHECK(history.madeText().size() <= static_cast<std::size_t>(history.historyLength()));
    FUZZ_CHECK(history.madeText().data()[history.madeText().size()] == '\0');
}

std::unique_ptr<PacketRecord> ReadRecord(FuzzInput& input, int& arrivals) {
    // Any byte: rendering reads every direction but Tx as received.
    const auto direction = static_cast<Direction>(input.Byte());
    Ipv4Endpoint peer;
    // The address bytes stand as they arrive, first octet first.
    const auto address = input.Bytes(Ipv4Address::Size);
    if (address.size() == Ipv4Address::Size) {
        peer.address = Ipv4Address::FromNetworkBytes(address.first<Ipv4Address::Size>());
    }
    peer.port = input.Word();
    const auto localPort = static_cast<std::int32_t>(input.DoubleWord());
    arrivals = (input.Byte() & 0x03) + 1;
    const std::size_t length = PayloadLength(input.Word());
    const auto pattern = input.Bytes(std::min(length, PatternSize));
    // Kept from record to record: a record copies the payload it is given.
    static std::vector<std::uint8_t> payload;
    payload.assign(length, 0);
    if (!pattern.empty()) {
        // The pattern, then what is filled so far copied behind itself: a
        // handful of copies in place of a traced comparison for every byte.
        std::memcpy(payload.data(), pattern.data(), pattern.size());
        for (std::size_t filled = pattern.size(); filled < length; filled *= 2) {
            std::memcpy(payload.data() + filled, payload.data(), std::min(filled, length - filled));
        }
    }
    return std::make_unique<PacketRecord>(payload, peer, localPort, direction);
}

std::unique_ptr<PacketRecord> Copy(const PacketRecord& record) {
    return std::make_unique<PacketRecord>(record.payload(), record.peer(), record.localPort(), record.direction());
}

// The whole text, made now, is the shadow's.
void CheckText(std::string_view text, const std::string& shadow) {
    FUZZ_CHECK(text.size() == shadow.size());
    FUZZ_CHECK(text == shadow);
}

// How much of the made text was checked, and until which replacement it
// stands: an append leaves what was made, a replacement may move it.
struct MadeChecked {
    std::size_t length = 0;
    int replacements = 0;
};

// What the history made so far, without asking it for more, is the start of
// the shadow; characters checked before are not checked again while they
// stand.
void CheckMadeText(const PacketHistory& history, const CountingPane& pane, const std::string& shadow,
                   MadeChecked& checked) {
    FUZZ_CHECK(history.historyLength() >= 0 && static_cast<std::size_t>(history.historyLength()) == shadow.size());
    const std::string_view made = history.madeText();
    FUZZ_CHECK(made.size() <= shadow.size());
    if (checked.replacements != pane.replacements) {
        checked = {0, pane.replacements};
    }
    std::size_t& from = checked.length;
    from = std::min(from, made.size());
    FUZZ_CHECK(made.substr(from) == std::string_view(shadow).substr(from, made.size() - from));
    from = made.size();
}

// Adds the record and checks that it was appended, or that the text was
// rebuilt, exactly when the append test says so. A record that repeats the
// previous addition's datagram is expected to render as it did.
void Add(PacketHistory& history, CountingPane& pane, Shadow& shadow, std::unique_ptr<PacketRecord> record,
         bool repeatsPrevious) {
    const std::int64_t length = history.historyLength();
    const std::int64_t estimate = record->EstimateSize(history.displayFormat());
    // The record takes the slot at the write index, and the renderings made
    // there before are another record's; a repeat's are the previous ones.
    const int writeIndex = history.writeIndex();
    const auto slot = static_cast<std::size_t>(writeIndex);
    shadow.rendered[slot].fill(false);
    if (repeatsPrevious) {
        const auto previous = static_cast<std::size_t>(Previous(writeIndex));
        for (std::size_t column = 0; column < FormatCount; ++column) {
            if (shadow.rendered[previous][column]) {
                shadow.renderings[slot][column] = shadow.renderings[previous][column];
                shadow.rendered[slot][column] = true;
            }
        }
    }
    const std::string_view rendering =
        Shown(*record, writeIndex, history.displayFormat(), history.hideTransmitted(), shadow);
    const auto size = static_cast<std::int64_t>(rendering.size());
    const bool appends = estimate + length < PacketHistory::TextRoom && size + length <= TextCapacity;
    if (appends) {
        shadow.text.append(rendering);
        shadow.historyRendered += size;
    }
    const int changeCalls = pane.changeCalls;
    const int scrollCalls = pane.scrollCalls;

    history.AddPacket(std::move(record));

    FUZZ_CHECK(pane.changeCalls == changeCalls + 1 && pane.scrollCalls == scrollCalls + 1);
    if (appends) {
        FUZZ_CHECK(pane.lastChange == HistoryPane::Change::Appended);
    } else {
        FUZZ_CHECK(pane.lastChange == HistoryPane::Change::Replaced);
        RebuildText(history, shadow);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One history for the whole run, started afresh for every input as the
    // terminal window's start-up does: a new one would clear its 200000
    // characters of text each time.
    static CountingPane pane;
    static PacketHistory history(&pane);
    static Shadow shadow;
    FuzzInput input(data, size);
    history.Reset(DisplayFormat::HexAscii, true);
    pane.Forget();
    shadow.text.clear();
    shadow.historyRendered = 0;
    MadeChecked checked;
    for (int step = 0; step < MaxSteps && shadow.historyRendered < RenderBudget && !input.empty(); ++step) {
        switch (input.Byte() % KindCount) {
        case 0:
        case 1: {
            int arrivals = 1;
            auto record = ReadRecord(input, arrivals);
            // Repeated arrivals also stop at the budget; the last one is made.
            for (int arrival = 1; arrival < arrivals && shadow.historyRendered < RenderBudget; ++arrival) {
                Add(history, pane, shadow, Copy(*record), arrival > 1);
                CheckRing(history);
                CheckMadeText(history, pane, shadow.text, checked);
            }
            Add(history, pane, shadow, std::move(record), arrivals > 1);
            break;
        }
        case 2: {
            const auto selection = static_cast<std::int32_t>(input.DoubleWord());
            history.OnDisplayFormatChange(selection);
            FUZZ_CHECK(static_cast<std::int32_t>(history.displayFormat()) == std::max(selection, 0));
            FUZZ_CHECK(pane.lastChange == HistoryPane::Change::Replaced);
            RebuildText(history, shadow);
            break;
        }
        case 3: {
            // The check box's state word: 1 is checked, anything else is not.
            const bool boxChecked = input.DoubleWord() == 1;
            history.OnDisplayTransmitted(boxChecked);
            FUZZ_CHECK(history.hideTransmitted() == !boxChecked);
            FUZZ_CHECK(pane.lastChange == HistoryPane::Change::Replaced);
            RebuildText(history, shadow);
            break;
        }
        case 4: {
            const int scrollCalls = pane.scrollCalls;
            history.ClearHistory();
            FUZZ_CHECK(history.RecordCount() == 0);
            FUZZ_CHECK(pane.scrollCalls == scrollCalls);
            FUZZ_CHECK(pane.lastChange == HistoryPane::Change::Replaced);
            shadow.text.clear();
            break;
        }
        case 5: {
            const auto format = static_cast<DisplayFormat>(input.Byte());
            const bool hideTransmitted = (input.Byte() & 1) != 0;
            history.Reset(format, hideTransmitted);
            FUZZ_CHECK(history.RecordCount() == 0);
            shadow.text.clear();
            // A start-up shows nothing: the pane takes the empty text afresh.
            pane.replacedSinceTaken = true;
            checked = {};
            break;
        }
        default:
            CheckText(pane.TakeText(), shadow.text);
            break;
        }
        CheckRing(history);
        CheckMadeText(history, pane, shadow.text, checked);
    }
    CheckText(history.text(), shadow.text);
    // The records go with the input that made them: what one input allocates
    // it frees, so libFuzzer never runs an input again to look for a leak.
    history.Reset(DisplayFormat::HexAscii, true);
    return 0;
}
