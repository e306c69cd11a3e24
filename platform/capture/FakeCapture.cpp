/*
 * An in-memory capture backend for tests. The test sets the device list. open hands out a
 * FakeSession tied to a new Queue, which the session and its delivery thread share. push copies a
 * frame into the queue of every started session. Each session's thread hands queued frames to its
 * sink one at a time. waitDelivered lets a test block until all queued frames have been handled,
 * and runningSessions counts the sessions whose threads are live.
 */
#include "capture/FakeCapture.h"

#include "DeliveryThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace capture {

struct FakeBackend::Queue {
    struct Frame {
        int width, height;
        std::size_t bytesPerRow;
        std::vector<uint8_t> bgra;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Frame> frames;  // taken, not yet delivered
    // Set by start and cleared by the delivery thread when it ends; push only feeds queues where
    // this is true.
    bool running = false;
    // True while the sink runs with the mutex released, so waitDelivered does not take an empty
    // deque for "done" in the middle of a delivery.
    bool delivering = false;
};

namespace {

class FakeSession : public ThreadedSession {
public:
    explicit FakeSession(std::shared_ptr<FakeBackend::Queue> queue) : queue(std::move(queue)) {}

    bool start(FrameSink sink, std::string&) override {
        // Stopping first means the old thread has already cleared running and frames before
        // running is set again. Otherwise its exit could undo this start.
        stop();
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->running = true;
        }
        std::shared_ptr<FakeBackend::Queue> q = queue;
        thread.start(
            [q, sink](const std::atomic<bool>& stopping) {
                std::unique_lock<std::mutex> lock(q->mutex);
                for (;;) {
                    // stopping is checked under the queue mutex, and the wake function takes that
                    // mutex before notifying, so the notification cannot slip in between the check
                    // and the wait.
                    q->cv.wait(lock, [&] { return stopping || !q->frames.empty(); });
                    if (stopping)
                        break;
                    FakeBackend::Queue::Frame frame = std::move(q->frames.front());
                    q->frames.pop_front();
                    q->delivering = true;
                    // The lock is released during the sink call so that push and waitDelivered are
                    // not blocked while a frame is being handled.
                    lock.unlock();
                    sink(FrameView{frame.bgra.data(), frame.width, frame.height, frame.bytesPerRow});
                    lock.lock();
                    q->delivering = false;
                    q->cv.notify_all();
                }
                // Frames still queued at stop are dropped. The notify wakes a waitDelivered that
                // is waiting for the deque to empty.
                q->running = false;
                q->frames.clear();
                q->cv.notify_all();
            },
            [q] {
                std::lock_guard<std::mutex> lock(q->mutex);
                q->cv.notify_all();
            });
        return true;
    }

private:
    std::shared_ptr<FakeBackend::Queue> queue;
};

}  // namespace

FakeBackend::FakeBackend(std::vector<Device> devices, std::string defaultName)
    : devices(std::move(devices)), defaultName(std::move(defaultName)) {}

std::vector<std::string> FakeBackend::deviceNames() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    for (const Device& d : devices)
        names.push_back(d.name);
    return names;
}

std::string FakeBackend::defaultDeviceName() {
    std::lock_guard<std::mutex> lock(mutex);
    return defaultName;
}

std::unique_ptr<Session> FakeBackend::open(const std::string& name, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Device& d : devices) {
        if (d.name != name)
            continue;
        // A non-empty openError simulates a failed open; such a device is not recorded in opened.
        if (!d.openError.empty()) {
            error = d.openError;
            return nullptr;
        }
        opened.push_back(name);
        // Each open gets its own queue, so opening the same name twice yields two independent
        // sessions, and both are fed by push.
        auto queue = std::make_shared<Queue>();
        queues.push_back(queue);
        return std::unique_ptr<Session>(new FakeSession(queue));
    }
    error = "No such device";
    return nullptr;
}

void FakeBackend::setDevices(std::vector<Device> newDevices, std::string newDefault) {
    std::lock_guard<std::mutex> lock(mutex);
    devices = std::move(newDevices);
    defaultName = std::move(newDefault);
}

std::vector<std::string> FakeBackend::openedNames() {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

// Returns how many running sessions took a copy of the frame. Sessions that were never started, or
// were stopped, get nothing.
int FakeBackend::push(int width, int height, std::size_t bytesPerRow, const std::vector<uint8_t>& bgra) {
    std::lock_guard<std::mutex> lock(mutex);
    int taken = 0;
    for (const std::weak_ptr<Queue>& weak : queues) {
        std::shared_ptr<Queue> q = weak.lock();
        if (!q)
            continue;
        std::lock_guard<std::mutex> qlock(q->mutex);
        if (!q->running)
            continue;
        q->frames.push_back(Queue::Frame{width, height, bytesPerRow, bgra});
        q->cv.notify_all();
        ++taken;
    }
    return taken;
}

// The live queues are collected under the backend mutex, then waited on without it so pushes can
// continue. Each queue gets up to 10 s, so two queues may take up to 20 s. The first timeout
// returns false.
bool FakeBackend::waitDelivered() {
    std::vector<std::shared_ptr<Queue>> live;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::weak_ptr<Queue>& weak : queues)
            if (std::shared_ptr<Queue> q = weak.lock())
                live.push_back(q);
    }
    for (const std::shared_ptr<Queue>& q : live) {
        std::unique_lock<std::mutex> lock(q->mutex);
        if (!q->cv.wait_for(lock, std::chrono::seconds(10), [&] { return q->frames.empty() && !q->delivering; }))
            return false;
    }
    return true;
}

int FakeBackend::runningSessions() {
    std::lock_guard<std::mutex> lock(mutex);
    int running = 0;
    for (const std::weak_ptr<Queue>& weak : queues) {
        std::shared_ptr<Queue> q = weak.lock();
        if (!q)
            continue;
        std::lock_guard<std::mutex> qlock(q->mutex);
        running += q->running ? 1 : 0;
    }
    return running;
}

}  // namespace capture
