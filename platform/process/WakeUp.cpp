#include "process/WakeUp.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <system_error>
#include <sys/eventfd.h>
#include <unistd.h>

namespace process {

WakeUp::WakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeUp::~WakeUp() {
    ::close(fd_);
}

void WakeUp::raise() {
    const std::uint64_t one = 1;
    // Can only fail when the counter is full, and it is then readable anyway.
    (void)!::write(fd_, &one, sizeof one);
}

bool WakeUp::raised() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void Doorbell::lower() {
    std::uint64_t count;
    // Non-blocking: nothing to read means it is down already.
    (void)!::read(fd(), &count, sizeof count);
}

Wait waitReady(int fd, short events, const WakeUp* wake, std::chrono::steady_clock::time_point until,
               const WakeUp* otherWake) {
    using Clock = std::chrono::steady_clock;
    // A negative descriptor is left out by poll.
    pollfd p[3] = {{fd, events, 0}, {wake ? wake->fd() : -1, POLLIN, 0}, {otherWake ? otherWake->fd() : -1, POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            timeout = left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
        }
        const int r = ::poll(p, 3, timeout);
        if (r > 0 && ((p[1].revents | p[2].revents) & POLLIN))
            return Wait::Interrupted;
        if (r > 0)
            return Wait::Ready;
        if (r == 0 && timeout >= 0 && Clock::now() >= until)
            return Wait::TimedOut;
        if (r < 0 && errno != EINTR)
            return Wait::Ready;
    }
}

}  // namespace process
