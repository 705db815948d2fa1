#include "core/packetlog/PacketHistory.h"

#include <cstring>

namespace {

std::uint8_t NextSlot(std::uint8_t index) {
    return static_cast<std::uint8_t>((index + 1) % PacketHistory::SlotCount);
}

// Characters the text can hold besides its terminating zero.
constexpr std::int32_t TextCapacity = PacketHistory::TextRoom - 1;

}  // namespace

PacketHistory::PacketHistory(HistoryPane* pane) : pane_(pane), historyText_(std::make_unique<char[]>(TextRoom)) {
    historyText_[0] = '\0';
}

void PacketHistory::EmptyRingAndText() {
    for (auto& slot : recordSlots_) {
        slot.reset();
    }
    oldestIndex_ = 0;
    writeIndex_ = 0;
    historyLength_ = 0;
    historyText_[0] = '\0';
}

void PacketHistory::Reset(DisplayFormat format, bool hideTransmitted) {
    EmptyRingAndText();
    rebuildInProgress_ = false;
    displayFormat_ = format;
    hideTransmitted_ = hideTransmitted;
}

void PacketHistory::ShowText(HistoryPane::Change change) {
    if (pane_ != nullptr) {
        pane_->SetText(text(), change);
        pane_->ScrollToEnd();
    }
}

void PacketHistory::AddPacket(std::unique_ptr<PacketRecord> record) {
    const PacketRecord& added = *record;
    recordSlots_[writeIndex_] = std::move(record);
    writeIndex_ = NextSlot(writeIndex_);
    if (writeIndex_ == oldestIndex_) {
        recordSlots_[oldestIndex_].reset();
        oldestIndex_ = NextSlot(oldestIndex_);
    }

    const std::int32_t estimate = added.EstimateSize(displayFormat_);
    // The estimate can fall short of the rendering (long boundary lines), so
    // an append that would not fit the room is handled as a failed test.
    const bool fits = estimate < TextRoom - historyLength_ &&
                      added.RenderedSize(displayFormat_, hideTransmitted_) <= TextCapacity - historyLength_;
    if (!fits) {
        // Since the last rebuild every record was appended whole, and that
        // rebuild kept as many records as fit: whatever this one keeps from
        // before the added record is the end of the text.
        Rebuild(&added);
        return;
    }
    historyLength_ += added.Render(historyText_.get() + historyLength_, displayFormat_, hideTransmitted_);
    historyText_[historyLength_] = '\0';
    ShowText(HistoryPane::Change::Appended);
}

void PacketHistory::RebuildHistory() {
    Rebuild(nullptr);
}

void PacketHistory::Rebuild(const PacketRecord* added) {
    rebuildInProgress_ = true;

    // Keep the newest records whose renderings fit the room together; the
    // newest is always shown, cut to the room if it alone is larger.
    std::uint8_t first = writeIndex_;
    std::int64_t total = 0;
    while (first != oldestIndex_) {
        const std::uint8_t previous = static_cast<std::uint8_t>((first + SlotCount - 1) % SlotCount);
        const std::int64_t size = recordSlots_[previous]->RenderedSize(displayFormat_, hideTransmitted_);
        if (total + size > TextCapacity && first != writeIndex_) {
            break;
        }
        total += size;
        first = previous;
    }
    std::int32_t kept = 0;
    const auto newest = static_cast<std::uint8_t>((writeIndex_ + SlotCount - 1) % SlotCount);
    if (added != nullptr && first != newest) {
        const std::int64_t before = total - added->RenderedSize(displayFormat_, hideTransmitted_);
        if (before <= historyLength_) {
            kept = static_cast<std::int32_t>(before);
            std::memmove(historyText_.get(), historyText_.get() + (historyLength_ - kept),
                         static_cast<std::size_t>(kept));
            first = newest;
        }
    }
    historyLength_ = kept;
    historyText_[historyLength_] = '\0';
    for (std::uint8_t index = first; index != writeIndex_; index = NextSlot(index)) {
        historyLength_ += recordSlots_[index]->RenderTruncated(
            historyText_.get() + historyLength_, TextCapacity - historyLength_, displayFormat_, hideTransmitted_);
        historyText_[historyLength_] = '\0';
    }
    ShowText(HistoryPane::Change::Replaced);
    rebuildInProgress_ = false;
}

void PacketHistory::OnDisplayFormatChange(int selectedIndex) {
    displayFormat_ = static_cast<DisplayFormat>(selectedIndex < 0 ? 0 : selectedIndex);
    RebuildHistory();
}

void PacketHistory::OnDisplayTransmitted(bool checked) {
    hideTransmitted_ = !checked;
    RebuildHistory();
}

void PacketHistory::ClearHistory() {
    EmptyRingAndText();
    if (pane_ != nullptr) {
        pane_->SetText(text(), HistoryPane::Change::Replaced);
    }
}
