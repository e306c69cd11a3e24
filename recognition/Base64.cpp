/*
 * Converts between bytes and Base64 text. The encoder packs each three bytes into four 6-bit
 * indexes into base64_chars and pads a short tail with '='. The decoder reverses this up to the
 * first character it does not recognise.
 */
#include "Base64.h"

namespace SVIPTypes {

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

std::string base64_encode(const unsigned char* bytes, unsigned long length) {
    std::string out;
    if (length == 0 || !bytes) return out;
    out.reserve((length + 2) / 3 * 4);
    const char* abc = base64_chars.data();
    unsigned long i = 0;
    // Three bytes hold 24 bits, which make four characters. For 4 bytes this loop encodes the
    // first three and the tail code the fourth, giving 8 characters.
    for (; i + 3 <= length; i += 3) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        out += abc[b0 >> 2];
        out += abc[((b0 & 3) << 4) | (b1 >> 4)];
        out += abc[((b1 & 15) << 2) | (b2 >> 6)];
        out += abc[b2 & 63];
    }
    // One leftover byte fills two characters, with its low two bits moved to the top of the
    // second. Two leftover bytes fill three.
    if (length - i == 1) {
        const unsigned b0 = bytes[i];
        out += abc[b0 >> 2];
        out += abc[(b0 & 3) << 4];
        out += "==";
    } else if (length - i == 2) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1];
        out += abc[b0 >> 2];
        out += abc[((b0 & 3) << 4) | (b1 >> 4)];
        out += abc[(b1 & 15) << 2];
        out += '=';
    }
    return out;
}

namespace {

// Value of an alphabet character, -1 for anything else ("=" included).
int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    int s[4];
    int k = 0;
    for (unsigned char c : text) {
        const int v = valueOf(c);
        if (v < 0) break;
        s[k++] = v;
        if (k == 4) {
            out += static_cast<char>((s[0] << 2) | (s[1] >> 4));
            out += static_cast<char>(((s[1] & 15) << 4) | (s[2] >> 2));
            out += static_cast<char>(((s[2] & 3) << 6) | s[3]);
            k = 0;
        }
    }
    // A final group of k characters gives k - 1 bytes.
    if (k >= 2) out += static_cast<char>((s[0] << 2) | (s[1] >> 4));
    // For example, 7 characters give one full group of 3 bytes plus 2 more from the tail, 5 in
    // all. A lone tail character holds only 6 bits and gives nothing.
    if (k >= 3) out += static_cast<char>(((s[1] & 15) << 4) | (s[2] >> 2));
    return out;
}

}  // namespace SVIPTypes
