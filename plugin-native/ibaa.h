#pragma once
// The IBAA random-number generator behind the page handshake, and the
// process-wide generator state that the handshake draws from.
//
// The state is one per process and unguarded: seed_rand and get_random are
// called only on the browser's plug-in thread (scripting object
// construction and checkAuth).

#include <cstdint>

// One IBAA pass over a 256-word memory m: updates m, writes 256 result
// words to r, and carries the accumulators a and b in *aa and *bb.
void ibaa(std::uint32_t* m, std::uint32_t* r, std::uint32_t* aa, std::uint32_t* bb);

// Seeds the process-wide state from s with the current handshake settings.
void seed_rand(std::uint32_t s);

// One pass over the process-wide state, folded to one number: the exclusive
// or of the first HandshakeSettings::foldedWords result words.
std::uint32_t get_random();
