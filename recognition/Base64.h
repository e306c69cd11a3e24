// Base64 of RFC 4648: the standard alphabet, "=" as the fill character, no
// line breaks.
#pragma once

#include <string>

namespace SVIPTypes {

// The 64 characters of the alphabet followed by the fill character "=".
extern const std::string base64_chars;

// 4 * ceil(length / 3) characters; bytes may be null when length is 0.
std::string base64_encode(const unsigned char* bytes, unsigned long length);

// Decodes from the start up to the first character outside the 64-character
// alphabet ("=", white space and line breaks included) or the end; the rest
// is ignored. A final group of k characters gives k - 1 bytes.
std::string base64_decode(const std::string& text);

}  // namespace SVIPTypes
