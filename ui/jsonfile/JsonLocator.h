#pragma once

#include "core/listfile/ValuePath.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Finds where a value stands in a JSON text, so that a message about a
// value that is well-formed JSON but wrong for the list can give its line
// and column. QJsonDocument keeps no positions. The text is one the JSON
// parser accepted; anything this reading does not expect ends the search
// where it stands, never outside the text.
class JsonLocator {
public:
    struct Position {
        // From 1; the column counts characters, as an editor does.
        int line = 1;
        int column = 1;

        bool operator==(const Position&) const = default;
    };

    explicit JsonLocator(std::string_view json) : json_(json) {}

    // Where the value at path starts; with key, where the key naming it
    // starts. When the text holds no such value: where the deepest value on
    // the path that it holds starts.
    std::size_t Find(const ValuePath& path, bool key = false) const;

    // Inside the string that starts (with its quote) at stringOffset: where
    // the character of the decoded string at index starts; an escape is one
    // character. The string's end when it is shorter.
    std::size_t CharacterOffset(std::size_t stringOffset, std::size_t index) const;

    Position PositionOf(std::size_t offset) const;

private:
    std::size_t SkipSpace(std::size_t offset) const;
    std::optional<std::size_t> SkipString(std::size_t offset) const;
    std::optional<std::size_t> SkipValue(std::size_t offset) const;
    // The UTF-16 unit of the \uXXXX escape at offset.
    std::optional<std::uint32_t> UnicodeEscapeAt(std::size_t offset) const;
    // The string at offset with its escapes read, and where it ends.
    std::optional<std::string> ReadString(std::size_t offset, std::size_t& end) const;
    bool At(std::size_t offset, char character) const { return offset < json_.size() && json_[offset] == character; }

    std::string_view json_;
};
