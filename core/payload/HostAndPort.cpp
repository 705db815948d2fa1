/*
 * Splits a typed destination into host and port and joins the two again. Parse gives a value only
 * when both halves pass, so there is no half-filled result.
 */
#include "core/payload/HostAndPort.h"

#include <algorithm>

namespace {

constexpr std::size_t MostPortDigits = 5;
constexpr unsigned HighestPort = 65535;

bool IsHostCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '.' || character == '-' || character == '_';
}

}  // namespace

std::optional<HostAndPort> HostAndPort::Parse(std::string_view text) {
    // The last colon splits, and a host may hold none, so "a:b:80" and a bare IPv6 address are
    // refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    if (host.empty() || host.size() > LongestHost || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
        return std::nullopt;
    }
    // Five digits reach at most 99999, which the sum below holds. Leading zeros count: "00080" is
    // port 80, "000080" is refused.
    if (digits.empty() || digits.size() > MostPortDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char digit) { return digit >= '0' && digit <= '9'; })) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char digit : digits) {
        port = port * 10 + static_cast<unsigned>(digit - '0');
    }
    if (port == 0 || port > HighestPort) {
        return std::nullopt;
    }
    return HostAndPort{std::string(host), static_cast<std::uint16_t>(port)};
}

std::string HostAndPort::ToString() const {
    return host + ':' + std::to_string(port);
}
