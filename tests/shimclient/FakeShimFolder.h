#pragma once
// What the shim client's tests share: a plug-in folder holding the scripted
// fake shim where the client looks for KiroShim, the fake's own log, waits
// on the recorded plug-in log with deadlines, and checks that a child is
// gone for good.

#include <fb/logging.h>

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace shimclienttest {

using Millis = std::chrono::milliseconds;

class FakeShimFolder {
public:
    // A fresh folder with <folder>/KiroShim.app/Contents/MacOS/KiroShim
    // linked to the fake shim program.
    FakeShimFolder();
    ~FakeShimFolder();
    FakeShimFolder(const FakeShimFolder&) = delete;
    FakeShimFolder& operator=(const FakeShimFolder&) = delete;

    std::string pluginFolder() const { return root; }
    std::string shimPath() const;
    std::string appFolder() const;
    // The environment entries that make the fake follow scenario, log to
    // this folder and send picture's bytes for its jpeg replies.
    std::vector<std::string> environment(const std::string& scenario) const;
    void setPicture(const std::string& bytes) const;

    // The fake's log: "pid", "argv0", "cwd", "stderr", "path", then the
    // received lines.
    std::vector<std::string> log() const;
    std::vector<std::string> received() const;  // the received lines alone, without their times
    std::vector<long long> receivedTimes() const;  // their monotonic times in milliseconds
    pid_t pid() const;  // -1 before the fake has started

private:
    std::string root;
};

// Waits until a line with this level and text is recorded; false at the
// deadline.
bool waitForLine(const FB::Log::Recorder& recorder, FB::Log::LogLevel level, const std::string& text,
                 Millis deadline = Millis(5000));
// Waits until the fake has received at least count lines that start with
// prefix; false at the deadline.
bool waitForRequests(const FakeShimFolder& folder, std::size_t count, const std::string& prefix,
                     Millis deadline = Millis(5000));
// No such process, and not a child of ours waiting to be reaped.
bool processGone(pid_t pid);
// This process has no child at all, running or waiting to be reaped.
bool noChildProcesses();

// Ends the test program when a test runs past its time, so a hang shows as
// a clear failure rather than a stuck run.
class Watchdog {
public:
    explicit Watchdog(Millis limit = Millis(30000));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct State;
    State* state;
};

}  // namespace shimclienttest
