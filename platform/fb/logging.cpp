/*
 * Sends the kit's log lines either to the live Recorder or to log4cplus's root logger. initLogging
 * rebuilds the root's appenders from the method list, all with one line layout, and stopLogging
 * removes them. write checks for a Recorder under the file's mutex before touching log4cplus.
 * Recorder sets and clears itself as the single target under that same mutex.
 */
#include "fb/logging.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <fstream>
#include <memory>

#include <mutex>

namespace FB {
namespace Log {
namespace {

// A function-local static is built on first use, so it exists whenever write or a Recorder first
// takes it.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
Recorder* active = nullptr; // guarded by lock()

// Any value outside the four named levels, LogLevel_Error among them, maps to ERROR.
log4cplus::LogLevel toLog4cplus(LogLevel level) {
    switch (level) {
    case LogLevel_Trace: return log4cplus::TRACE_LOG_LEVEL;
    case LogLevel_Debug: return log4cplus::DEBUG_LOG_LEVEL;
    case LogLevel_Info: return log4cplus::INFO_LOG_LEVEL;
    case LogLevel_Warn: return log4cplus::WARN_LOG_LEVEL;
    default: return log4cplus::ERROR_LOG_LEVEL;
    }
}

const char* const linePattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p %c [%t] - %m%n";

} // namespace

void initLogging(const LogMethodList& methods, LogLevel level) {
    // Static, so log4cplus is set up once, on the first call, and stays up when later calls
    // replace the appenders.
    static log4cplus::Initializer initializer;
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Removing every appender first makes each call a full replacement; an empty list leaves none,
    // and write then drops every line.
    root.removeAllAppenders();
    root.setLogLevel(toLog4cplus(level));
    for (const auto& method : methods) {
        log4cplus::SharedAppenderPtr appender;
        if (method.first == LogMethod_File) {
            // log4cplus reports an unopenable file on stderr and keeps the
            // appender; check first so a bad path is simply skipped.
            if (!std::ofstream(method.second, std::ios::app))
                continue;
            appender = new log4cplus::FileAppender(method.second, std::ios::app, true, true);
        } else {
            appender = new log4cplus::ConsoleAppender(true, true);
        }
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>(linePattern));
        root.addAppender(appender);
    }
}

void stopLogging() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
}

void write(LogLevel level, const std::string& category, const std::string& text) {
    {
        std::lock_guard<std::mutex> g(lock());
        // A live Recorder takes the line in place of log4cplus; the lock is released before
        // log4cplus is reached.
        if (active) {
            active->recorded.push_back({level, category, text});
            return;
        }
    }
    // Without an appender on the root, log4cplus would complain on stderr.
    if (log4cplus::Logger::getRoot().getAllAppenders().empty())
        return;
    log4cplus::Logger logger = log4cplus::Logger::getInstance(category);
    // The logger inherits the level set on the root by initLogging, so lines below it stop here.
    if (logger.isEnabledFor(toLog4cplus(level)))
        logger.forcedLog(toLog4cplus(level), text);
}

Recorder::Recorder() {
    std::lock_guard<std::mutex> g(lock());
    active = this;
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> g(lock());
    // A newer Recorder overwrites active, so an older one destroyed later leaves the newer one in
    // place.
    if (active == this)
        active = nullptr;
}

std::vector<Recorder::Line> Recorder::lines() const {
    // Returns a copy taken under the lock, so contains scans a snapshot while other threads go on
    // appending.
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
