/*
 * Tests the IBAA generator: one pass over known memory against values computed independently, the
 * all-zero fixed point seen through seed_rand, get_random and a Handshake, and reseeding that
 * restarts the sequence.
 */
#include "Handshake.h"
#include "HandshakeSettings.h"
#include "ibaa.h"

#include <gtest/gtest.h>

// Expected values from ibaa_reference.py, an independent computation.
TEST(Ibaa, FirstPassOverKnownMemory) {
    std::uint32_t m[256], r[256];
    // Fills the memory with distinct, repeatable words; the arithmetic wraps modulo 2^32.
    for (std::uint32_t i = 0; i < 256; ++i)
        m[i] = i * 2654435761u + 12345u;
    std::uint32_t a = 7, b = 11;
    ibaa(m, r, &a, &b);
    EXPECT_EQ(r[0], 0x0f8de173u);
    EXPECT_EQ(r[1], 0xc6240a22u);
    EXPECT_EQ(r[2], 0xe968c216u);
    EXPECT_EQ(r[3], 0x2b4ab9f3u);
    EXPECT_EQ(r[255], 0xfd383a93u);
    EXPECT_EQ(m[0], 0x564f5166u);
    EXPECT_EQ(m[255], 0xbe997ca2u);
    EXPECT_EQ(a, 0x7b1dc236u);
    // Each step stores b into r[i], so after the pass b equals r[255].
    EXPECT_EQ(b, 0xfd383a93u);
}

TEST(Ibaa, ZeroSeedDrawsZeroAndTheLowestCharacter) {
    // All-zero memory is a fixed point of IBAA: every number is 0.
    seed_rand(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get_random(), 0u);
    Handshake h(0);
    // Every draw is 0, so every character is the lowest in the range, '!'.
    EXPECT_EQ(h.getChallenge(), std::string(128, '!'));
    h.setChallengeResponse(expectedResponse(h.getChallenge()));
    EXPECT_TRUE(h.checkAuth());
}

TEST(Ibaa, ReseedingRestartsTheSequence) {
    seed_rand(0xDEADBEEF);
    std::uint32_t first[3] = {get_random(), get_random(), get_random()};
    EXPECT_NE(first[0], first[1]);
    seed_rand(0xDEADBEEF);
    for (std::uint32_t want : first)
        EXPECT_EQ(get_random(), want);
}
