#include "ProcessorClock.h"

#include <ctime>

namespace ProcessorClock {
namespace {
std::atomic<Fake*> fake{nullptr};
}

Ticks now() {
    if (Fake* f = fake.load())
        return f->get();
    // clock() counts in CLOCKS_PER_SEC, which POSIX fixes at 1,000,000.
    return static_cast<Ticks>(std::clock()) * (ticksPerSecond / CLOCKS_PER_SEC);
}

Fake::Fake(Ticks start) : value(start) { fake.store(this); }

Fake::~Fake() { fake.store(nullptr); }

}  // namespace ProcessorClock
