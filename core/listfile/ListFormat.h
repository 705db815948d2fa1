#pragma once

#include "core/payload/ByteForms.h"

#include <cstddef>
#include <optional>
#include <string_view>

// What the saved list's file and the reply rules' file have alike: the
// version key, a name, a datagram's form and data, and the forms' names.
// Scripts and other tools rely on them: a key may be added, none may change.
namespace ListFormat {

constexpr std::string_view Version = "wirelark";
constexpr std::string_view Name = "name";
constexpr std::string_view Form = "form";
constexpr std::string_view Data = "data";

constexpr std::string_view TextForm = "text";
constexpr std::string_view EscapesForm = "escapes";
constexpr std::string_view HexForm = "hex";

// The version this program writes and reads.
constexpr int CurrentVersion = 1;

// The longest name of a saved entry or of a rule.
constexpr std::size_t LongestName = 100;

std::string_view FormName(SendBytesForm form);
std::optional<SendBytesForm> FormNamed(std::string_view name);

}  // namespace ListFormat
