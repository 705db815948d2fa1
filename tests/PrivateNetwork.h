#pragma once

// Qt test programs run in a network namespace of their own when the system
// lets them (as root): only a loopback interface, seen by no other program.
// There a test may start the terminal window on its stored or default port
// (1000) without meeting another program, and no datagram it sends can
// reach a real network.

// Enters the namespace and brings its loopback interface up; call before any
// thread or socket exists. False when the system does not allow it.
bool EnterPrivateNetwork();

// Whether this process runs in a namespace of its own.
bool InPrivateNetwork();

// For tests whose window binds a fixed port: skips the test outside a
// private namespace.
#define SKIP_WITHOUT_PRIVATE_NETWORK()                                                                    \
    if (!InPrivateNetwork()) {                                                                            \
        GTEST_SKIP() << "binds a fixed UDP port, which only a private network namespace makes safe; run " \
                        "the tests as root to include it";                                                \
    }
