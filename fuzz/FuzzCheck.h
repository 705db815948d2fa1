#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer on a broken invariant: libFuzzer saves the input that led
// here as a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
