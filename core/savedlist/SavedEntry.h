#pragma once

#include "core/payload/HostAndPort.h"
#include "core/payload/ReplyMatch.h"
#include "core/payload/SavedDatagram.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The steps of a sequence.
// Sends the entry of that name: a datagram, or a sequence whose steps run
// here.
struct SendEntryStep {
    std::string entry;

    bool operator==(const SendEntryStep&) const = default;
};
// Sends a datagram written in the step.
struct SendDatagramStep {
    SavedDatagram datagram;
    std::optional<HostAndPort> to;

    bool operator==(const SendDatagramStep&) const = default;
};
struct WaitStep {
    std::uint32_t milliseconds = 0;

    bool operator==(const WaitStep&) const = default;
};
// A reply that matches, among those that arrived since the send before it
// or within the time after the step starts.
struct ExpectStep {
    ReplyMatch match;
    std::uint32_t withinMs = 0;

    bool operator==(const ExpectStep&) const = default;
};
using SequenceStep = std::variant<SendEntryStep, SendDatagramStep, WaitStep, ExpectStep>;
using SequenceSteps = std::vector<SequenceStep>;

// One entry of the saved list: a datagram or a sequence, by its name, with
// the destination its sends take when the one who sends gives none.
struct SavedEntry {
    std::string name;
    std::optional<HostAndPort> to;
    std::variant<SavedDatagram, SequenceSteps> body;

    bool IsSequence() const { return std::holds_alternative<SequenceSteps>(body); }
    const SavedDatagram* datagram() const { return std::get_if<SavedDatagram>(&body); }
    const SequenceSteps* steps() const { return std::get_if<SequenceSteps>(&body); }

    bool operator==(const SavedEntry&) const = default;
};
