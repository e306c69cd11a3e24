// The clock and the sleeps of the library's worker threads. Pacing reads a
// monotonic clock, so a step of the system time cannot stall a stream; tests
// put in a clock and a sleeper of their own so that waits cost no time.
//
// Threads: read from every worker thread; replaced only while no worker runs.
#ifndef CLTHREADTIMING_H
#define CLTHREADTIMING_H

#include "QtDXUTTimer.h"

#include <atomic>

// Seconds on a clock that never goes back (CLOCK_MONOTONIC).
class ClMonotonicClock : public ClWallClock {
public:
    double now() const override;
};

class ClSleeper {
public:
    virtual ~ClSleeper() = default;
    virtual void sleepUs(long us) = 0;
    void sleepMs(int ms) { sleepUs(1000L * ms); }
};

class ClThreadSleeper : public ClSleeper {
public:
    void sleepUs(long us) override;
};

namespace ClThreadTiming {

// What the worker threads read and how they sleep.
const ClWallClock& clock();
ClSleeper& sleeper();
// Null restores the monotonic clock or the real sleeper. Both must outlive
// every worker that may use them.
void set(const ClWallClock* clock, ClSleeper* sleeper);

// Sleeps what is left of period of a cycle that began at t0 and delivered at
// t1: at least 0, at most period, in slices that end early once stop is set.
// A reading of 0 means no clock, and no pause.
void pace(double t0, double t1, double periodSeconds, const std::atomic<bool>& stop);
// Sleeps ms in slices that end early once stop is set.
void sleepUnlessStopped(int ms, const std::atomic<bool>& stop);

}

#endif
