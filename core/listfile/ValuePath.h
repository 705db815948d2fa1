#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

// Where in a list's or rules' file a value is: the keys and indexes from the
// top object down, e.g. entries, 2, steps, 0, send, data.
using ValuePath = std::vector<std::variant<std::string, std::size_t>>;
