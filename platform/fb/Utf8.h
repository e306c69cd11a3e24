#pragma once
// UTF-8 checks for text that reaches a page: pages and browsers take UTF-8
// only, while file names and parsed escapes may hold any bytes.

#include <string>

namespace FB {

// True when text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool validUtf8(const std::string& text);

// The text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD; every well-formed character is kept as it is.
std::string repairedUtf8(const std::string& text);

} // namespace FB
