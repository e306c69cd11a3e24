#pragma once
// The kit's logging front end. Lines carry a category (the class name) and
// a level; they go to log4cplus once a log method has been set up there,
// and are dropped otherwise (no log method, no log).

#include <string>
#include <utility>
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

// Where log lines go; a plug-in's factory names its methods with targets
// (for a file, its path).
enum LogMethod { LogMethod_Console = 1, LogMethod_File = 2 };
typedef std::vector<std::pair<LogMethod, std::string>> LogMethodList;

// Sends lines of level and above to the given methods, replacing any set-up
// before. With no method nothing is written. A file that cannot be opened
// is skipped. Each line: date and time, level, category, thread, text.
void initLogging(const LogMethodList& methods, LogLevel level);
// Closes the log methods; lines are dropped from now on.
void stopLogging();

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
