// wirelark-module-sim: plays Corvane modules on the network so that the Find
// dialog can be tried without hardware. See tools/README-module-sim.md.

#include "core/payload/ByteForms.h"
#include "tools/ModuleFile.h"
#include "tools/ModuleResponder.h"
#include "ui/system/SocketAddress.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

// Larger than any query: a KnownDevicesQuery is at most 1508 bytes.
constexpr std::size_t ReceiveBufferSize = 65536;

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
    stopSignal = signal;
}

struct Options {
    std::uint16_t port = WireFormat::DiscoveryPort;
    Ipv4Address bindAddress = Ipv4Address::Any();
    bool relay = false;
    bool quiet = false;
    bool dump = false;
    std::string modulesFile;
};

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

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        const bool takesValue = argument == "--port" || argument == "--bind";
        if (takesValue && index + 1 >= argc) {
            std::fprintf(stderr, "wirelark-module-sim: %s needs a value\n", argv[index]);
            return std::nullopt;
        }
        if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (argument == "--port") {
            const std::string_view value = argv[++index];
            unsigned port = 0;
            const auto [after, error] = std::from_chars(value.data(), value.data() + value.size(), port);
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

std::string Endpoint(const sockaddr_in& address) {
    return EndpointOf(address).ToString();
}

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
    const ModuleResponder responder(std::move(*modules), options->relay);

    // Without SO_REUSEADDR, so that a second program cannot share the port
    // and Wirelark falls back to its second port, as it does beside a module.
    const int socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    if (socketHandle < 0) {
        std::fprintf(stderr, "wirelark-module-sim: cannot create a socket: %s\n", std::strerror(errno));
        return 1;
    }
    sockaddr_in local = SocketAddressOf({options->bindAddress, options->port});
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "wirelark-module-sim: cannot bind %s: %s\n", Endpoint(local).c_str(),
                     std::strerror(errno));
        close(socketHandle);
        return 1;
    }
    socklen_t localLength = sizeof local;
    getsockname(socketHandle, reinterpret_cast<sockaddr*>(&local), &localLength);

    // The stop signals stay blocked except while waiting, so that one arriving
    // between two waits is not lost.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::size_t interfaces = 0;
    for (const SimulatedModule& module : responder.modules()) {
        interfaces += module.interfaces.size();
    }
    if (!options->quiet) {
        std::printf("wirelark-module-sim: %zu modules with %zu interfaces, listening on %s%s\n",
                    responder.modules().size(), interfaces, Endpoint(local).c_str(),
                    options->relay ? ", replying the relay way" : "");
        std::fflush(stdout);
    }

    std::array<std::uint8_t, ReceiveBufferSize> buffer{};
    bool warnedAboutLoopback = false;
    while (stopSignal == 0) {
        pollfd waiting{socketHandle, POLLIN, 0};
        const int ready = ppoll(&waiting, 1, nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "wirelark-module-sim: waiting failed: %s\n", std::strerror(errno));
            break;
        }
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = recvfrom(socketHandle, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            continue;
        }
        const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(received));
        const char* query = QueryName(datagram);
        if (query == nullptr) {
            continue;
        }

        // A relay hands the replies over on the querier's own machine.
        sockaddr_in destination = sender;
        if (options->relay) {
            destination = SocketAddressOf({Ipv4Address::Loopback(), EndpointOf(sender).port});
        } else if (EndpointOf(sender).address.IsLoopback() && !warnedAboutLoopback && !options->quiet) {
            std::fprintf(stderr,
                         "wirelark-module-sim: the query came over loopback; Wirelark reads the last four bytes of "
                         "a datagram from 127.0.0.1 as its sender, so use --relay for it\n");
            warnedAboutLoopback = true;
        }
        const auto replies = responder.RepliesTo(datagram);
        for (const auto& reply : replies) {
            if (sendto(socketHandle, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                       sizeof destination) < 0) {
                std::fprintf(stderr, "wirelark-module-sim: sending to %s failed: %s\n", Endpoint(destination).c_str(),
                             std::strerror(errno));
            }
        }
        if (!options->quiet) {
            std::printf("%s from %s: %zu replies to %s\n", query, Endpoint(sender).c_str(), replies.size(),
                        Endpoint(destination).c_str());
            if (options->dump) {
                std::printf("  bytes: %s\n", ByteForms::FormatHexBytes(datagram).c_str());
            }
            std::fflush(stdout);
        }
    }

    close(socketHandle);
    if (!options->quiet && stopSignal != 0) {
        std::printf("wirelark-module-sim: stopped by %s\n", stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
    }
    return 0;
}
