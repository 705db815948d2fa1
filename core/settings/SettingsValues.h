#pragma once

#include "core/packetlog/PacketRecord.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The four persistent values, their defaults and the flags word.
namespace SettingsKeys {
constexpr const char* IPAddr = "IPAddr";
constexpr const char* Lport = "Lport";
constexpr const char* Rport = "Rport";
constexpr const char* Flags = "Flags";
}  // namespace SettingsKeys

namespace SettingsDefaults {
constexpr std::uint32_t IPAddr = 0;
// Also the port the window and wirelark listen bind when 0 is stored.
constexpr std::uint32_t Lport = 1000;
constexpr std::uint32_t Rport = 1000;
constexpr std::uint32_t Flags = 0;
}  // namespace SettingsDefaults

// Index of the "Send Mode" combo, as the flags word stores it; None while the
// combo has no selection, which sends as ExplicitSend does.
enum class SendMode : std::int32_t {
    None = -1,
    ExplicitSend = 0,
    ExplicitSendWithClear = 1,
    SendEachCharacter = 2,
};

// Bits 0 to 7 send mode, 8 to 15 display format, 16 transmitted shown. A
// split word carries the stored bytes as they are, even when they name no
// item of their combo.
struct FlagsWord {
    SendMode sendMode = SendMode::ExplicitSend;
    DisplayFormat displayFormat = DisplayFormat::HexAscii;
    bool showTransmitted = false;
};
FlagsWord SplitFlags(std::uint32_t flags);
// A negative send mode or format (a combo without a selection) is stored as 0.
std::uint32_t BuildFlags(const FlagsWord& flags);

// A stored value as text: an unsigned 32-bit decimal number, or nothing.
std::optional<std::uint32_t> ParseStoredValue(std::string_view text);

// Reads a number from a control's text the way atoi does: leading white
// space, an optional sign, decimal digits up to the first other character;
// no digits gives 0. Saturates at the limits of a 32-bit int.
std::int32_t ParseAtoi(std::string_view text);
