#pragma once
// The kit's logging front end: one logger per category (the class name),
// over log4cplus. Link log4cplus::log4cplus where these macros are used.
// The message is a stream expression: FBLOG_WARN("Cls", "a " << 1 << "b").

#include <log4cplus/logger.h>

#include <sstream>

#define FB_LOG_AT(level, category, message)                                              \
    do {                                                                                 \
        log4cplus::Logger fbLogger_ = log4cplus::Logger::getInstance(category);          \
        if (fbLogger_.isEnabledFor(level)) {                                             \
            std::ostringstream fbLogText_;                                               \
            fbLogText_ << message;                                                       \
            fbLogger_.forcedLog(level, fbLogText_.str(), __FILE__, __LINE__, __func__);  \
        }                                                                                \
    } while (0)

#define FBLOG_TRACE(category, message) FB_LOG_AT(log4cplus::TRACE_LOG_LEVEL, category, message)
#define FBLOG_DEBUG(category, message) FB_LOG_AT(log4cplus::DEBUG_LOG_LEVEL, category, message)
#define FBLOG_INFO(category, message) FB_LOG_AT(log4cplus::INFO_LOG_LEVEL, category, message)
#define FBLOG_WARN(category, message) FB_LOG_AT(log4cplus::WARN_LOG_LEVEL, category, message)
#define FBLOG_ERROR(category, message) FB_LOG_AT(log4cplus::ERROR_LOG_LEVEL, category, message)
