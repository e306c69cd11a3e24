/*
 * Keeps one process-wide 256-word IBAA state. seed_rand fills the memory from a seed, using
 * per-index shift amounts from the handshake settings, and clears both accumulators. Each
 * get_random runs one full pass, which also rewrites the memory, then XORs the leading result
 * words into one number, so the value depends on both the seed and the number of calls since
 * seeding.
 */
#include "ibaa.h"

#include "HandshakeSettings.h"

namespace {

constexpr unsigned kWords = 256;

std::uint32_t seed[kWords];
std::uint32_t acc;
std::uint32_t bb;

// Masks an index into 0..255, which works only while kWords is a power of two; for example, 300
// becomes 44.
inline std::uint32_t ind(std::uint32_t x) { return x & (kWords - 1); }
inline std::uint32_t barrel(std::uint32_t a) { return (a << 19) ^ (a >> 13); }

} // namespace

void ibaa(std::uint32_t* m, std::uint32_t* r, std::uint32_t* aa, std::uint32_t* bbp) {
    std::uint32_t a = *aa;
    std::uint32_t b = *bbp;
    for (std::uint32_t i = 0; i < kWords; ++i) {
        std::uint32_t x = m[i];
        a = barrel(a) + m[ind(i + kWords / 2)];
        std::uint32_t y = m[ind(x)] + a + b;
        m[i] = y;
        b = m[ind(y >> 8)] + x;
        r[i] = b;
    }
    *aa = a;
    *bbp = b;
}

void seed_rand(std::uint32_t s) {
    const HandshakeSettings& hs = handshakeSettings();
    bb = 0;
    for (unsigned i = 0; i < kWords; ++i)
        seed[i] = (s << hs.seedShiftLeft[i & 7]) + (s >> hs.seedShiftRight[(i >> 3) & 7]);
    acc = 0;
}

std::uint32_t get_random() {
    std::uint32_t results[kWords];
    ibaa(seed, results, &acc, &bb);
    std::uint32_t out = 0;
    for (unsigned k = 0; k < handshakeSettings().foldedWords; ++k)
        out ^= results[k];
    return out;
}
