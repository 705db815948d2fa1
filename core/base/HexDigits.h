#pragma once

#include <cstdint>

// The program's one table of hex digits: what renderings, the byte forms and
// the command line's JSON write, and the value of a digit read back.

enum class HexCase { Upper, Lower };

// The digit of the low four bits of value.
constexpr char HexDigit(std::uint8_t value, HexCase letterCase = HexCase::Upper) {
    // Upper case first, then lower case, sixteen each.
    constexpr char Digits[] = "0123456789ABCDEF0123456789abcdef";
    return Digits[(value & 0x0F) + (letterCase == HexCase::Lower ? 16 : 0)];
}

// The value of a hex digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}
