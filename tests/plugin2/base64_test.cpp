/*
 * Checks the plug-in's base64 encoder and JPEG data URL builder against a padding table for 0 to 3
 * bytes, then against SVIPTypes' encoder on seeded random data.
 */
#include "base64.h"

#include <Base64.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(Plugin2Base64Test, DataUrlPaddingTable) {
    const unsigned char bytes[] = {0xFF, 0xD8, 0xFF};
    struct Case {
        std::uint32_t length;
        const char* text;
    };
    // Each partial group of three bytes pads to four characters: one byte ends in "==", two in
    // "=", three in none.
    const Case cases[] = {{0, ""}, {1, "/w=="}, {2, "/9g="}, {3, "/9j/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(base64_encode(bytes, c.length), c.text);
        EXPECT_EQ(jpegDataUrl(bytes, c.length), std::string("data:image/jpeg;base64,") + c.text);
    }
}

TEST(Plugin2Base64Test, SameTextAsTheRecognisersEncoder) {
    std::mt19937 rng(7);
    std::vector<unsigned char> bytes(1 << 20);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    for (std::uint32_t n : {4u, 5u, 1000u, 65537u, 1u << 20}) {
        SCOPED_TRACE(n);
        std::string ours = base64_encode(bytes.data(), n);
        EXPECT_EQ(ours, SVIPTypes::base64_encode(bytes.data(), n));
        // Four output characters per started group of three: n = 4 gives 6 / 3 * 4 = 8.
        EXPECT_EQ(ours.size(), (n + 2) / 3 * 4);
    }
    // The 23 counts the characters of the "data:image/jpeg;base64," prefix.
    EXPECT_EQ(jpegDataUrl(bytes.data(), 1u << 20).size(), 23u + ((1u << 20) + 2) / 3 * 4);
}
