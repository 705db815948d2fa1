/*
 * Moves the calling thread into a new network namespace and brings up the loopback interface
 * there, which starts out down. If that fails, it turns back to the original namespace through a
 * descriptor opened beforehand.
 */
#include "PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

bool entered = false;

bool BringLoopbackUp() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that IFF_UP is added to those already set instead of replacing
    // them.
    bool up = ::ioctl(descriptor, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(descriptor, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(descriptor);
    return up;
}

}  // namespace

bool EnterPrivateNetwork() {
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) {
        return false;
    }
    entered = ::unshare(CLONE_NEWNET) == 0;
    if (entered && !BringLoopbackUp()) {
        // Without a loopback interface no test could talk to itself.
        ::setns(original, CLONE_NEWNET);
        entered = false;
    }
    ::close(original);
    return entered;
}

bool InPrivateNetwork() {
    return entered;
}
