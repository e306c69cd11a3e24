// The frame hand-off: the one-frame slot, the frame worker and shutdown.
#include "CameraFakes.h"

#include <fb/logging.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace camtest;

namespace {

struct Rig {
    boost::shared_ptr<FakeRecogniser> recogniser = boost::make_shared<FakeRecogniser>();
    CountingRedraw redraw;
    ImageHandlerPtr handler = boost::make_shared<ImageHandler>(recogniser, 800, 600, &redraw);

    // With V2 on, readings go through readImage, which the fake records as v2.
    Rig() { handler->setUseV2(true); }
    // A controller may still hold the handler after the rig is gone, so the handler is cut off
    // from redraw before redraw is destroyed.
    ~Rig() { handler->setRedrawTarget(nullptr); }
};

// First byte of the reading, or 0 when it has no pixels; with solid frames, the grey value.
uint8_t greyOf(const Reading& r) { return r.pixels.empty() ? 0 : r.pixels[0]; }

size_t threadCount() {
    size_t n = 0;
    // /proc/self/task has one entry per thread of this process.
    for (auto it = boost::filesystem::directory_iterator("/proc/self/task"); it != boost::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

}  // namespace

TEST(HandOff, FramesHandedInWhileTheWorkerIsBusyLeaveOnlyTheNewest) {
    Rig rig;
    auto ctrl = boost::make_shared<TestController>(rig.handler, true);
    rig.recogniser->hold();
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 30, 30, 30), 8, 6, false, true, false);
    ASSERT_TRUE(rig.recogniser->waitEntered(1));
    // The first frame is held in the recogniser, so this one waits in the slot.
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 60, 60, 60), 8, 6, false, true, false);
    EXPECT_FALSE(ctrl->isReadyForImage());
    // The slot's frame is replaced, not kept: only the newest frame, with its own size and
    // higher-resolution flag, is read next.
    ctrl->imageCallbackRGB24(solidFrame(10, 4, 90, 90, 90), 10, 4, false, true, true);
    rig.recogniser->release();
    ASSERT_TRUE(eventually([&] { return rig.recogniser->readingCount() == 2; }));
    ctrl->shutdown();

    const std::vector<Reading> readings = rig.recogniser->readings();
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(greyOf(readings[0]), 30);
    EXPECT_FALSE(readings[0].higherRes);
    EXPECT_EQ(greyOf(readings[1]), 90);
    EXPECT_EQ(readings[1].width, 10);
    EXPECT_EQ(readings[1].height, 4);
    EXPECT_TRUE(readings[1].higherRes);
    EXPECT_EQ(ctrl->getImageDimensionsAsJson(), "[10,4]");
}

TEST(HandOff, YuyvFramesReachTheProcessorAsYuyv) {
    Rig rig;
    auto ctrl = boost::make_shared<TestController>(rig.handler, true);
    ctrl->setFlip(false);
    // Two YUYV pixel pairs: luma 10, 20, 30, 40 with chroma 128 between them; the reading is
    // expected to hold the luma bytes alone, in order.
    boost::shared_array<uint8_t> frame(new uint8_t[8]{10, 128, 20, 128, 30, 128, 40, 128});
    ctrl->imageCallback(frame, 2, 2, true);
    ASSERT_TRUE(eventually([&] { return rig.recogniser->readingCount() == 1; }));
    const Reading r = rig.recogniser->readings()[0];
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{10, 20, 30, 40}));
    EXPECT_TRUE(r.higherRes);
}

TEST(HandOff, WithoutAWorkerFramesStayInTheSlot) {
    Rig rig;
    auto ctrl = boost::make_shared<TestController>(rig.handler, false);
    EXPECT_EQ(ctrl->getImageDimensionsAsJson(), "[0,0]");
    // Before any frame the dimensions are [0,0] and the slot is free.
    EXPECT_TRUE(ctrl->isReadyForImage());
    ctrl->imageCallbackRGB24(solidFrame(923, 519, 1, 2, 3), 923, 519, false, true, false);
    EXPECT_FALSE(ctrl->isReadyForImage());
    EXPECT_EQ(ctrl->getImageDimensionsAsJson(), "[923,519]");
    ctrl->shutdown();
    ctrl.reset();
    // With no worker, nothing is read or redrawn even after shutdown and destruction.
    EXPECT_EQ(rig.recogniser->readingCount(), 0u);
    EXPECT_EQ(rig.redraw.redraws(), 0);
}

TEST(HandOff, ShutdownWaitsForTheFrameInProgressAndNothingFollows) {
    Rig rig;
    auto ctrl = boost::make_shared<TestController>(rig.handler, true);
    rig.recogniser->hold();
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 30, 30, 30), 8, 6, false, true, false);
    ASSERT_TRUE(rig.recogniser->waitEntered(1));

    std::future<void> done = std::async(std::launch::async, [&] { ctrl->shutdown(); });
    // Shutdown is still blocked while the frame is held in the recogniser.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    rig.recogniser->release();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The whole frame, preview and redraw included, was done before shutdown returned.
    EXPECT_EQ(rig.redraw.redraws(), 1);
    EXPECT_TRUE(ctrl->isStopRequested());

    ctrl->imageCallbackRGB24(solidFrame(8, 6, 60, 60, 60), 8, 6, false, true, false);
    ctrl->shutdown();  // a second call finds the worker gone
    // Gives any stray worker time to pick up the late frame before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rig.recogniser->readingCount(), 1u);
    EXPECT_EQ(rig.redraw.redraws(), 1);
}

TEST(HandOff, AHandlerThatIsGoneDropsFrames) {
    auto recogniser = boost::make_shared<FakeRecogniser>();
    auto handler = boost::make_shared<ImageHandler>(recogniser, 800, 600);
    auto ctrl = boost::make_shared<TestController>(handler, true);
    // The controller is left with the only path to a handler that no longer exists.
    handler.reset();
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 30, 30, 30), 8, 6, false, true, false);
    // The frame is dropped and the slot frees up again.
    EXPECT_TRUE(eventually([&] { return ctrl->isReadyForImage(); }));
    ctrl.reset();
    EXPECT_EQ(recogniser->readingCount(), 0u);
}

TEST(HandOff, AFailingFrameIsDroppedAndTheWorkerGoesOn) {
    FB::Log::Recorder log;
    Rig rig;
    std::atomic<int> calls{0};
    rig.recogniser->onRead = [&] {
        // Only the first reading throws, and because record appends after onRead, that reading is
        // never counted.
        if (calls++ == 0)
            throw std::runtime_error("out of paper");
    };
    auto ctrl = boost::make_shared<TestController>(rig.handler, true);
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 30, 30, 30), 8, 6, false, true, false);
    ASSERT_TRUE(eventually([&] { return calls == 1 && ctrl->isReadyForImage(); }));
    ASSERT_TRUE(eventually([&] { return log.contains(FB::Log::LogLevel_Error, "CameraController", "Frame dropped: out of paper"); }));
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 60, 60, 60), 8, 6, false, true, false);
    ASSERT_TRUE(eventually([&] { return rig.recogniser->readingCount() == 1; }));
    EXPECT_EQ(greyOf(rig.recogniser->readings()[0]), 60);
}

// The last owner lets go on the worker's own thread: the controller is
// destroyed there, and its shutdown must not join the thread it runs on.
TEST(HandOff, DestroyedOnItsOwnWorkerItDetaches) {
    Rig rig;
    struct Owned : TestController {
        // The flag is raised in the destructor, so the test can see when destruction has happened.
        Owned(const ImageHandlerPtr& h, std::atomic<bool>* gone) : TestController(h, true), gone(gone) {}
        ~Owned() override { *gone = true; }
        std::atomic<bool>* gone;
    };
    std::atomic<bool> gone{false};
    const size_t threadsBefore = threadCount();
    auto owner = boost::make_shared<boost::shared_ptr<Owned>>(boost::make_shared<Owned>(rig.handler, &gone));
    // The hook holds the outer pointer, not the controller: resetting it drops one owner, so when
    // the redraw comes after ctrl.reset(), the controller is destroyed on the worker thread.
    rig.redraw.onRedraw = [owner] { owner->reset(); };
    boost::shared_ptr<Owned> ctrl = *owner;
    ctrl->imageCallbackRGB24(solidFrame(8, 6, 30, 30, 30), 8, 6, false, true, false);
    ctrl.reset();
    ASSERT_TRUE(eventually([&] { return gone.load(); }));
    // The detached worker still ends on its own; the process must not exit
    // (and tear the logger down) under it.
    ASSERT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }));
}

TEST(HandOff, HighResolutionRunsOnProcessorTime) {
    // The clock starts at 1000 ms; the controller reads it when created.
    ProcessorClock::Fake clock(1000);
    Rig rig;
    auto ctrl = boost::make_shared<TestController>(rig.handler, false);
    EXPECT_TRUE(ctrl->isHighRes());  // 0 ms, and no processor time has passed
    clock.advanceMs(1);
    EXPECT_FALSE(ctrl->isHighRes());

    ctrl->setHighResForMs(5000);
    struct Step {
        int64_t advanceMs;
        bool highRes;
    };
    // The window is inclusive: after 4999 + 1 = 5000 ms it is still high resolution, after 5001 ms
    // it is not.
    for (const Step& step : {Step{4999, true}, Step{1, true}, Step{1, false}}) {
        clock.advanceMs(step.advanceMs);
        EXPECT_EQ(ctrl->isHighRes(), step.highRes) << clock.get();
    }
}

// Bounded stress: cameras hand frames in while the controller is shut down.
TEST(HandOff, StressHandOffAgainstShutdown) {
    for (int round = 0; round < 30; ++round) {
        Rig rig;
        auto ctrl = boost::make_shared<TestController>(rig.handler, true);
        std::atomic<bool> stop{false};
        std::thread camera([&] {
            for (int i = 0; i < 200 && !stop; ++i) {
                const int w = 8 + (i % 3);
                // Width cycles through 8, 9 and 10, and every other frame asks for higher
                // resolution, so frames of different sizes replace each other in the slot.
                ctrl->imageCallbackRGB24(solidFrame(w, 6, uint8_t(i), 0, 0), w, 6, false, true, i % 2 == 0);
                ctrl->isReadyForImage();
                ctrl->getImageDimensionsAsJson();
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        ctrl->setFlip(round % 2 == 0);
        ctrl->shutdown();
        // Taken right after shutdown, while the camera thread may still hand frames in; the count
        // must not grow after this.
        const size_t afterShutdown = rig.recogniser->readingCount();
        stop = true;
        camera.join();
        EXPECT_EQ(rig.recogniser->readingCount(), afterShutdown);
    }
}
