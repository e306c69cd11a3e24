// Diagnostics of the shim: one flushed line on standard error per call.
// Standard error is no part of the protocol, so anything may go there.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

template <typename... Parts>
void shimLog(const Parts&... parts)
{
    std::ostringstream line;
    (line << ... << parts);
    line << '\n';
    std::cerr << line.str() << std::flush;
}
