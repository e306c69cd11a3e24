#pragma once
// Fast scans of long texts for what a JSON string must escape, eight bytes at
// a time: a frame's data URL is over a megabyte and has nothing to escape.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FB {
namespace JsonScan {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Some byte of w is zero.
inline bool hasZero(std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }
// Some byte of w is below n (n <= 128).
inline bool hasLess(std::uint64_t w, unsigned n) { return ((w - kOnes * n) & ~w & kHighs) != 0; }
inline bool hasByte(std::uint64_t w, unsigned char b) { return hasZero(w ^ (kOnes * b)); }

// A control character, a quotation mark or a backslash in [p, p + n).
// Bytes from 0x80 up need no escape and are not reported.
inline bool needsEscape(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // hasLess looks only at bytes below 0x80; the high ones are fine here.
        if (hasLess(w, 0x20) || hasByte(w, '"') || hasByte(w, '\\'))
            return true;
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            return true;
    }
    return false;
}

// Printable ASCII only, nothing to escape: written into JSON as it is.
inline bool isPlainAscii(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & kHighs) || hasByte(w, 0x7F) || hasLess(w, 0x20) || hasByte(w, '"') || hasByte(w, '\\'))
            return false;
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace JsonScan
} // namespace FB
