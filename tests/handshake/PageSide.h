#pragma once
// The page's side of the handshake, written from the published description
// and not from the plug-in's code, so the two check each other.

#include "HandshakeSettings.h"

#include <cstdint>
#include <string>

inline std::string pageResponse(const std::string& challenge, const HandshakeSettings& s) {
    std::uint32_t v = s.foldInitial;
    for (unsigned char c : challenge) {
        if (s.foldRotate)
            v = (v << s.foldRotate) | (v >> (32 - s.foldRotate));
        v ^= std::uint32_t(c) - s.foldOffset;
    }
    std::uint32_t m[256], r[256], a = 0, b = 0;
    for (int i = 0; i < 256; ++i)
        m[i] = (v << s.seedShiftLeft[i % 8]) + (v >> s.seedShiftRight[(i / 8) % 8]);
    std::string out;
    for (int n = 0; n < 128; ++n) {
        for (int i = 0; i < 256; ++i) {
            std::uint32_t x = m[i];
            a = ((a << 19) ^ (a >> 13)) + m[(i + 128) % 256];
            std::uint32_t y = m[x % 256] + a + b;
            m[i] = y;
            b = m[(y >> 8) % 256] + x;
            r[i] = b;
        }
        std::uint32_t word = 0;
        for (unsigned k = 0; k < s.foldedWords; ++k)
            word ^= r[k];
        out += char(s.charOffset + word % s.charCount);
    }
    return out;
}
