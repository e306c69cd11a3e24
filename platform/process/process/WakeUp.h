#pragma once
// A descriptor that turns readable once raised, so that a thread waiting in
// poll on its own descriptors can be told from another thread to give up
// (ChildProcess::interruptWith, and the framing's readers and writers).
// raise and raised may be called from any thread. Cannot be lowered.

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

}  // namespace process
