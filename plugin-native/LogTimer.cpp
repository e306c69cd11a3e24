/*
 * Measures processor ticks from construction or from reset(), and counts ping() calls. It logs the
 * duration and a call rate, either on demand or from the destructor when logOnDestroy is set.
 */
#include "LogTimer.h"

#include <fb/logging.h>

#include <sstream>

LogTimer::LogTimer(const std::string& name, bool logOnDestroy)
    : start(ProcessorClock::now()), name(name), logOnDestroy(logOnDestroy) {}

LogTimer::~LogTimer() {
    if (logOnDestroy)
        logNow();
}

double LogTimer::calcSeconds() const {
    // Ticks become seconds here: 3,000 elapsed ticks at 1,000 ticks per second give 3.0.
    return static_cast<double>(ProcessorClock::now() - start) / ProcessorClock::ticksPerSecond;
}

void LogTimer::reset() {
    count = 0;
    start = ProcessorClock::now();
}

void LogTimer::logNow() {
    const double seconds = calcSeconds();
    std::ostringstream duration;
    duration << name << " timer: Duration: " << seconds << " seconds";
    FB::Log::info(name, duration.str());
    if (count > 1) {
        std::ostringstream rate;
        rate << name << " timer: Calls per second: " << count / seconds;
        FB::Log::info(name, rate.str());
    }
}
