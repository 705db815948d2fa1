#include "ui/system/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Niceness added: a thread at 0 beside it gets about three times its share
// of a core they both want.
constexpr int GiveWay = 5;

}  // namespace

void LowerThisThreadsPriority() {
    // On Linux a niceness belongs to a thread, named by its id.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, thread, now + GiveWay);
    }
}
