#pragma once
// A named timing logger: counts pings over a stretch of processor time and
// writes a summary under its own name as the log category.
// Not synchronised: one thread at a time, or the owner's lock.

#include <string>

#include "ProcessorClock.h"

class LogTimer {
public:
    // logOnDestroy: write the summary when destroyed.
    LogTimer(const std::string& name, bool logOnDestroy);
    ~LogTimer();
    LogTimer(const LogTimer&) = delete;
    LogTimer& operator=(const LogTimer&) = delete;

    void ping() { count += 1; }
    // Processor seconds since construction or the last reset.
    double calcSeconds() const;
    void reset();
    // Info "<name> timer: Duration: <s> seconds", then, after more than one
    // ping, "<name> timer: Calls per second: <count / s>".
    void logNow();

private:
    ProcessorClock::Ticks start;
    std::string name;
    bool logOnDestroy;
    double count = 0;
};
