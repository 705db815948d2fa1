/*
 * Turns the text of a modules file into SimulatedModule values, one line at a time.
 * ParseModuleFile trims a line, passes over blank ones and those starting with '#', and splits the
 * keyword from the rest. A module line opens a new entry and the id, application and interface
 * lines after it fill in the latest one, so their order matters. ParseInterface breaks an
 * interface line into key=value words and hands the values to the small parsers. The first mistake
 * ends the reading; whether each module has an interface is checked only after the last line.
 */
#include "tools/ModuleFile.h"

#include <charconv>
#include <sstream>

using namespace WireFormat;

namespace {

// The result is a view into the caller's text and must not outlive it. Stripping '\r' lets files
// with Windows line ends read the same as others.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Each byte needs exactly two hexadecimal digits, with ':' or '-' between bytes; the two
// separators may be mixed. Also used for a module's id, which is written the same way.
std::optional<KeyBytes> ParseMac(std::string_view text) {
    KeyBytes mac{};
    std::size_t position = 0;
    for (std::size_t index = 0; index < mac.size(); ++index) {
        if (index > 0) {
            if (position >= text.size() || (text[position] != ':' && text[position] != '-')) {
                return std::nullopt;
            }
            ++position;
        }
        // Makes sure both digits lie inside the text before from_chars is given a range of two
        // characters.
        if (position + 2 > text.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        const char* begin = text.data() + position;
        const auto [after, error] = std::from_chars(begin, begin + 2, value, 16);
        // from_chars stops at the first character that is no digit: for "2:" it succeeds after one
        // character, so the end has to be compared too.
        if (error != std::errc{} || after != begin + 2) {
            return std::nullopt;
        }
        mac[index] = static_cast<std::uint8_t>(value);
        position += 2;
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    return mac;
}

// Decimal only, 0 to 255: "256" fails the range check, "12x" stops before the end, and an empty
// text is an error from from_chars.
std::optional<std::uint8_t> ParseKind(std::string_view text) {
    unsigned value = 0;
    const auto [after, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || after != text.data() + text.size() || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// "mac=... kind=... configured=... current=... relay=..."
bool ParseInterface(std::string_view settings, SimulatedInterface& interface, std::string& problem) {
    // mac is the one setting that must be given; the others keep their defaults when left out.
    bool haveMac = false;
    std::istringstream words{std::string(settings)};
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) {
            problem = "expected key=value, got \"" + word + "\"";
            return false;
        }
        const std::string_view key = std::string_view(word).substr(0, equals);
        // Split at the first '=', so a further one would belong to the value. Words end at white
        // space, so a value cannot contain any.
        const std::string_view value = std::string_view(word).substr(equals + 1);
        bool good = true;
        if (key == "mac") {
            const auto mac = ParseMac(value);
            good = mac.has_value();
            // A bad value leaves zeros here, but the check after the branches then returns false
            // and the caller drops the interface.
            interface.mac = mac.value_or(KeyBytes{});
            haveMac = good;
        } else if (key == "kind") {
            const auto kind = ParseKind(value);
            good = kind.has_value();
            interface.kind = kind.value_or(0);
        } else if (key == "configured" || key == "current" || key == "relay") {
            const auto address = Ipv4Address::ParseDotted(value);
            good = address.has_value();
            if (good && key == "configured") {
                interface.configuredAddress = *address;
            } else if (good && key == "current") {
                interface.currentAddress = address;
            } else if (good) {
                interface.relayAddress = address;
            }
        } else {
            problem = "unknown interface setting \"" + std::string(key) + "\"";
            return false;
        }
        if (!good) {
            problem = "bad value for " + std::string(key) + ": \"" + std::string(value) + "\"";
            return false;
        }
    }
    if (!haveMac) {
        problem = "an interface needs mac=";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<SimulatedModule>> ParseModuleFile(std::istream& input, std::string& error) {
    std::vector<SimulatedModule> modules;
    std::string line;
    int lineNumber = 0;
    // Captures lineNumber by reference, so the message carries the line being read at the time of
    // the call.
    const auto fail = [&](const std::string& problem) {
        error = "line " + std::to_string(lineNumber) + ": " + problem;
        return std::nullopt;
    };
    while (std::getline(input, line)) {
        // Counted before blank and comment lines are skipped, so the number matches the one an
        // editor shows.
        ++lineNumber;
        const std::string_view text = Trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        const auto space = text.find_first_of(" \t");
        const std::string_view keyword = text.substr(0, space);
        // Without white space the line is all keyword; substr at npos would throw, hence the
        // separate case.
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view{} : Trimmed(text.substr(space));

        if (keyword == "module") {
            // The name is the whole rest of the line, spaces included. A repeated name starts
            // another module and is not merged with the first.
            modules.push_back(SimulatedModule{std::string(rest), {}, {}, {}});
            continue;
        }
        if (modules.empty()) {
            return fail("\"" + std::string(keyword) + "\" before the first module line");
        }
        // Taken afresh for each line, because adding a module can move the vector's elements.
        SimulatedModule& module = modules.back();
        if (keyword == "id") {
            const auto id = ParseMac(rest);
            if (!id) {
                return fail("bad id \"" + std::string(rest) +
                            "\", expected six hexadecimal bytes like 02:57:4C:00:00:01");
            }
            module.deviceId = *id;
        } else if (keyword == "application") {
            module.application = std::string(rest);
        } else if (keyword == "interface") {
            SimulatedInterface interface;
            std::string problem;
            if (!ParseInterface(rest, interface, problem)) {
                return fail(problem);
            }
            module.interfaces.push_back(interface);
        } else {
            return fail("unknown keyword \"" + std::string(keyword) + "\"");
        }
    }
    // An interface line may come anywhere before the next module line, so this can't be judged
    // earlier. The message names the module instead of a line. Input without any module passes and
    // gives an empty vector.
    for (const SimulatedModule& module : modules) {
        if (module.interfaces.empty()) {
            error = "module \"" + module.name + "\" has no interface line";
            return std::nullopt;
        }
    }
    return modules;
}
