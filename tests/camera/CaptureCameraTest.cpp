// The capture camera on the capture double: scaling, conversion, skipping,
// device choice, errors and lifetime.
#include "BitBlitter.h"
#include "CameraFakes.h"
#include "Mac/CameraControllerMac.h"

#include <capture/FakeCapture.h>
#include <fb/logging.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace camtest;

namespace {

// Keeps a copy of the latest preview under its mutex; a width of 0 means none has arrived.
class PreviewCatcher : public BitBlitter {
public:
    void drawImage(FB::PluginWindow*, FB::PluginEvent*, uint8_t*, int, int, bool) override {}
    void setPreviewImage(const boost::shared_array<uint8_t>& image, int w, int h, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Copies w * h * 4 bytes, the RGBX size of the preview.
        pixels.assign(image.get(), image.get() + size_t(w) * h * 4);
        width = w;
        height = h;
    }
    bool arrived() {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return width != 0;
        });
    }
    std::mutex mutex;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
};

// BGRA with bytesPerRow >= width * 4; the padding is 0xEE. Pixel (x, y) is
// B = x, G = y, R = 200, A = 255 unless a solid colour is given.
std::vector<uint8_t> bgraFrame(int width, int height, size_t bytesPerRow, int solidB = -1) {
    // Every byte starts as 0xEE, so only the bytes past width * 4 in each row keep it as padding.
    std::vector<uint8_t> frame(bytesPerRow * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[bytesPerRow * y + 4 * x];
            // In the gradient, x and y are truncated to a byte, so they wrap past 255.
            p[0] = uint8_t(solidB >= 0 ? solidB : x);
            p[1] = uint8_t(solidB >= 0 ? 20 : y);
            p[2] = solidB >= 0 ? 30 : 200;
            p[3] = 255;
        }
    return frame;
}

struct Rig {
    std::shared_ptr<capture::FakeBackend> backend;
    boost::shared_ptr<FakeRecogniser> recogniser = boost::make_shared<FakeRecogniser>();
    boost::shared_ptr<PreviewCatcher> preview = boost::make_shared<PreviewCatcher>();
    ImageHandlerPtr handler = boost::make_shared<ImageHandler>(recogniser, 800, 600);
    boost::shared_ptr<CameraControllerMac> camera;

    explicit Rig(std::vector<capture::FakeBackend::Device> devices = {{"Cam A", ""}, {"Cam B", ""}},
                 std::string defaultName = "Cam A")
        : backend(std::make_shared<capture::FakeBackend>(std::move(devices), std::move(defaultName))) {
        handler->setPreviewSink(preview);
        camera = CameraControllerMac::create(handler, backend);
        // Flip is off so each preview pixel sits in its source column, which the conversion tests
        // compare.
        camera->setFlip(false);
    }

    void deliver(int width, int height, size_t bytesPerRow, const std::vector<uint8_t>& frame) {
        // The push must report 1 and its delivery must finish before the test reads any result.
        ASSERT_EQ(backend->push(width, height, bytesPerRow, frame), 1);
        ASSERT_TRUE(backend->waitDelivered());
    }
};

}  // namespace

TEST(CaptureCamera, FramesAreScaledToTheAnalysisSize) {
    struct Case {
        int width, height;
        bool highRes;
        const char* dimensions;
    };
    // Expected sizes keep the aspect ratio within 800 * 600 pixels, or four times that in high
    // resolution: 1280 x 720 scales by about 0.7217 to 923 x 519, 1920 x 1080 by about 0.9623 to
    // 1847 x 1039, and frames already under the limit pass unchanged.
    const Case cases[] = {
        {1280, 720, false, "[923,519]"},  {1280, 720, true, "[1280,720]"}, {640, 480, false, "[640,480]"},
        {640, 480, true, "[640,480]"},    {1920, 1080, true, "[1847,1039]"},
    };
    for (const Case& c : cases) {
        ProcessorClock::Fake clock(0);
        Rig rig;
        rig.camera->connect("");
        // A new controller counts as high resolution until processor time moves, so the
        // low-resolution cases step the fake clock by 1 ms.
        if (c.highRes)
            rig.camera->setHighResForMs(5000);
        else
            clock.advanceMs(1);
        // The stride is exactly width * 4, so no padding is involved here.
        rig.deliver(c.width, c.height, size_t(c.width) * 4, bgraFrame(c.width, c.height, size_t(c.width) * 4));
        ASSERT_TRUE(eventually([&] { return rig.recogniser->readingCount() == 1; })) << c.dimensions;
        EXPECT_EQ(rig.camera->getImageDimensionsAsJson(), c.dimensions);
        rig.camera->shutdown();
    }
}

TEST(CaptureCamera, PaddedRowsAreSwappedToRgbx) {
    Rig rig;
    rig.camera->connect("Cam B");
    // A stride of 24 leaves 8 padding bytes after each 16-byte row; the small frame is not scaled,
    // so each BGRA pixel maps to one RGBX pixel with R = 200, G = y, B = x.
    rig.deliver(4, 2, 24, bgraFrame(4, 2, 24));
    ASSERT_TRUE(rig.preview->arrived());
    std::lock_guard<std::mutex> lock(rig.preview->mutex);
    ASSERT_EQ(rig.preview->width, 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = &rig.preview->pixels[(y * 4 + x) * 4];
            EXPECT_EQ(p[0], 200);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], x);
        }
}

TEST(CaptureCamera, PaddingNeverBleedsIntoAScaledFrame) {
    ProcessorClock::Fake clock(0);
    Rig rig;
    // One millisecond of processor time ends the initial high-resolution window, so the frame is
    // scaled to 923 x 519.
    clock.advanceMs(1);
    rig.camera->connect("");
    // 64 padding bytes of 0xEE end each row; any of them sampled by the scaler would show up as a
    // pixel that is not R = 30, G = 20, B = 10.
    const size_t stride = 1280 * 4 + 64;
    rig.deliver(1280, 720, stride, bgraFrame(1280, 720, stride, 10));
    ASSERT_TRUE(rig.preview->arrived());
    std::lock_guard<std::mutex> lock(rig.preview->mutex);
    ASSERT_EQ(rig.preview->width, 923);
    ASSERT_EQ(rig.preview->height, 519);
    size_t wrong = 0;
    for (size_t i = 0; i < rig.preview->pixels.size(); i += 4)
        wrong += rig.preview->pixels[i] != 30 || rig.preview->pixels[i + 1] != 20 || rig.preview->pixels[i + 2] != 10;
    EXPECT_EQ(wrong, 0u);
}

TEST(CaptureCamera, FramesArrivingWhileTheSlotIsFullAreSkipped) {
    Rig rig;
    rig.camera->connect("");
    rig.recogniser->hold();
    // The first frame is taken by the recogniser and held there, leaving the slot empty.
    rig.deliver(64, 48, 256, bgraFrame(64, 48, 256));
    ASSERT_TRUE(rig.recogniser->waitEntered(1));
    rig.deliver(32, 24, 128, bgraFrame(32, 24, 128));   // into the free slot
    rig.deliver(16, 12, 64, bgraFrame(16, 12, 64));     // slot full: dropped unconverted
    // The dimensions still name the second frame, so the third neither replaced it nor was
    // converted.
    EXPECT_EQ(rig.camera->getImageDimensionsAsJson(), "[32,24]");
    rig.recogniser->release();
    ASSERT_TRUE(eventually([&] { return rig.recogniser->readingCount() == 2; }));
    EXPECT_EQ(rig.recogniser->readings()[1].width, 32);
    rig.camera->shutdown();
    // Still two after shutdown: nothing was left queued behind the slot.
    EXPECT_EQ(rig.recogniser->readingCount(), 2u);
}

TEST(CaptureCamera, ChoosesTheNamedDeviceElseTheDefault) {
    struct Case {
        std::string name, opened;
    };
    // The backend's default is Cam B: a known name opens that device, while an empty or unknown
    // name falls back to the default.
    const Case cases[] = {{"Cam A", "Cam A"}, {"Cam B", "Cam B"}, {"", "Cam B"}, {"Cam C", "Cam B"}};
    for (const Case& c : cases) {
        Rig rig({{"Cam A", ""}, {"Cam B", ""}}, "Cam B");
        EXPECT_EQ(rig.camera->getCameraList(), (std::vector<std::string>{"Cam A", "Cam B"}));
        rig.camera->connect(c.name);
        EXPECT_EQ(rig.backend->openedNames(), std::vector<std::string>{c.opened}) << c.name;
        EXPECT_EQ(rig.backend->runningSessions(), 1);
    }
}

TEST(CaptureCamera, ReconnectingStopsTheRunningSessionFirst) {
    Rig rig;
    rig.camera->connect("Cam A");
    rig.camera->connect("Cam B");
    // Both devices were opened in turn, yet only one session is left running.
    EXPECT_EQ(rig.backend->openedNames(), (std::vector<std::string>{"Cam A", "Cam B"}));
    EXPECT_EQ(rig.backend->runningSessions(), 1);
    rig.camera->disconnect();
    EXPECT_EQ(rig.backend->runningSessions(), 0);
}

TEST(CaptureCamera, ConnectErrors) {
    struct Case {
        std::vector<capture::FakeBackend::Device> devices;
        std::string defaultName, name, title, detail;
    };
    // Without devices, whether or not a name is given, the title is "No camera detected" with no
    // detail; a device set up with an error text gives "Could not connect to camera" with that
    // text as detail, and it is logged.
    const Case cases[] = {
        {{}, "", "", "No camera detected", ""},
        {{}, "", "Cam A", "No camera detected", ""},
        {{{"Busy", "Device or resource busy"}}, "Busy", "", "Could not connect to camera", "Device or resource busy"},
    };
    for (const Case& c : cases) {
        FB::Log::Recorder log;
        Rig rig(c.devices, c.defaultName);
        try {
            rig.camera->connect(c.name);
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const CameraError& e) {
            EXPECT_EQ(e.title, c.title);
            EXPECT_EQ(e.detail, c.detail);
        }
        // A failed connect leaves no session running.
        EXPECT_EQ(rig.backend->runningSessions(), 0);
        if (!c.detail.empty()) {
            EXPECT_TRUE(log.contains(FB::Log::LogLevel_Error, "CameraControllerMac",
                                     "Error creating device input: " + c.detail));
        }
    }
}

TEST(CaptureCamera, NoBackendFailsCreation) {
    try {
        // A null backend makes creation throw, before any handler is needed.
        CameraControllerMac::create(ImageHandlerPtr(), nullptr);
        FAIL() << "no error";
    } catch (const CameraError& e) {
        EXPECT_EQ(e.title, "Failed to initialize AVFoundation. (1)");
    }
}

TEST(CaptureCamera, TheReceiverNeverKeepsItsControllerAlive) {
    // With and without a connection, the weak pointer must expire once the test lets go, so
    // nothing on the delivery side holds the controller.
    for (bool connected : {false, true}) {
        Rig rig;
        if (connected)
            rig.camera->connect("");
        boost::weak_ptr<CameraControllerMac> weak = rig.camera;
        rig.camera->shutdown();
        rig.camera.reset();
        EXPECT_TRUE(weak.expired()) << "connected: " << connected;
        EXPECT_EQ(rig.backend->runningSessions(), 0);
    }
    Rig rig;
    rig.camera->connect("");
    boost::weak_ptr<CameraControllerMac> weak = rig.camera;
    // Without shutdown, dropping the last owner must still stop the session.
    rig.camera.reset();  // no shutdown: the destructor does it all
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rig.backend->runningSessions(), 0);
}

TEST(CaptureCamera, ShutdownThenDisconnectOnlyLogs) {
    FB::Log::Recorder log;
    Rig rig;
    rig.camera->connect("");
    rig.camera->shutdown();
    EXPECT_EQ(rig.backend->runningSessions(), 0);
    rig.camera->disconnect();
    // Each message is expected once: the second shutdown logs nothing more.
    rig.camera->shutdown();  // a second call does nothing
    size_t shuttingDown = 0, disconnecting = 0;
    for (const auto& line : log.lines()) {
        shuttingDown += line.text == "Shutting down";
        disconnecting += line.text == "Disconnecting";
    }
    EXPECT_EQ(shuttingDown, 1u);
    EXPECT_EQ(disconnecting, 1u);
    // A push after shutdown reaches no receiver.
    EXPECT_EQ(rig.backend->push(4, 2, 16, bgraFrame(4, 2, 16)), 0);
}

// Bounded stress: frames keep arriving while the controller is let go,
// sometimes on the delivery thread itself.
TEST(CaptureCamera, StressFramesAgainstRelease) {
    for (int round = 0; round < 20; ++round) {
        Rig rig;
        rig.camera->connect("");
        std::atomic<bool> stop{false};
        const std::vector<uint8_t> frame = bgraFrame(32, 24, 128);
        std::thread pusher([&] {
            for (int i = 0; i < 100 && !stop; ++i)
                rig.backend->push(32, 24, 128, frame);
        });
        // Rounds sleep 0, 100, 200 or 300 microseconds so the release lands at different points in
        // the stream of pushes.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 4)));
        rig.camera.reset();
        stop = true;
        pusher.join();
        // Polled, because the session may stop on the delivery thread after the reset returns.
        EXPECT_TRUE(eventually([&] { return rig.backend->runningSessions() == 0; }));
    }
}
