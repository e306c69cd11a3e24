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

}  // namespace process
