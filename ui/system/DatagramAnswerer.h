#pragma once

#include "core/base/Datagram.h"
#include "ui/system/DatagramSender.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Answers datagrams on a socket's reader thread as the thread reads them, so
// that an answer waits for no event loop: the thread hands it each datagram
// it reads and sends what it asks through the socket, and what it did goes
// to the event loop through the ring, behind the request it answers
// (RuleReply). Made on the event loop and given to the socket (see
// DatagramSocket::Options); from then on only a reader thread calls it, one
// socket's thread at a time: what it keeps between calls is the reader's.
class DatagramAnswerer {
public:
    // What the reader thread lends the answerer while it answers.
    class Thread {
    public:
        // Nanoseconds of a clock that never goes back.
        virtual std::int64_t NowNanoseconds() = 0;
        // The port the socket is bound to.
        virtual std::uint16_t localPort() const = 0;
        virtual SentDatagram Send(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to) = 0;
        // Whether a note (a datagram carrying a RuleReply) fits behind what
        // was written, now.
        virtual bool Fits(const Datagram& note) = 0;
        // Writes a note that fits behind what was written.
        virtual void Note(const Datagram& note) = 0;

        virtual ~Thread() = default;
    };

    virtual ~DatagramAnswerer() = default;

    // Each datagram read is answered in two steps around its writing into
    // the ring. Prepare decides its answer, sends nothing and counts nothing,
    // and gives the room the note of an answer sent now takes behind it (0:
    // none), so that the request is written only with room for that. arrived
    // is when the system received it, on the clock of NowNanoseconds.
    virtual std::size_t Prepare(const Datagram& request, std::int64_t arrivedNanoseconds, Thread& thread) = 0;
    // The request was written as the number-th datagram the socket hands on:
    // the answer goes as prepared, now or when its delay is due.
    virtual void Answer(std::uint64_t number, Thread& thread) = 0;
    // The request found no room in the ring and is lost: nothing answers it.
    virtual void Forget() = 0;
    // When the next answer that waits for its delay is due, on the clock of
    // NowNanoseconds; nothing when none waits.
    virtual std::optional<std::int64_t> NextDue() = 0;
    // Sends the answers that are due by now.
    virtual void SendDue(Thread& thread) = 0;
    // The socket stops answering: the answers still waiting are told as
    // ended, and dropped. Every note fits.
    virtual void End(Thread& thread) = 0;
};
