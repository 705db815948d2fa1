/*
 * Reads the kernel's own figures for sockets, processes and the system, so that a program can be
 * measured from outside without its help. Socket figures come from a netlink dump that is filtered
 * here by port, the others from small text files under /proc and from the user database. Nothing
 * is kept between calls: each one reads afresh, and callers compare two readings to get a rate or
 * a difference. A process file that cannot be read leaves its figures at zero.
 */
#include "bench/flood/KernelFigures.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Closes the descriptor when it goes.
struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) {
            ::close(value);
        }
    }
};

}  // namespace

std::optional<UdpSocketFigures> FindUdpSocket(int port) {
    const Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.value < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Asks for a dump of the whole IPv4 UDP table, in every state; the port is matched below
    // rather than by the kernel.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_UDP;
    message.request.idiag_states = ~0U;
    // Extension number n is requested by bit n - 1, hence the subtraction.
    message.request.idiag_ext = 1 << (INET_DIAG_SKMEMINFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.value, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }
    std::optional<UdpSocketFigures> found;
    alignas(nlmsghdr) char buffer[32768];
    // A dump arrives as several datagrams, each holding several messages, and ends with
    // NLMSG_DONE. A receive error or an error message also ends it, with whatever was found so
    // far.
    for (;;) {
        const ssize_t length = ::recv(netlink.value, buffer, sizeof buffer, 0);
        if (length <= 0) {
            return found;
        }
        auto left = static_cast<unsigned>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                return found;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The port is in network byte order in the message. The first match is kept when
            // several sockets share the port; later messages are passed over until the dump ends.
            if (ntohs(socket->id.idiag_sport) != port || found) {
                continue;
            }
            UdpSocketFigures figures;
            figures.owner = socket->idiag_uid;
            figures.queuedBytes = socket->idiag_rqueue;
            // The attributes follow the fixed structure, so their length is that of the message
            // without its header and that structure.
            int attributesLeft = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(socket) + 1);
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                // The payload is an array of 32-bit values, and the drop count has index 8, so at
                // least 36 bytes are needed before reading it. Without such an attribute the
                // ceiling and drops stay 0.
                if (attribute->rta_type != INET_DIAG_SKMEMINFO ||
                    RTA_PAYLOAD(attribute) < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
                    continue;
                }
                const auto* memory = static_cast<const std::uint32_t*>(RTA_DATA(attribute));
                figures.receiveQueueBytes = memory[SK_MEMINFO_RCVBUF];
                figures.drops = memory[SK_MEMINFO_DROPS];
            }
            found = figures;
        }
    }
}

ProcessFigures ReadProcess(pid_t pid) {
    ProcessFigures figures;
    const std::string directory = "/proc/" + std::to_string(pid);
    // schedstat's first field is the thread's time on a CPU in nanoseconds;
    // the process's clock-tick figures are too coarse for a few thousand
    // datagrams.
    std::uint64_t nanoseconds = 0;
    if (DIR* tasks = ::opendir((directory + "/task").c_str())) {
        while (const dirent* task = ::readdir(tasks)) {
            // Skips "." and "..", as the thread directories have plain numbers for names.
            if (task->d_name[0] == '.') {
                continue;
            }
            std::ifstream schedstat(directory + "/task/" + task->d_name + "/schedstat");
            std::uint64_t running = 0;
            // A thread may end between the listing and this read; it then adds nothing.
            if (schedstat >> running) {
                nanoseconds += running;
            }
        }
        ::closedir(tasks);
    }
    figures.cpuSeconds = static_cast<double>(nanoseconds) / 1e9;
    std::ifstream stat(directory + "/stat");
    const std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // utime and stime are the 14th and 15th fields; the name before them, in
    // parentheses, may hold spaces.
    if (const auto close = content.rfind(')'); close != std::string::npos) {
        // Searching for the last parenthesis copes with a name that holds one itself. For "42 (a)
        // b) S 1" the rest is " S 1".
        std::istringstream fields(content.substr(close + 1));
        std::string field;
        std::uint64_t ticks = 0;
        // The first field after the name is the state, field 3, so counting starts there and the
        // sum takes fields 14 and 15 only.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14) {
                ticks += std::stoull(field);
            }
        }
        // With 100 ticks a second, 250 ticks make 2.5 seconds.
        figures.tickCpuSeconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream statm(directory + "/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    // statm counts in pages, and its second number is the resident part.
    figures.residentBytes = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    std::ifstream status(directory + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The line lists several ids; the first, taken here, is the real user id.
            std::istringstream fields(line.substr(4));
            fields >> figures.user;
        } else if (line.rfind("VmHWM:", 0) == 0) {
            // In kB.
            std::istringstream fields(line.substr(6));
            double kilobytes = 0;
            fields >> kilobytes;
            figures.peakResidentBytes = kilobytes * 1024;
        }
    }
    return figures;
}

std::optional<std::int64_t> ReadSystemNumber(const std::string& path) {
    std::ifstream file(path);
    std::int64_t value = 0;
    if (file >> value) {
        return value;
    }
    return std::nullopt;
}

std::string LoadAverages() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string UserName(uid_t user) {
    if (const passwd* entry = ::getpwuid(user)) {
        return entry->pw_name;
    }
    return std::to_string(user);
}
