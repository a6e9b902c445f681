// SPDX-License-Identifier: MIT
// Fresh random names, the one rule for every name a tool makes up (the
// temporary file's, the hidden name of a file moved aside): the letters of
// the random part and the bound of the tries that pass over a name found
// taken. Written in this header alone, so that a host's file uses it as
// its own, without calling up into the portable layer.
#pragma once

#include <cstddef>

#include "host.h"

// What one try of a fresh name found.
enum class name_try {
    done,   // the name served
    taken,  // an entry has the name: another fresh one is tried
    failed  // the name is not the trouble: no other is tried
};

// Fresh names tried at the most before giving up.
constexpr int fresh_name_tries = 100;

// Fills x[0, n), n at most 16, with random lower-case letters and digits,
// from one call of random_bytes. False when no random bytes are to be had.
inline bool fill_fresh_name(char* x, std::size_t n) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[16];
    if (n > sizeof random || !random_bytes(random, n)) return false;
    for (std::size_t i = 0; i < n; ++i) x[i] = letters[random[i] % 36];
    return true;
}

// Makes a fresh name in x[0, n) and calls attempt(), again for as long as
// it answers taken, fresh_name_tries times at the most. True when a try was
// done; false when one failed, the tries ran out or no random bytes were to
// be had, x then holding the last name tried or what it held.
template <class try_name>
bool try_fresh_names(char* x, std::size_t n, try_name attempt) {
    for (int tries = 0; tries < fresh_name_tries; ++tries) {
        if (!fill_fresh_name(x, n)) return false;
        const name_try found = attempt();
        if (found != name_try::taken) return found == name_try::done;
    }
    return false;
}
