#include "fb/logging.h"

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <mutex>

namespace FB {
namespace Log {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
Recorder* active = nullptr; // guarded by lock()

log4cplus::LogLevel toLog4cplus(LogLevel level) {
    switch (level) {
    case LogLevel_Trace: return log4cplus::TRACE_LOG_LEVEL;
    case LogLevel_Debug: return log4cplus::DEBUG_LOG_LEVEL;
    case LogLevel_Info: return log4cplus::INFO_LOG_LEVEL;
    case LogLevel_Warn: return log4cplus::WARN_LOG_LEVEL;
    default: return log4cplus::ERROR_LOG_LEVEL;
    }
}

} // namespace

void write(LogLevel level, const std::string& category, const std::string& text) {
    {
        std::lock_guard<std::mutex> g(lock());
        if (active) {
            active->recorded.push_back({level, category, text});
            return;
        }
    }
    // Without an appender on the root, log4cplus would complain on stderr.
    if (log4cplus::Logger::getRoot().getAllAppenders().empty())
        return;
    log4cplus::Logger logger = log4cplus::Logger::getInstance(category);
    if (logger.isEnabledFor(toLog4cplus(level)))
        logger.forcedLog(toLog4cplus(level), text);
}

Recorder::Recorder() {
    std::lock_guard<std::mutex> g(lock());
    active = this;
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> g(lock());
    if (active == this)
        active = nullptr;
}

std::vector<Recorder::Line> Recorder::lines() const {
    std::lock_guard<std::mutex> g(lock());
    return recorded;
}

bool Recorder::contains(LogLevel level, const std::string& category, const std::string& text) const {
    for (const Line& l : lines())
        if (l.level == level && l.category == category && l.text == text)
            return true;
    return false;
}

} // namespace Log
} // namespace FB
