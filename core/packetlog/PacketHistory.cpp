#include "core/packetlog/PacketHistory.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint8_t NextSlot(std::uint8_t index) {
    return static_cast<std::uint8_t>((index + 1) % PacketHistory::SlotCount);
}

// Characters the text can hold besides its terminating zero.
constexpr std::int32_t TextCapacity = PacketHistory::TextRoom - 1;

}  // namespace

PacketHistory::PacketHistory(HistoryPane* pane) : pane_(nullptr), historyText_(std::make_unique<char[]>(TextRoom)) {
    historyText_[0] = '\0';
    SetPane(pane);
}

void PacketHistory::SetPane(HistoryPane* pane) {
    pane_ = pane;
    if (pane_ != nullptr) {
        pane_->SetTextSource([this] { return text(); });
    }
}

std::string_view PacketHistory::text() const {
    MakeText();
    return {historyText_.get(), static_cast<std::size_t>(historyLength_)};
}

const char* PacketHistory::c_str() const {
    MakeText();
    return historyText_.get();
}

std::int32_t PacketHistory::TimeLineSize(const PacketRecord& record, const RecordTimes& times) const {
    // A record that shows nothing (sent, while sent ones are hidden) shows
    // no time either.
    if (!showTimes_ || record.RenderedSize(displayFormat_, hideTransmitted_) == 0) {
        return 0;
    }
    return times.Size();
}

std::int32_t PacketHistory::EntrySize(const PacketRecord& record, const RecordTimes& times) const {
    return TimeLineSize(record, times) + record.RenderedSize(displayFormat_, hideTransmitted_);
}

std::int32_t PacketHistory::RenderEntry(char* out, std::int32_t room, const PacketRecord& record,
                                        const RecordTimes& times) const {
    std::int32_t written = 0;
    if (TimeLineSize(record, times) > 0) {
        char line[RecordTimes::MostCharacters];
        const std::int32_t size = times.Render(line, utcOffset_ ? utcOffset_(times.timeMicroseconds) : 0);
        written = std::min(size, room);
        std::memcpy(out, line, static_cast<std::size_t>(written));
    }
    return written + record.RenderTruncated(out + written, room - written, displayFormat_, hideTransmitted_);
}

void PacketHistory::MakeText() const {
    for (const Unmade& unmade : unmade_) {
        // Exactly the characters counted for it: the whole part, or the head
        // that fits the room.
        madeLength_ += RenderEntry(historyText_.get() + madeLength_, unmade.size, *unmade.record, unmade.times);
    }
    unmade_.clear();
    keptRecords_ = 0;
    historyText_[madeLength_] = '\0';
}

void PacketHistory::ForgetUnmade() {
    unmade_.clear();
    keptRecords_ = 0;
}

void PacketHistory::AppendUnmade(const PacketRecord& record, const RecordTimes& times, std::int32_t size) {
    // A hidden record renders as nothing and needs no place.
    if (size > 0) {
        unmade_.push_back({&record, times, size, nullptr});
        historyLength_ += size;
    }
}

void PacketHistory::KeepTail(std::int32_t length) {
    std::int32_t unmadeLength = historyLength_ - madeLength_;
    if (unmadeLength >= length) {
        // The kept renderings are all still to be made; the made text and
        // the renderings before them go.
        while (unmadeLength > length) {
            unmadeLength -= unmade_.front().size;
            if (unmade_.front().kept) {
                --keptRecords_;
            }
            unmade_.pop_front();
        }
        madeLength_ = 0;
    } else {
        const std::int32_t made = length - unmadeLength;
        std::memmove(historyText_.get(), historyText_.get() + (madeLength_ - made), static_cast<std::size_t>(made));
        madeLength_ = made;
    }
    historyText_[madeLength_] = '\0';
    historyLength_ = length;
}

void PacketHistory::EmptyRingAndText() {
    ForgetUnmade();
    for (auto& slot : recordSlots_) {
        slot.reset();
    }
    slotTimes_.fill(RecordTimes());
    // The first record after an empty history has no record before it.
    timeline_.Reset();
    oldestIndex_ = 0;
    writeIndex_ = 0;
    historyLength_ = 0;
    madeLength_ = 0;
    historyText_[0] = '\0';
}

void PacketHistory::Reset(DisplayFormat format, bool hideTransmitted, bool showTimes) {
    EmptyRingAndText();
    rebuildInProgress_ = false;
    displayFormat_ = format;
    hideTransmitted_ = hideTransmitted;
    showTimes_ = showTimes;
}

void PacketHistory::ShowText(HistoryPane::Change change) {
    if (pane_ != nullptr) {
        pane_->TextChanged(change);
        pane_->ScrollToEnd();
    }
}

void PacketHistory::AddPacket(std::unique_ptr<PacketRecord> record) {
    const PacketRecord& added = *record;
    const RecordTimes times = timeline_.Add(added);
    slotTimes_[writeIndex_] = times;
    recordSlots_[writeIndex_] = std::move(record);
    writeIndex_ = NextSlot(writeIndex_);
    if (writeIndex_ == oldestIndex_) {
        std::unique_ptr<PacketRecord>& oldest = recordSlots_[oldestIndex_];
        // The oldest record of the ring is the oldest one whose rendering is
        // still to be made, if any is.
        if (keptRecords_ < unmade_.size() && unmade_[keptRecords_].record == oldest.get()) {
            unmade_[keptRecords_++].kept = std::move(oldest);
        }
        oldest.reset();
        oldestIndex_ = NextSlot(oldestIndex_);
    }

    // A time line is text like any other: the estimate counts it whole.
    const std::int32_t timeLine = TimeLineSize(added, times);
    const std::int32_t estimate = added.EstimateSize(displayFormat_) + timeLine;
    const std::int32_t size = added.RenderedSize(displayFormat_, hideTransmitted_) + timeLine;
    // The estimate can fall short of the rendering (long boundary lines), so
    // an append that would not fit the room is handled as a failed test.
    const bool fits = estimate < TextRoom - historyLength_ && size <= TextCapacity - historyLength_;
    if (!fits) {
        // Since the last rebuild every record was appended whole, and that
        // rebuild kept as many records as fit: whatever this one keeps from
        // before the added record is the end of the text.
        Rebuild(&added);
        return;
    }
    AppendUnmade(added, times, size);
    if (keptRecords_ > MostKeptRecords) {
        MakeText();
    }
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
        const std::int64_t size = EntrySize(*recordSlots_[previous], slotTimes_[previous]);
        if (total + size > TextCapacity && first != writeIndex_) {
            break;
        }
        total += size;
        first = previous;
    }
    const auto newest = static_cast<std::uint8_t>((writeIndex_ + SlotCount - 1) % SlotCount);
    bool keptTail = false;
    if (added != nullptr && first != newest) {
        const std::int64_t before = total - EntrySize(*added, slotTimes_[newest]);
        if (before <= historyLength_) {
            KeepTail(static_cast<std::int32_t>(before));
            keptTail = true;
            first = newest;
        }
    }
    if (!keptTail) {
        ForgetUnmade();
        historyLength_ = 0;
        madeLength_ = 0;
        historyText_[0] = '\0';
    }
    for (std::uint8_t index = first; index != writeIndex_; index = NextSlot(index)) {
        const PacketRecord& record = *recordSlots_[index];
        const RecordTimes& times = slotTimes_[index];
        AppendUnmade(record, times, std::min(EntrySize(record, times), TextCapacity - historyLength_));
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

void PacketHistory::OnShowTimes(bool on) {
    showTimes_ = on;
    RebuildHistory();
}

void PacketHistory::ClearHistory() {
    EmptyRingAndText();
    if (pane_ != nullptr) {
        pane_->TextChanged(HistoryPane::Change::Replaced);
    }
}
