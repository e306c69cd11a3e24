#pragma once
// The kit's logging front end. Lines carry a category (the class name) and
// a level; they go to log4cplus once a log method has been set up there,
// and are dropped otherwise (no log method, no log).

#include <string>
#include <vector>

namespace FB {
namespace Log {

enum LogLevel { LogLevel_Trace = 1, LogLevel_Debug = 2, LogLevel_Info = 4, LogLevel_Warn = 8, LogLevel_Error = 16 };

void write(LogLevel level, const std::string& category, const std::string& text);

inline void trace(const std::string& category, const std::string& text) { write(LogLevel_Trace, category, text); }
inline void debug(const std::string& category, const std::string& text) { write(LogLevel_Debug, category, text); }
inline void info(const std::string& category, const std::string& text) { write(LogLevel_Info, category, text); }
inline void warn(const std::string& category, const std::string& text) { write(LogLevel_Warn, category, text); }
inline void error(const std::string& category, const std::string& text) { write(LogLevel_Error, category, text); }

// Test double: while one lives, every line from any thread is recorded here
// in place of the log output. One at a time.
class Recorder {
public:
    struct Line {
        LogLevel level;
        std::string category;
        std::string text;
    };
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Line> lines() const;
    bool contains(LogLevel level, const std::string& category, const std::string& text) const;

private:
    friend void write(LogLevel, const std::string&, const std::string&);
    std::vector<Line> recorded; // guarded by the logging lock
};

} // namespace Log
} // namespace FB
