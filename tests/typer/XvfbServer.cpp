/*
 * Starts a private Xvfb server as a child process, learns the display number it chose through a
 * pipe, and checks that this display accepts a connection. Any failure on the way leaves its
 * reason in problemText and ends whatever child was started. stop() sends SIGTERM, waits, then
 * kills and reaps; once pid is reset it does nothing, so the destructor can call it again.
 */
#include "XvfbServer.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
const auto kStartLimit = std::chrono::seconds(10);
const auto kStopLimit = std::chrono::seconds(5);

// Polls with WNOHANG every 5 ms until the child is reaped or the limit passes; the do-while checks
// at least once, even with a zero limit.
bool waitForExit(pid_t pid, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return false;
}

} // namespace

XvfbServer::XvfbServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        problemText = "no pipe for Xvfb";
        return;
    }
    pid = fork();
    if (pid == 0) {
        // Xvfb writes the display number it took to descriptor 3.
        if (fds[1] != 3)
            dup2(fds[1], 3);
        // pipe2 set close-on-exec on both ends, and when the write end already is descriptor 3 no
        // dup2 runs, so the flag is cleared here to let Xvfb inherit it.
        fcntl(3, F_SETFD, 0);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", (char*)nullptr);
        _exit(127);
    }
    // The parent drops its write end so that the read loop sees end of file once the child exits,
    // for instance when exec fails.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        problemText = "cannot fork for Xvfb";
        return;
    }
    std::string number;
    auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        // The time left is recomputed for every byte, so the whole report must arrive within
        // kStartLimit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        problemText = "Xvfb did not report a display within 10 s (is it installed?)";
        stop();
        return;
    }
    name = ":" + number;
    // One connection is opened and closed only to prove that the server answers.
    Display* d = XOpenDisplay(name.c_str());
    if (!d) {
        problemText = "Xvfb's display " + name + " cannot be opened";
        stop();
        return;
    }
    XCloseDisplay(d);
}

XvfbServer::~XvfbServer() {
    stop();
}

void XvfbServer::stop() {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!waitForExit(pid, kStopLimit)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}
