#pragma once
// A descriptor that turns readable once raised, so that a thread waiting in
// poll on its own descriptors can be told from another thread to give up
// (ChildProcess::interruptWith, and the framing's readers and writers).
// raise and raised may be called from any thread. Cannot be lowered.

#include <chrono>

namespace process {

class WakeUp {
public:
    // Throws std::system_error when no descriptor can be had.
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    void raise();
    bool raised() const;
    // Readable once raised; close-on-exec.
    int fd() const { return fd_; }

private:
    int fd_;
};

// A WakeUp that can be lowered again, for a thread that waits for work: it
// lowers it, looks for work, and waits on fd() only when it found none;
// whoever hands it work raises it.
class Doorbell : public WakeUp {
public:
    void lower();
};

enum class Wait { Ready, TimedOut, Interrupted };

// Waits until fd is ready for events, until the deadline, or until wake (may
// be null) is raised. Ready also when fd hung up or failed: the read or
// write that follows tells which.
// otherWake (may be null) interrupts as wake does.
Wait waitReady(int fd, short events, const WakeUp* wake,
               std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
               const WakeUp* otherWake = nullptr);

}  // namespace process
