// Preloaded into svhost by the native-host tests: the first
// FAILING_POLL_COUNT polls that watch standard input for a hang-up fail
// with ENOMEM, as a poll may when memory is short for a moment. Every other
// poll is the real one.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>

namespace {

std::atomic<long> failuresLeft{-1}; // -1: not read from the environment yet

bool watchesInputHangUp(const pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd == 0 && (fds[i].events & POLLRDHUP))
            return true;
    return false;
}

} // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (watchesInputHangUp(fds, count)) {
        long expected = -1;
        const char* text = std::getenv("FAILING_POLL_COUNT");
        failuresLeft.compare_exchange_strong(expected, text ? std::atol(text) : 0);
        if (failuresLeft.fetch_sub(1) > 0) {
            errno = ENOMEM;
            return -1;
        }
    }
    return real(fds, count, timeout);
}
