#pragma once

#include <sys/resource.h>

#include <csignal>

// A limit on the size of the files this process writes, as a disk that fills
// up: a write past it is cut short, the next one fails with "File too large".
// Lifted again when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The signal would end the process at the limit instead of failing the
    // write.
    void (*previousHandler_)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous_{};
};
