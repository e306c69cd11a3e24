/*
 * Reads seconds from an injected ClWallClock or the system time of day, and keeps base and stop
 * points truncated to whole seconds. Elapsed time is measured from the base, and while stopped it
 * is frozen at the stop point.
 */
#include "QtDXUTTimer.h"

#include <sys/time.h>

namespace {

// Stored reference points are whole seconds, truncated toward zero.
qint64 wholeSeconds(double seconds)
{
    return static_cast<qint64>(seconds);
}

}

double ClSystemWallClock::now() const
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 0.000001;
}

QtDXUTTimer::QtDXUTTimer(QObject* parent, const ClWallClock* clock) : QObject(parent), m_clock(clock) {}

double QtDXUTTimer::now() const
{
    if (m_clock)
        return m_clock->now();
    // Built on first use and shared by every timer that was given no clock.
    static const ClSystemWallClock systemClock;
    return systemClock.now();
}

void QtDXUTTimer::reset()
{
    m_baseTime = wholeSeconds(now());
    m_stopTime = 0;
    m_stopped = false;
}

void QtDXUTTimer::start()
{
    // Example: reset at 100.7 gives base 100; stop at 105.9 stores 105; start at 110.4 makes base
    // trunc(110.4 - 105 + 100) = 105, so elapsed reads 5.4 there.
    if (m_stopped)
        m_baseTime = wholeSeconds(now() - static_cast<double>(m_stopTime) + static_cast<double>(m_baseTime));
    m_stopTime = 0;
    m_stopped = false;
}

void QtDXUTTimer::stop()
{
    if (m_stopTime == 0)
        m_stopTime = wholeSeconds(now());
    m_stopped = true;
}

void QtDXUTTimer::advance() {}

double QtDXUTTimer::getAbsoluteTime()
{
    const double seconds = now();
    emit absoluteTime(seconds);
    return seconds;
}

double QtDXUTTimer::getElapsedTime()
{
    const double elapsed = m_stopped ? static_cast<double>(m_stopTime - m_baseTime)
                                     : getAbsoluteTime() - static_cast<double>(m_baseTime);
    emit elapsedTime(elapsed);
    return elapsed;
}
