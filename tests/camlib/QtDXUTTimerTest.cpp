/*
 * Drives QtDXUTTimer with a hand-set clock and records both of its signals, pinning how reset,
 * start, stop and reads turn clock readings into elapsed seconds. Start and reset take the clock's
 * whole second as their base. A stop keeps only whole seconds, so a stop at 105.7 after a reset at
 * 100.0 reads 5.0.
 */
#include "QtDXUTTimer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock whose reading the test sets directly through time.
class MovableClock : public ClWallClock {
public:
    double now() const override { return time; }
    double time = 0;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every emission of each signal is recorded in order.
        QObject::connect(&timer, &QtDXUTTimer::absoluteTime, [this](double s) { absolute.push_back(s); });
        QObject::connect(&timer, &QtDXUTTimer::elapsedTime, [this](double s) { elapsed.push_back(s); });
    }

    // Moves the clock, then reads elapsed time, which also emits the signals.
    double elapsedAt(double time)
    {
        clock.time = time;
        return timer.getElapsedTime();
    }

    MovableClock clock;
    QtDXUTTimer timer{nullptr, &clock};
    std::vector<double> absolute, elapsed;
};

TEST_F(TimerTest, NewTimerStaysAtZero)
{
    EXPECT_TRUE(timer.isStopped());
    EXPECT_EQ(elapsedAt(1000.5), 0.0);
    EXPECT_EQ(elapsedAt(2000.5), 0.0);
    EXPECT_TRUE(absolute.empty());  // a stopped timer does not read the clock
    EXPECT_EQ(elapsed, std::vector<double>({0.0, 0.0}));
}

TEST_F(TimerTest, ResetCountsFromTheWholeSecond)
{
    clock.time = 1000.75;
    timer.reset();
    EXPECT_FALSE(timer.isStopped());
    // A reset at 1000.75 counts from 1000, so that same instant already reads 0.75.
    EXPECT_NEAR(elapsedAt(1000.75), 0.75, 1e-9);
    EXPECT_NEAR(elapsedAt(1003.5), 3.5, 1e-9);
    EXPECT_EQ(absolute, std::vector<double>({1000.75, 1003.5}));
    EXPECT_EQ(elapsed.size(), 2u);
    EXPECT_NEAR(elapsed.back(), 3.5, 1e-9);

    clock.time = 1010.25;
    timer.reset();
    // A second reset at 1010.25 rebases to 1010, so 1011.0 reads 1.0.
    EXPECT_NEAR(elapsedAt(1011.0), 1.0, 1e-9);
    EXPECT_NEAR(timer.getAbsoluteTime(), 1011.0, 1e-9);
}

TEST_F(TimerTest, SecondStopKeepsTheFirstStopTime)
{
    clock.time = 100.0;
    timer.reset();
    clock.time = 105.7;
    timer.stop();
    clock.time = 110.2;
    timer.stop();
    EXPECT_TRUE(timer.isStopped());
    // The first stop at 105.7 froze 5 seconds, and neither the second stop nor later clock moves
    // change it.
    EXPECT_EQ(elapsedAt(111.0), 5.0);
    EXPECT_EQ(elapsedAt(500.0), 5.0);
}

TEST_F(TimerTest, StartResumesWithoutThePause)
{
    clock.time = 100.0;
    timer.reset();
    clock.time = 104.2;
    timer.stop();
    EXPECT_EQ(elapsedAt(104.2), 4.0);
    clock.time = 150.0;
    timer.start();
    EXPECT_FALSE(timer.isStopped());
    // Start at 150.0 rebases to 146 so the 4 seconds kept from before carry on, and 152.5 reads
    // 6.5.
    EXPECT_NEAR(elapsedAt(150.0), 4.0, 1e-9);
    EXPECT_NEAR(elapsedAt(152.5), 6.5, 1e-9);

    // Start while running changes nothing.
    timer.start();
    EXPECT_NEAR(elapsedAt(152.5), 6.5, 1e-9);
    // A stop after the resume takes a fresh stop time.
    clock.time = 160.9;
    timer.stop();
    // A stop at 160.9 keeps 14 whole seconds.
    EXPECT_EQ(elapsedAt(170.0), 14.0);
}

TEST_F(TimerTest, StartOfANewTimerBeginsNow)
{
    clock.time = 2000.4;
    timer.start();
    // A timer that was never reset, started at 2000.4, counts from 2000.
    EXPECT_NEAR(elapsedAt(2003.9), 3.9, 1e-9);
}

TEST_F(TimerTest, AdvanceChangesNothing)
{
    clock.time = 10.0;
    timer.reset();
    timer.advance();
    EXPECT_NEAR(elapsedAt(12.0), 2.0, 1e-9);
    timer.stop();
    timer.advance();
    EXPECT_TRUE(timer.isStopped());
    EXPECT_EQ(elapsedAt(30.0), 2.0);
}

TEST(SystemWallClock, ReadsTheTimeOfDay)
{
    const double now = ClSystemWallClock().now();
    EXPECT_GT(now, 1.6e9);  // after 2020
    QtDXUTTimer timer;
    // A default timer reads the system clock, so it cannot report a time earlier than the reading
    // just taken.
    EXPECT_GE(timer.getAbsoluteTime(), now);
}

}
