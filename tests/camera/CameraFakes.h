/*
 * Test doubles that let camera tests control timing and observe calls without a real camera.
 * FakeRecogniser shares one mutex and condition variable between the reading thread and the test:
 * a test calls hold, hands in a frame, waits with waitEntered until the reading has started,
 * checks the controller's state, then calls release. CountingRedraw and FakeSub record what the
 * code under test does, the first as a count and the second as lines in a journal the test owns,
 * and both run or record before delegating. eventually polls for any condition with a deadline so
 * no wait can hang a test.
 */
#pragma once
// Fakes for the camera tests: a recogniser that records and can hold a
// reading until the test lets it go, a redraw target that counts, and a
// subcontroller that records what the multiplexer asks of it.

#include "CameraController.h"
#include "ImageHandler.h"
#include "RedrawTarget.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace camtest {

// Waits up to a few seconds for pred; every wait in these tests has a deadline.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The predicate is checked before the clock, so it runs at least once even with a zero limit,
    // and false comes back only once the deadline has passed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One recogniser call as it arrived; pixels holds width * height bytes, one per pixel.
struct Reading {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    // True for readImage, false for readImageV1.
    bool v2 = false;
    bool debugImages = false;
    bool higherRes = false;
};

class FakeRecogniser : public ImageRecogniser {
public:
    std::string result;                       // what every reading answers
    std::function<void()> onRead;             // runs inside each reading (may throw)
    std::vector<unsigned char> debugImage;    // served for debugImageName
    std::string debugImageName;
    int debugWidth = 0, debugHeight = 0;

    // The unnamed flag is ignored, and every call through here records v2 as true.
    std::string readImage(int width, int height, const unsigned char* pixels, bool debugImages, bool,
                          bool higherRes) override {
        return record(width, height, pixels, debugImages, true, higherRes);
    }
    std::string readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) override {
        return record(width, height, pixels, debugImages, false, false);
    }
    // Null unless the name matches and an image is set; width and height are written only on
    // success.
    const unsigned char* getDebugImageBuf(const std::string& name, int& width, int& height) override {
        if (name != debugImageName || debugImage.empty())
            return nullptr;
        width = debugWidth;
        height = debugHeight;
        return debugImage.data();
    }

    // Holds every reading until release(); entered() tells when one waits.
    void hold() {
        // Only readings that reach the wait in record afterwards are held; one already past it
        // runs on.
        std::lock_guard<std::mutex> lock(mutex);
        holding = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        // notify_all wakes both held readings and any waitEntered caller.
        cv.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts readings that have started, not finished; false after 10 s without enough
        // entries.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return entries >= count; });
    }
    std::vector<Reading> readings() {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy taken under the lock, so the test can read it while readings continue.
        return done;
    }
    size_t readingCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }

private:
    std::string record(int width, int height, const unsigned char* pixels, bool debugImages, bool v2,
                       bool higherRes) {
        {
            // Entry is counted and announced before blocking, so a test sees that the reading has
            // started while it is still held. The wait is capped at 10 s, after which a held
            // reading goes on without release.
            std::unique_lock<std::mutex> lock(mutex);
            ++entries;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return !holding; });
        }
        // Runs outside the lock; when it throws, nothing is recorded and no result is returned.
        if (onRead)
            onRead();
        Reading r;
        r.width = width;
        r.height = height;
        // Copies width * height bytes, so the caller's buffer must hold at least that many.
        r.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
        r.v2 = v2;
        r.debugImages = debugImages;
        r.higherRes = higherRes;
        std::lock_guard<std::mutex> lock(mutex);
        // Appended only after onRead, so readingCount counts finished readings alone.
        done.push_back(std::move(r));
        return result;
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;
    // Never reset: waitEntered counts every reading since construction.
    int entries = 0;
    std::vector<Reading> done;
};

class CountingRedraw : public RedrawTarget {
public:
    std::function<void()> onRedraw;
    // The hook runs before the count rises and outside the lock, so a hook may drop the last owner
    // of the caller without deadlocking on this mutex.
    void forceRedraw() override {
        if (onRedraw)
            onRedraw();
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    int redraws() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

private:
    std::mutex mutex;
    int count = 0;
};

// A frame of solid colour, RGBX.
inline boost::shared_array<uint8_t> solidFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    // Four bytes per pixel; the fourth is set to 0xEE.
    boost::shared_array<uint8_t> frame(new uint8_t[static_cast<size_t>(width) * height * 4]);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        frame[4 * i] = r;
        frame[4 * i + 1] = g;
        frame[4 * i + 2] = b;
        frame[4 * i + 3] = 0xEE;
    }
    return frame;
}

// The base controller with nothing of a camera: frames are handed in by the test.
class TestController : public CameraController {
public:
    // startThread is forwarded, so a test chooses whether a frame worker exists.
    TestController(const ImageHandlerPtr& handler, bool startThread) : CameraController(handler, startThread) {}
    std::vector<std::string> getCameraList() override { return {}; }
    void connect(const std::string&) override {}
    void disconnect() override {}
    using CameraController::isStopRequested;
};

// A subcontroller that records its calls into a shared journal.
class FakeSub : public CameraController {
public:
    // The base controller gets no handler and no worker thread.
    FakeSub(const std::string& tag, const std::string& prefix, std::vector<std::string> cameras,
            std::vector<std::string>* journal)
        : CameraController(ImageHandlerPtr(), false),
          tag(tag),
          prefix(prefix),
          cameras(std::move(cameras)),
          journal(journal) {}

    std::string getPrefix() override { return prefix; }
    std::vector<std::string> getCameraList() override { return cameras; }
    void connect(const std::string& name) override {
        // The attempt is journalled before any throw, so a failed connect still shows in the
        // journal.
        journal->push_back(tag + ".connect(" + name + ")");
        if (failConnect)
            throw CameraError("No camera detected", tag + " has none");
    }
    void disconnect() override { journal->push_back(tag + ".disconnect"); }
    void shutdown() override {
        journal->push_back(tag + ".shutdown");
        CameraController::shutdown();
    }
    void setFlip(bool flip) override {
        journal->push_back(tag + ".setFlip(" + (flip ? "1" : "0") + ")");
        CameraController::setFlip(flip);
    }
    // The tag in brackets tells a test which subcontroller answered.
    std::string getImageDimensionsAsJson() override { return "[" + tag + "]"; }
    void setHighResForMs(unsigned ms) override { journal->push_back(tag + ".setHighResForMs(" + std::to_string(ms) + ")"); }
    bool isHighRes() override { return true; }

    bool failConnect = false;

private:
    std::string tag;
    std::string prefix;
    std::vector<std::string> cameras;
    // Not owned: the test's journal must outlive this fake.
    std::vector<std::string>* journal;
};

}  // namespace camtest
