// wirelark-module-sim: plays Corvane modules on the network so that the Find
// dialog can be tried without hardware. See tools/README-module-sim.md.

#include "core/payload/ByteForms.h"
#include "tools/ModuleFile.h"
#include "tools/ModuleResponder.h"
#include "tools/SimSocket.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

// Larger than any query: a KnownDevicesQuery is at most 1508 bytes.
constexpr std::size_t ReceiveBufferSize = 65536;

// The settings when no option is given. PrintUsage states the default port and address in its own
// text, so a change here needs one there. An empty modulesFile means none has been named yet.
struct Options {
    std::uint16_t port = WireFormat::DiscoveryPort;
    Ipv4Address bindAddress = Ipv4Address::Any();
    bool relay = false;
    bool quiet = false;
    bool dump = false;
    std::string modulesFile;
};

// Goes to stdout when asked for with --help and to stderr after a mistake in the arguments.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: wirelark-module-sim [--port PORT] [--bind ADDRESS] [--relay] [--quiet] [--dump] MODULES-FILE\n"
                 "\n"
                 "Answers Wirelark's discovery queries for the modules listed in MODULES-FILE.\n"
                 "\n"
                 "  --port PORT      UDP port to listen on (default 24817; 0 lets the system choose)\n"
                 "  --bind ADDRESS   local IPv4 address to listen on (default 0.0.0.0, which also hears\n"
                 "                   broadcasts)\n"
                 "  --relay          send replies the relay way: to 127.0.0.1 at the querier's port, with\n"
                 "                   each interface's address appended; Wirelark must run on this machine\n"
                 "  --quiet          print nothing but errors\n"
                 "  --dump           print each query's bytes in hex after its line\n"
                 "  --help           show this text\n");
}

// Prints the reason itself before returning nothing, so the caller only has to add the usage.
// --help does not return: it ends the program with 0. Options may stand before or after the
// modules file.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // Checked ahead of the branches, so that each ++index below stays within the arguments.
        const bool takesValue = argument == "--port" || argument == "--bind";
        if (takesValue && index + 1 >= argc) {
            std::fprintf(stderr, "wirelark-module-sim: %s needs a value\n", argv[index]);
            return std::nullopt;
        }
        if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (argument == "--port") {
            // Moves on to the value, which is then not looked at as an option even if it starts
            // with '-'. argv[index] in the message below is therefore the value.
            const std::string_view value = argv[++index];
            unsigned port = 0;
            const auto [after, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must be a number: "80x" stops before the end and "65536" is over the
            // limit, while 0 passes and leaves the choice to the system.
            if (error != std::errc{} || after != value.data() + value.size() || port > 65535) {
                std::fprintf(stderr, "wirelark-module-sim: bad port \"%s\"\n", argv[index]);
                return std::nullopt;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (argument == "--bind") {
            const auto address = Ipv4Address::ParseDotted(argv[++index]);
            if (!address) {
                std::fprintf(stderr, "wirelark-module-sim: bad address \"%s\"\n", argv[index]);
                return std::nullopt;
            }
            options.bindAddress = *address;
        } else if (argument == "--relay") {
            options.relay = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--dump") {
            options.dump = true;
        } else if (!argument.empty() && argument.front() == '-') {
            std::fprintf(stderr, "wirelark-module-sim: unknown option %s\n", argv[index]);
            return std::nullopt;
        } else if (options.modulesFile.empty()) {
            options.modulesFile = argument;
        } else {
            std::fprintf(stderr, "wirelark-module-sim: more than one modules file\n");
            return std::nullopt;
        }
    }
    if (options.modulesFile.empty()) {
        std::fprintf(stderr, "wirelark-module-sim: no modules file given\n");
        return std::nullopt;
    }
    return options;
}

// Makes the same two tests in the same order as RepliesTo, so a datagram with a name here is one
// the responder handles. Null means it is neither query.
const char* QueryName(std::span<const std::uint8_t> datagram) {
    if (WireFormat::IsDiscoveryQuery(datagram)) {
        return "DiscoveryQuery";
    }
    if (WireFormat::ParseKnownDevicesQuery(datagram)) {
        return "KnownDevicesQuery";
    }
    return nullptr;
}

}  // namespace

// Returns 2 when the arguments or the modules file can't be used and 1 when the socket can't be
// bound, so a caller can tell the two apart.
int main(int argc, char** argv) {
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        PrintUsage(stderr);
        return 2;
    }

    std::ifstream file(options->modulesFile);
    if (!file) {
        std::fprintf(stderr, "wirelark-module-sim: cannot open %s\n", options->modulesFile.c_str());
        return 2;
    }
    std::string error;
    auto modules = ParseModuleFile(file, error);
    if (!modules) {
        std::fprintf(stderr, "wirelark-module-sim: %s: %s\n", options->modulesFile.c_str(), error.c_str());
        return 2;
    }
    // The modules are moved into the responder, so from here on they are read through
    // responder.modules().
    const ModuleResponder responder(std::move(*modules), options->relay);

    // Done before binding and waiting, so that a stop signal coming early is caught as well.
    SimSocket::CatchStopSignals();
    const Ipv4Endpoint requested{options->bindAddress, options->port};
    auto bound = SimSocket::Bind(requested);
    if (const auto* failure = std::get_if<std::string>(&bound)) {
        std::fprintf(stderr, "wirelark-module-sim: cannot bind %s: %s\n", requested.ToString().c_str(),
                     failure->c_str());
        return 1;
    }
    // The socket stays inside bound, which must live as long as this reference. The failure case
    // has already returned, so get finds a SimSocket.
    SimSocket& socket = std::get<SimSocket>(bound);

    std::size_t interfaces = 0;
    for (const SimulatedModule& module : responder.modules()) {
        interfaces += module.interfaces.size();
    }
    if (!options->quiet) {
        // Shows the socket's own address, not the requested one: with --port 0 only the socket
        // knows the port the system chose.
        std::printf("wirelark-module-sim: %zu modules with %zu interfaces, listening on %s%s\n",
                    responder.modules().size(), interfaces, socket.local().ToString().c_str(),
                    options->relay ? ", replying the relay way" : "");
        // Output to a pipe or file is held back in a buffer; flushing lets a script waiting for
        // this line see it at once.
        std::fflush(stdout);
    }

    std::array<std::uint8_t, ReceiveBufferSize> buffer{};
    bool warnedAboutLoopback = false;
    for (;;) {
        std::string waitFailure;
        // No arrival ends the loop in either case; waitFailure has text only when there is an
        // error to report.
        const auto arrival = socket.Receive(buffer, waitFailure);
        if (!arrival) {
            if (!waitFailure.empty()) {
                std::fprintf(stderr, "wirelark-module-sim: waiting failed: %s\n", waitFailure.c_str());
            }
            break;
        }
        const Ipv4Endpoint sender = arrival->sender;
        // The buffer is used again for each datagram, so only the first size bytes belong to this
        // one; older bytes may follow them.
        const std::span<const std::uint8_t> datagram(buffer.data(), arrival->size);
        const char* query = QueryName(datagram);
        // Anything that is not a query is passed over without an answer or a printed line.
        if (query == nullptr) {
            continue;
        }

        // A relay hands the replies over on the querier's own machine.
        Ipv4Endpoint destination = sender;
        if (options->relay) {
            // Only the address changes: a query sent from port 5000 on any host is answered at
            // port 5000 on loopback.
            destination = {Ipv4Address::Loopback(), sender.port};
        } else if (sender.address.IsLoopback() && !warnedAboutLoopback && !options->quiet) {
            std::fprintf(stderr,
                         "wirelark-module-sim: the query came over loopback; Wirelark reads the last four bytes of "
                         "a datagram from 127.0.0.1 as its sender, so use --relay for it\n");
            // Keeps the warning to once a run, however many queries come over loopback.
            warnedAboutLoopback = true;
        }
        // Can be empty, when a KnownDevicesQuery lists every simulated interface; the query's line
        // is still printed, with 0 replies.
        const auto replies = responder.RepliesTo(datagram);
        for (const auto& reply : replies) {
            // SendTo returns text only on failure. One failed reply does not hold back the rest,
            // and the count printed below is of replies built. Failures are printed even with
            // --quiet.
            if (const auto failure = socket.SendTo(reply, destination)) {
                std::fprintf(stderr, "wirelark-module-sim: sending to %s failed: %s\n", destination.ToString().c_str(),
                             failure->c_str());
            }
        }
        if (!options->quiet) {
            std::printf("%s from %s: %zu replies to %s\n", query, sender.ToString().c_str(), replies.size(),
                        destination.ToString().c_str());
            // Inside the check for quiet, so --quiet wins when both options are given.
            if (options->dump) {
                std::printf("  bytes: %s\n", ByteForms::FormatHexBytes(datagram).c_str());
            }
            std::fflush(stdout);
        }
    }

    // The name is null when the loop ended without a stop signal, as after a failed wait, and then
    // nothing is printed.
    if (const char* stopSignal = SimSocket::StopSignalName(); stopSignal != nullptr && !options->quiet) {
        std::printf("wirelark-module-sim: stopped by %s\n", stopSignal);
    }
    return 0;
}
