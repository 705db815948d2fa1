#include "ui/system/StopSignals.h"

#include "ui/system/SystemLogging.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <windows.h>
#include <io.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// The console calls its handlers on a thread of its own: the handler only
// notes which event came and sets a Windows event, which the event loop (or
// ReadToEnd) waits on.

namespace {

// Set while a Ctrl+C or Ctrl+Break waits to be taken; manual reset.
HANDLE stopEvent = nullptr;
std::atomic<DWORD> lastEvent{0};
// Why the handler could not be installed, as a Windows error code.
DWORD installFailure = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // Closing the console, logging off, shutting down: the system ends
        // the process as it always does.
        return FALSE;
    }
    lastEvent = event;
    ::SetEvent(stopEvent);
    return TRUE;
}

void Install() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stopEvent == nullptr || !::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
            installFailure = ::GetLastError();
        }
    });
}

// Input is read in pieces of this size.
constexpr unsigned ReadSize = 64 * 1024;

// What a thread of its own reads from a descriptor until its end; the
// thread may outlive the wait for it when a stop comes first.
struct InputRead {
    QByteArray bytes;
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~InputRead() { ::CloseHandle(done); }
};

}  // namespace

void StopSignals::Block() {
    Install();
}

StopSignals::StopSignals() {
    Install();
    if (installFailure != 0) {
        failure_ = QString::fromStdString(WinsockSocket::ErrorText(static_cast<int>(installFailure)));
        qCWarning(lcSignals, "Ctrl+C and Ctrl+Break end the program at once: no console handler takes them: %s",
                  qUtf8Printable(*failure_));
        return;
    }
    notifier_.emplace(stopEvent);
    connect(&*notifier_, &QWinEventNotifier::activated, this, [this] {
        if (TakeSignals()) {
            emit stopRequested();
        }
    });
}

StopSignals::~StopSignals() {
    if (notifier_) {
        notifier_->setEnabled(false);
    }
}

bool StopSignals::TakeSignals() {
    if (stopEvent == nullptr || ::WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    ::ResetEvent(stopEvent);
    stopSignal_ = static_cast<int>(lastEvent.load());
    return true;
}

std::optional<QByteArray> StopSignals::ReadToEnd(int descriptor) {
    // A console, a pipe and a file cannot be waited on alike: a thread
    // reads, and this one waits for it or for a stop.
    auto input = std::make_shared<InputRead>();
    std::thread([input, descriptor] {
        for (;;) {
            const qsizetype size = input->bytes.size();
            input->bytes.resize(size + ReadSize);
            const int read = ::_read(descriptor, input->bytes.data() + size, ReadSize);
            input->bytes.resize(size + std::max(read, 0));
            if (read <= 0) {
                break;
            }
        }
        ::SetEvent(input->done);
    }).detach();
    const HANDLE waits[] = {input->done, stopEvent};
    const DWORD count = stopEvent != nullptr && installFailure == 0 ? 2 : 1;
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1 && TakeSignals()) {
        return std::nullopt;
    }
    return input->bytes;
}

void StopSignals::EndAsStopped() {
    // As the console's own handler ends a program that does not take the
    // event.
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}
