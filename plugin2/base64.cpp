/*
 * Encodes bytes as padded base64, either on their own or after a JPEG data-URL prefix. Both paths
 * share one routine that sizes the output once and then writes characters through a raw pointer.
 */
#include "base64.h"

namespace {

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string jpegPrefix = "data:image/jpeg;base64,";

void appendBase64(std::string& out, const unsigned char* bytes, std::uint32_t length) {
    std::size_t at = out.size();
    // Four characters per started group of three bytes; for example, 4 bytes give (4+2)/3*4 = 8.
    // The pointer writes below rely on exactly this size.
    out.resize(at + (std::size_t(length) + 2) / 3 * 4);
    char* o = &out[at];
    std::uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One leftover byte gives two characters plus "==", and two give three characters plus "=";
    // for example, 5 bytes make one full group and then rest 2.
    if (std::uint32_t rest = length - i) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

} // namespace

std::string base64_encode(const unsigned char* bytes, std::uint32_t length) {
    std::string out;
    appendBase64(out, bytes, length);
    return out;
}

std::string jpegDataUrl(const unsigned char* bytes, std::uint32_t length) {
    std::string out;
    out.reserve(jpegPrefix.size() + (std::size_t(length) + 2) / 3 * 4);
    out = jpegPrefix;
    appendBase64(out, bytes, length);
    return out;
}
