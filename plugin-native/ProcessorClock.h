#pragma once
// The processor clock of the camera side: the process's processor time
// (`clock`, 1,000,000 ticks a second), not wall time. High-resolution periods,
// the analysis inhibit, the reading throttle and the timing logs all measure
// with it, so a busy process sees time pass faster than an idle one.
//
// Tests replace it with a ProcessorClock::Fake so that no test waits.

#include <atomic>
#include <cstdint>

namespace ProcessorClock {

using Ticks = std::int64_t;
constexpr Ticks ticksPerSecond = 1000000;

// Now, in ticks. From any thread.
Ticks now();

// Test double: while one lives, now() answers its value instead of `clock`.
// One at a time; set and advance from any thread.
class Fake {
public:
    explicit Fake(Ticks start = 0);
    ~Fake();
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    void set(Ticks ticks) { value = ticks; }
    void advanceMs(std::int64_t ms) { value += ms * (ticksPerSecond / 1000); }
    Ticks get() const { return value; }

private:
    std::atomic<Ticks> value;
};

}  // namespace ProcessorClock
