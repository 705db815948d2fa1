#include "ui/system/ReceiveThread.h"

#include "ui/system/linux/ReadBatch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

ReceiveThread::ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring, Wake wake)
    : descriptor_(descriptor),
      localPort_(localPort),
      ring_(ring),
      wake_(std::move(wake)),
      batch_(std::make_unique<ReadBatch>(BatchSize)) {
    // The thread waits in the read itself. Sends on the same socket ask
    // for a non-blocking send each (DatagramSocket::SendTo).
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
    timeval backstop{0, suseconds_t{WakeBackstopMs} * 1000};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &backstop, sizeof backstop);
    // Started with every signal blocked, so that signals go to the program's
    // own threads, which handle them (a stop signal read from its
    // descriptor, Ctrl+C's default end), and never interrupt the reads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread(&ReceiveThread::Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReceiveThread::~ReceiveThread() {
    Stop();
}

int ReceiveThread::ReadTurn(bool finishing, int& error) {
    // One recvmmsg: it waits for the first datagram (up to the backstop)
    // and takes what else waits behind it.
    const int read = batch_->Receive(descriptor_, BatchSize, finishing ? MSG_DONTWAIT : MSG_WAITFORONE);
    if (read < 0) {
        error = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        if (batch_->HasSender(index)) {
            ring_.Write(batch_->At(index));
        }
    }
    return read;
}

void ReceiveThread::Interrupt() {
    // Ends a waiting read at once: the system wakes a read that waits on a
    // socket whose reading is shut down. For a socket that is not connected
    // the call reports an error, and wakes the read all the same.
    ::shutdown(descriptor_, SHUT_RD);
}
