#pragma once

#include "core/packetlog/HistoryPane.h"
#include "core/packetlog/PacketRecord.h"
#include "core/packetlog/RecordTimeline.h"
#include "core/packetlog/RecordTimes.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

// The 20-slot ring of the most recent datagrams and the history text that the
// history pane shows.
//
// The text is made only when someone asks for it (text(), c_str(), the pane
// taking it): an addition or a rebuild decides from the records' exact
// rendered sizes what the text holds and notes the records still to be
// rendered. A record that leaves the ring while its rendering is still to be
// made is kept for it; a rendering replaced before anyone asked is never made.
// What text() gives is, character for character, what rendering at every
// addition and rebuild would have made.
//
// With times shown, each record's rendering is preceded by its time line
// (RecordTimes), and the room and the rebuilds count the two as one. The
// times of every record are taken as it is added, shown or not, so that
// showing them later shows what they were.
class PacketHistory {
public:
    static constexpr int SlotCount = 20;
    // Room of the history text, its terminating zero included.
    static constexpr std::int32_t TextRoom = 200000;
    // Records that left the ring but whose renderings are still to be made
    // are kept at most this many; one more makes the text at once. Datagrams
    // of a byte or two in plain text fit the room by the tens of thousands,
    // and their records would otherwise wait in memory for the next look.
    static constexpr std::size_t MostKeptRecords = 4096;

    // The local time's offset from UTC, in seconds, at a time given in
    // microseconds since the Unix epoch.
    using UtcOffset = std::function<std::int64_t(std::int64_t microseconds)>;

    explicit PacketHistory(HistoryPane* pane = nullptr);
    // The pane holds on to this history to take its text.
    PacketHistory(const PacketHistory&) = delete;
    PacketHistory& operator=(const PacketHistory&) = delete;

    // The pane takes the text from this history from now on.
    void SetPane(HistoryPane* pane);

    // Empties the ring and the text and sets the format and flags, as the
    // terminal window's start-up does; shows nothing.
    void Reset(DisplayFormat format, bool hideTransmitted, bool showTimes = false);
    // How the time lines find local time; without it they show UTC.
    void SetUtcOffset(UtcOffset offset) { utcOffset_ = std::move(offset); }

    // Takes ownership of one record and adds it.
    void AddPacket(std::unique_ptr<PacketRecord> record);
    void RebuildHistory();

    // Selection index of the format combo; a negative one becomes 0.
    void OnDisplayFormatChange(int selectedIndex);
    // State of the "Display Transmitted Packets" check box.
    void OnDisplayTransmitted(bool checked);
    // State of "Show Times": a time line before each record shown.
    void OnShowTimes(bool on);
    // The history part of "Clear History": empties ring and text and sets the
    // pane's text without scrolling. The caller re-creates the socket around it.
    void ClearHistory();

    bool rebuildInProgress() const { return rebuildInProgress_; }
    DisplayFormat displayFormat() const { return displayFormat_; }
    bool hideTransmitted() const { return hideTransmitted_; }
    bool showTimes() const { return showTimes_; }
    std::uint8_t writeIndex() const { return writeIndex_; }
    std::uint8_t oldestIndex() const { return oldestIndex_; }
    const PacketRecord* slot(int index) const { return recordSlots_[static_cast<std::size_t>(index)].get(); }
    // The times of the record in a slot, taken as it was added.
    const RecordTimes& slotTimes(int index) const { return slotTimes_[static_cast<std::size_t>(index)]; }
    int RecordCount() const { return (writeIndex_ + SlotCount - oldestIndex_) % SlotCount; }
    // The whole text, made now as far as it is not made yet.
    std::string_view text() const;
    std::int32_t historyLength() const { return historyLength_; }
    // The text, zero-terminated at historyLength.
    const char* c_str() const;
    // The part of the text made so far: its beginning.
    std::string_view madeText() const { return {historyText_.get(), static_cast<std::size_t>(madeLength_)}; }

private:
    // A rendering that belongs at the end of the text but is not made yet:
    // its record, owned here once it has left the ring, the record's times,
    // and its size.
    struct Unmade {
        const PacketRecord* record;
        RecordTimes times;
        std::int32_t size;
        std::unique_ptr<PacketRecord> kept;
    };

    // The characters of a record's time line in the text: none when times
    // are not shown or the record shows nothing.
    std::int32_t TimeLineSize(const PacketRecord& record, const RecordTimes& times) const;
    // A record's part of the text: its time line, if shown, and its rendering.
    std::int32_t EntrySize(const PacketRecord& record, const RecordTimes& times) const;
    // Writes at most room characters of the record's part, its head, and
    // gives how many it wrote.
    std::int32_t RenderEntry(char* out, std::int32_t room, const PacketRecord& record, const RecordTimes& times) const;

    void ShowText(HistoryPane::Change change);
    void EmptyRingAndText();
    // Rebuilds the text from the newest records that fit the room. With
    // added, the text already ends with whole renderings of every kept record
    // before it, which then move to the front instead of being rendered again.
    void Rebuild(const PacketRecord* added);
    // Adds a record's part of size characters at the end, to be made.
    void AppendUnmade(const PacketRecord& record, const RecordTimes& times, std::int32_t size);
    // Keeps only the last length characters of the text, which end with a
    // whole rendering and start with one.
    void KeepTail(std::int32_t length);
    void ForgetUnmade();
    // Renders what is still to be made.
    void MakeText() const;

    HistoryPane* pane_;
    bool rebuildInProgress_ = false;
    std::array<std::unique_ptr<PacketRecord>, SlotCount> recordSlots_;
    std::array<RecordTimes, SlotCount> slotTimes_{};
    RecordTimeline timeline_;
    UtcOffset utcOffset_;
    std::uint8_t writeIndex_ = 0;
    std::uint8_t oldestIndex_ = 0;
    // The text: madeLength_ characters made, then the renderings of unmade_
    // in order, historyLength_ characters in all.
    std::unique_ptr<char[]> historyText_;
    std::int32_t historyLength_ = 0;
    mutable std::int32_t madeLength_ = 0;
    mutable std::deque<Unmade> unmade_;
    // How many of unmade_, at its front, own their record.
    mutable std::size_t keptRecords_ = 0;
    DisplayFormat displayFormat_ = DisplayFormat::HexAscii;
    bool hideTransmitted_ = true;
    bool showTimes_ = false;
};
