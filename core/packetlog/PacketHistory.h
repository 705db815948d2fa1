#pragma once

#include "core/packetlog/HistoryPane.h"
#include "core/packetlog/PacketRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

// The 20-slot ring of the most recent datagrams and the history text that the
// history pane shows.
class PacketHistory {
public:
    static constexpr int SlotCount = 20;
    // Room of the history text, its terminating zero included.
    static constexpr std::int32_t TextRoom = 200000;

    explicit PacketHistory(HistoryPane* pane = nullptr);

    void SetPane(HistoryPane* pane) { pane_ = pane; }

    // Empties the ring and the text and sets the format and flag, as the
    // terminal window's start-up does; shows nothing.
    void Reset(DisplayFormat format, bool hideTransmitted);

    // Takes ownership of one record and adds it.
    void AddPacket(std::unique_ptr<PacketRecord> record);
    void RebuildHistory();

    // Selection index of the format combo; a negative one becomes 0.
    void OnDisplayFormatChange(int selectedIndex);
    // State of the "Display Transmitted Packets" check box.
    void OnDisplayTransmitted(bool checked);
    // The history part of "Clear History": empties ring and text and sets the
    // pane's text without scrolling. The caller re-creates the socket around it.
    void ClearHistory();

    bool rebuildInProgress() const { return rebuildInProgress_; }
    DisplayFormat displayFormat() const { return displayFormat_; }
    bool hideTransmitted() const { return hideTransmitted_; }
    std::uint8_t writeIndex() const { return writeIndex_; }
    std::uint8_t oldestIndex() const { return oldestIndex_; }
    const PacketRecord* slot(int index) const { return recordSlots_[static_cast<std::size_t>(index)].get(); }
    int RecordCount() const { return (writeIndex_ + SlotCount - oldestIndex_) % SlotCount; }
    std::string_view text() const { return {historyText_.get(), static_cast<std::size_t>(historyLength_)}; }
    std::int32_t historyLength() const { return historyLength_; }
    // The text is zero-terminated at historyLength.
    const char* c_str() const { return historyText_.get(); }

private:
    void ShowText(HistoryPane::Change change);
    void EmptyRingAndText();
    // Rebuilds the text from the newest records that fit the room. With
    // added, the text already ends with whole renderings of every kept record
    // before it, which then move to the front instead of being rendered again.
    void Rebuild(const PacketRecord* added);

    HistoryPane* pane_;
    bool rebuildInProgress_ = false;
    std::array<std::unique_ptr<PacketRecord>, SlotCount> recordSlots_;
    std::uint8_t writeIndex_ = 0;
    std::uint8_t oldestIndex_ = 0;
    std::unique_ptr<char[]> historyText_;
    std::int32_t historyLength_ = 0;
    DisplayFormat displayFormat_ = DisplayFormat::HexAscii;
    bool hideTransmitted_ = true;
};
