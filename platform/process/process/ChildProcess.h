#pragma once
// A child process with pipes on its standard input and output, the way our
// camera shim client needs one: started with an argument vector (never
// through a shell), standard error on /dev/null, no other descriptor of
// ours (inherited or not) passed on, every read and write bounded by a
// deadline, and the child always reaped.
//
// Not thread-safe: one thread creates the object, does all its calls and
// destroys it; a WakeUp is how another thread cuts its waits short. That
// thread must outlive the child: the kernel SIGKILLs the child when the
// thread that started it ends, so that no child outlives us however we
// die (a crash, SIGKILL, the out-of-memory killer). Its writes never raise
// SIGPIPE; a reader that has gone away shows up as WriteStatus::Closed
// instead, whatever the process does with SIGPIPE. The child's pid is only
// signalled while it has not been reaped, so a recycled pid is never hit.

#include <process/WakeUp.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace process {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct SpawnOptions {
    std::string executable;                // path of the program, run as it is
    std::vector<std::string> arguments;    // argv; arguments[0] is the name the child sees
    std::vector<std::string> environment;  // "NAME=value" entries, the child's whole environment
    std::string workingDirectory;          // "" keeps ours
};

// Our own environment as "NAME=value" entries, for a child that gets a copy.
std::vector<std::string> currentEnvironment();

// The child could not be started (pipes, or the program itself: missing,
// not executable, bad working folder). The text names the cause.
class SpawnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ReadStatus {
    Ok,
    EndOfFile,  // the child closed its output (or died) before enough came
    TimedOut,
    Failed,     // a read error, or a line longer than the line limit
    Interrupted,  // the wake-up was raised while the read waited
};

enum class WriteStatus {
    Ok,
    Closed,  // the child no longer reads its input (EPIPE)
    TimedOut,
    Failed,
    Interrupted,  // the wake-up was raised while the write waited
};

class ChildProcess {
public:
    // Longest line readLine accepts, line feed not counted; a longer one is
    // ReadStatus::Failed, so a child that never ends its line cannot make
    // us buffer without bound.
    static constexpr std::size_t maxLineLength = 1 << 20;

    // Starts the child. Throws SpawnError.
    explicit ChildProcess(const SpawnOptions& options);
    // Closes both pipes; a child still running is killed (SIGKILL) and
    // reaped. Owners that want a gentler end signal it first.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes every byte before until.
    WriteStatus write(const std::string& bytes, Clock::time_point until);

    // One line from the child's output without its line feed. At the end of
    // the output, bytes after the last line feed still count as a line (the
    // next call gives EndOfFile).
    ReadStatus readLine(std::string& line, Clock::time_point until);
    // Exactly n bytes into dest; got receives how many arrived.
    ReadStatus readExact(uint8_t* dest, std::size_t n, Clock::time_point until, std::size_t& got);

    // Reads and drops the child's output until it ends (EndOfFile) or until
    // passes, so a child busy writing can go on to read its input.
    ReadStatus skipToEnd(Clock::time_point until);

    // From now on a read or write that has to wait also ends, Interrupted,
    // once wake or otherWake is raised, and so does waitForExit; bytes
    // already there are still read. nullptr: the deadlines alone. Both must
    // outlive their use here.
    void interruptWith(const WakeUp* wake, const WakeUp* otherWake = nullptr) {
        wake_ = wake;
        otherWake_ = otherWake;
    }

    // The child sees end of input.
    void closeInput();

    // Waits for the child to end by itself; true once it is reaped, false
    // at until or once a wake-up is raised.
    bool waitForExit(Clock::time_point until);
    // Sends signal while the child has not been reaped (SIGTERM, then
    // waitForExit for a grace, is the gentle end).
    void signal(int signal);
    // SIGKILL and a blocking reap: SIGKILL cannot be refused.
    void killAndReap();
    bool reaped() const { return reaped_; }
    // The raw waitpid status, valid once reaped (0 when someone else reaped
    // the child, as with SIGCHLD ignored).
    int waitStatus() const { return status_; }

private:
    // Reads what is there into the buffer; false at end of output, error,
    // deadline or wake-up (status says which).
    bool fill(Clock::time_point until, ReadStatus& status);
    // Non-blocking reap; true once the child is gone.
    bool tryReap();

    pid_t pid_ = -1;
    int in_ = -1;   // our end of the child's standard input
    int out_ = -1;  // our end of the child's standard output
    std::string buffer_;         // bytes read but not yet handed out, from bufferPos_
    std::size_t bufferPos_ = 0;
    bool reaped_ = false;
    int status_ = 0;
    const WakeUp* wake_ = nullptr;
    const WakeUp* otherWake_ = nullptr;
};

}  // namespace process
