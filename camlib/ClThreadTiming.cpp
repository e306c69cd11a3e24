/*
 * Gives the worker threads their clock and sleeper through two atomic pointers, which start at a
 * monotonic clock and a QThread-based sleeper, and paces loops with sleeps cut into short slices
 * that a stop flag can end. pace turns a cycle's elapsed time into the sleep left in its period
 * and passes that to sleepUnlessStopped.
 */
#include "ClThreadTiming.h"

#include <QThread>

#include <algorithm>
#include <ctime>

namespace {

// Longest single sleep, so a stop request is seen within it.
constexpr int SleepSliceMs = 10;

const ClMonotonicClock monotonicClock;
ClThreadSleeper threadSleeper;
std::atomic<const ClWallClock*> currentClock{&monotonicClock};
std::atomic<ClSleeper*> currentSleeper{&threadSleeper};

}

double ClMonotonicClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ClThreadSleeper::sleepUs(long us)
{
    if (us > 0)
        QThread::usleep(static_cast<unsigned long>(us));
}

namespace ClThreadTiming {

const ClWallClock& clock()
{
    return *currentClock.load();
}

ClSleeper& sleeper()
{
    return *currentSleeper.load();
}

void set(const ClWallClock* clock, ClSleeper* sleeper)
{
    currentClock.store(clock ? clock : &monotonicClock);
    currentSleeper.store(sleeper ? sleeper : &threadSleeper);
}

void sleepUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    while (ms > 0 && !stop.load()) {
        // Stop is checked before each slice, so 25 ms sleeps 10, 10 and then 5 unless stopped.
        const int slice = std::min(ms, SleepSliceMs);
        sleeper().sleepMs(slice);
        ms -= slice;
    }
}

void pace(double t0, double t1, double periodSeconds, const std::atomic<bool>& stop)
{
    if (t0 == 0 || t1 == 0)
        return;
    const double period = std::max(0.0, periodSeconds);
    // Period 0.1 s and a 0.03 s cycle leave 0.07 s; a cycle longer than the period gives 0, and a
    // clock that ran back is capped at the period.
    const double left = std::clamp(period - (t1 - t0), 0.0, period);
    // Truncated to whole milliseconds: 0.0705 s sleeps 70 ms.
    sleepUnlessStopped(static_cast<int>(left * 1000), stop);
}

}
