/*
 * Gives each test a fresh folder in the system temp directory, with the fake shim linked in at the
 * path the client looks for, and reads back the fake's log from that folder. The constructor makes
 * the root that every path, the environment entries and the log readers build on, and the
 * destructor deletes the whole tree. The log readers reopen the file on every call, so they see
 * whatever the fake has written so far. The free functions poll a condition or query child
 * processes, and Watchdog keeps one thread that ends the program unless its destructor runs before
 * the limit.
 */
#include "FakeShimFolder.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace shimclienttest {

FakeShimFolder::FakeShimFolder() {
    // mkdtemp rewrites the trailing XXXXXX inside the buffer, so the pattern must be a mutable
    // string whose own buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "shimclient-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directories(appFolder());
    // A symlink, so the client starts the FAKE_SHIM program under the name KiroShim.
    fs::create_symlink(FAKE_SHIM, shimPath());
}

FakeShimFolder::~FakeShimFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string FakeShimFolder::appFolder() const {
    return root + "/KiroShim.app/Contents/MacOS";
}

std::string FakeShimFolder::shimPath() const {
    return appFolder() + "/KiroShim";
}

std::vector<std::string> FakeShimFolder::environment(const std::string& scenario) const {
    return {"FAKE_SHIM_SCENARIO=" + scenario, "FAKE_SHIM_LOG=" + root + "/fake.log",
            "FAKE_SHIM_JPEG=" + root + "/picture.jpg"};
}

void FakeShimFolder::setPicture(const std::string& bytes) const {
    // The temporary stream closes, and so flushes, at the end of the statement, before the fake
    // next reads the file.
    std::ofstream(root + "/picture.jpg", std::ios::binary) << bytes;
}

std::vector<std::string> FakeShimFolder::log() const {
    // Before the fake has written anything the file is missing, the stream fails and the loop
    // yields no lines.
    std::ifstream file(root + "/fake.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeShimFolder::received() const {
    std::vector<std::string> lines;
    for (const auto& line : log()) {
        // Lines look like 'recv <time> <text>'; the text starts after the first blank past
        // position 5, so 'recv 12 {x}' gives '{x}', and a line with no second blank gives an empty
        // string.
        if (line.rfind("recv ", 0) != 0)
            continue;
        const auto blank = line.find(' ', 5);
        lines.push_back(blank == std::string::npos ? std::string() : line.substr(blank + 1));
    }
    return lines;
}

std::vector<long long> FakeShimFolder::receivedTimes() const {
    std::vector<long long> times;
    for (const auto& line : log())
        if (line.rfind("recv ", 0) == 0)
            times.push_back(std::stoll(line.substr(5)));
    return times;
}

pid_t FakeShimFolder::pid() const {
    for (const auto& line : log())
        if (line.rfind("pid ", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(4)));
    return -1;
}

namespace {

template <typename Predicate>
bool waitFor(Predicate done, Millis deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // The condition is checked before the deadline, so one that already holds succeeds even
        // with a zero deadline.
        std::this_thread::sleep_for(Millis(5));
    }
}

}  // namespace

bool waitForLine(const FB::Log::Recorder& recorder, FB::Log::LogLevel level, const std::string& text,
                 Millis deadline) {
    return waitFor([&] { return recorder.contains(level, "KiroControllerMac", text); }, deadline);
}

bool waitForRequests(const FakeShimFolder& folder, std::size_t count, const std::string& prefix, Millis deadline) {
    return waitFor(
        [&] {
            std::size_t n = 0;
            for (const auto& line : folder.received())
                n += line.rfind(prefix, 0) == 0;
            return n >= count;
        },
        deadline);
}

bool processGone(pid_t pid) {
    if (pid <= 0)
        return false;
    errno = 0;
    // A non-blocking waitpid that finds a zombie child of ours reaps it and returns its pid, so
    // that call still reports not gone; only ECHILD means no child with this pid remains.
    const bool notOurChild = waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    // Some process still holding the pid keeps a /proc entry, so it is not counted as gone.
    return notOurChild && !fs::exists("/proc/" + std::to_string(pid));
}

bool noChildProcesses() {
    errno = 0;
    // This returns 0 while any child runs and reaps a zombie child if there is one; only ECHILD
    // means no child at all.
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

Watchdog::Watchdog(Millis limit) : state(new State) {
    // The thread captures the State pointer, not the Watchdog, so it touches only memory the
    // destructor frees after joining it.
    state->thread = std::thread([s = state, limit] {
        std::unique_lock<std::mutex> lock(s->mutex);
        // The predicate covers spurious wakeups and a notify sent before the wait began.
        if (!s->done.wait_for(lock, limit, [s] { return s->finished; })) {
            std::fprintf(stderr, "watchdog: test still running after %lld ms\n",
                         static_cast<long long>(limit.count()));
            // _Exit ends the process at once, running no destructors or exit handlers that could
            // block behind the hung test.
            std::_Exit(70);
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set under the lock so the waiting thread cannot miss it between checking the predicate
        // and starting to wait.
        state->finished = true;
    }
    state->done.notify_all();
    state->thread.join();
    // Deleted only after join, because the thread reads the State until it returns.
    delete state;
}

}  // namespace shimclienttest
