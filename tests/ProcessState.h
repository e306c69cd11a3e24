#pragma once
// Whether a process the test started, or that a program under test started,
// is still there, read from /proc.
#include <fstream>
#include <string>
#include <sys/types.h>

namespace testtools {

// The process exists and has not ended: not even a zombie that whoever
// inherited it has yet to reap.
inline bool processRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

} // namespace testtools
