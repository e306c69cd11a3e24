#pragma once
// The second plug-in's own base64 encoder: RFC 4648 alphabet, "=" padding to
// a multiple of four characters, no line breaks (the same text as the
// recogniser's encoder).

#include <cstdint>
#include <string>

std::string base64_encode(const unsigned char* bytes, std::uint32_t length);

// "data:image/jpeg;base64," followed by the base64 of the JPEG bytes, built
// in one allocation.
std::string jpegDataUrl(const unsigned char* bytes, std::uint32_t length);
