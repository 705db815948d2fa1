#pragma once

// How a command ended, as a script reads it from the process's exit status.
// The numbers are kept from release to release: scripts test them.
enum class ExitStatus : int {
    // Everything asked was done: listen stopped as asked, send had every
    // datagram taken by the system, find heard at least one module.
    Success = 0,
    // The command ran, but part of its work failed: send had a datagram
    // refused, listen's recording stopped or its last write failed, find
    // heard no module.
    Failure = 1,
    // The command did nothing: bad usage (the message names the argument),
    // or something it needs cannot be had: a port to bind, a capture file to
    // write, a name to resolve, text in its form, a discovery port.
    NotStarted = 2,
};
