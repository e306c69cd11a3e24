/*
 * Walks text one sequence at a time with sequenceAt, which gives the length of a well-formed
 * character at a position, or 0. validUtf8 stops at the first 0; repairedUtf8 writes U+FFFD for
 * that byte and goes on from the next one.
 */
#include "fb/Utf8.h"

#include <cstdint>

namespace FB {
namespace {

// Length of the well-formed sequence that starts at text[i], or 0.
std::size_t sequenceAt(const std::string& text, std::size_t i) {
    const std::size_t n = text.size();
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A lead byte whose sequence would run past the end is malformed.
    if (i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    // Refuses overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80.
    static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = sequenceAt(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string repairedUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = sequenceAt(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Each bad byte gets its own U+FFFD, so a truncated E2 82 at the end yields two.
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

} // namespace FB
