#pragma once

#include "core/listfile/ValuePath.h"

#include <cstddef>
#include <optional>
#include <string>

// Why a list or a set of rules is not valid, and where.
struct ListProblem {
    ValuePath path;
    // For a fault inside a text (a datagram's data): the character index
    // there, as the byte forms count it.
    std::optional<std::size_t> characterIndex;
    std::string message;

    bool operator==(const ListProblem&) const = default;
};
