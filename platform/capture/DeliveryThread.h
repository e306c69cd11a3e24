#pragma once
// The delivery thread every session runs its frames on.
//
// The loop co-owns whatever it touches (captured by shared pointer), so a
// session destroyed from inside its own sink (its last owner let go there)
// can let the thread finish on its own instead of joining itself.

#include <capture/Capture.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace capture {

class DeliveryThread {
public:
    using Loop = std::function<void(const std::atomic<bool>& stopping)>;

    DeliveryThread() = default;
    ~DeliveryThread() { stop(); }
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    // Runs loop on a new thread; loop returns soon after stopping turns true.
    // wake, called by stop, cuts short a wait of the loop's.
    void start(Loop loop, std::function<void()> wake);
    // Asks the loop to end and waits for it, except on the thread itself.
    void stop();
    bool running() const { return thread.joinable(); }

private:
    std::shared_ptr<std::atomic<bool>> stopping;
    std::function<void()> wake;
    std::thread thread;
};

// A session whose frames come from a DeliveryThread: stop and isRunning
// for every backend.
class ThreadedSession : public Session {
public:
    ~ThreadedSession() override { thread.stop(); }
    void stop() override { thread.stop(); }
    bool isRunning() const override { return thread.running(); }

protected:
    DeliveryThread thread;
};

}  // namespace capture
