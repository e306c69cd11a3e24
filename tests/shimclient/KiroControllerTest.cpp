// KiroControllerMac over the fake shim and over the real KiroShim with the
// fake camera library: a missing shim, pictures fitted into 640 x 480 on
// their way to the frame processor, undecodable pictures, and the shim
// client's cameras in the multiplexer.

#include "CameraFakes.h"
#include "FakeShimFolder.h"
#include "Fixtures.h"
#include "ShimHarness.h"

#include "ImageHandler.h"
#include "Mac/CameraMultiplexorMac.h"
#include "Mac/KiroControllerMac.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace shimclienttest;
using FB::Log::LogLevel_Error;
using FB::Log::LogLevel_Info;
using FB::Log::LogLevel_Warn;

namespace {

std::string jpegOf(int width, int height) {
    const auto bytes = fixtures::jpeg(fixtures::cameraLike(width, height), 85);
    // Copies the encoded bytes into a string, the form setPicture and writeFile take.
    return std::string(bytes.begin(), bytes.end());
}

// Short shutdown and terminate waits keep each controller's destruction quick; the scenario
// reaches the fake through its environment entries.
ShimClientOptions fakeOptions(const FakeShimFolder& folder, const std::string& scenario) {
    ShimClientOptions o;
    o.extraEnvironment = folder.environment(scenario);
    o.shutdownWait = Millis(1000);
    o.terminateGrace = Millis(300);
    return o;
}

// A frame processor whose recogniser records what it is given.
struct Processor {
    boost::shared_ptr<camtest::FakeRecogniser> recogniser = boost::make_shared<camtest::FakeRecogniser>();
    // The recogniser is shared with the handler, so a test can read what reached it after frames
    // pass through.
    ImageHandlerPtr handler = boost::make_shared<ImageHandler>(recogniser, 800, 600);
};

// Members are built in declaration order, so the watchdog covers everything after it and goes
// last, and the recorder exists before any controller logs.
class KiroControllerTest : public ::testing::Test {
protected:
    Watchdog watchdog;
    FB::Log::Recorder recorder;
    FakeShimFolder folder;
    Processor processor;
};

}  // namespace

TEST_F(KiroControllerTest, WithoutTheShimThereAreNoCameras) {
    // A folder that does not exist, so no shim is found there.
    const std::string empty = folder.pluginFolder() + "/elsewhere";
    auto controller = boost::make_shared<KiroControllerMac>(processor.handler, empty);
    EXPECT_TRUE(recorder.contains(LogLevel_Warn, "KiroControllerMac", "KIRO SDK not found; Kiro Support not present"));
    EXPECT_EQ(controller->getPrefix(), "KIRO ");
    EXPECT_TRUE(controller->getCameraList().empty());
    // Both an empty name and a named camera must fail the same way when no shim exists.
    for (const std::string name : {"", "D22T"}) {
        try {
            controller->connect(name);
            ADD_FAILURE() << "connect(" << name << ") did not throw";
        } catch (const CameraError& e) {
            EXPECT_EQ(e.title, "No camera detected");
            EXPECT_EQ(e.detail, "");
        }
    }
    // disconnect and shutdown must return without throwing on a controller that has no shim.
    controller->disconnect();
    controller->shutdown();

    // By default the shim is looked for beside the code's own file: here,
    // the test program, where there is none.
    EXPECT_EQ(ShimClient::defaultPluginFolder(),
              std::filesystem::canonical("/proc/self/exe").parent_path().string());
    // Always absolute: the child starts in the shim's folder.
    const std::string here = std::filesystem::current_path().string();
    // Each pair maps a folder passed to shimPathIn to the absolute folder expected: relative and
    // empty folders resolve against the current directory, and a trailing slash or '.' is dropped.
    const struct {
        const char* folder;
        std::string path;
    } paths[] = {{"/opt/plugins", "/opt/plugins"},
                 {"plugins", here + "/plugins"},
                 {"./plugins/", here + "/plugins"},
                 {".", here},
                 {"", here}};
    for (const auto& p : paths)
        EXPECT_EQ(ShimClient::shimPathIn(p.folder), p.path + "/KiroShim.app/Contents/MacOS/KiroShim") << p.folder;
    // create uses the default folder, the test program's directory, where no shim is installed.
    auto byDefault = KiroControllerMac::create(processor.handler);
    EXPECT_TRUE(byDefault->getCameraList().empty());
}

TEST_F(KiroControllerTest, PicturesAreFittedInto640By480) {
    struct Case {
        int width, height;
        const char* fitted;
    };
    // Worked: 1600x1200 scales by 0.4 to 640x480; 1200x1600 is bound by its height, 480/1600 =
    // 0.3, giving 360x480; 320x240 already fits.
    const Case cases[] = {
        {1600, 1200, "[640,480]"},
        {1200, 1600, "[360,480]"},
        {320, 240, "[320,240]"},  // smaller: kept as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A fresh Processor for each case, so the readings and dimensions come only from this
        // case's picture.
        Processor p;
        folder.setPicture(jpegOf(c.width, c.height));
        auto controller =
            boost::make_shared<KiroControllerMac>(p.handler, folder.pluginFolder(), fakeOptions(folder, ""));
        controller->connect("D22T");
        // The dimensions are read only once at least one frame has reached the recogniser.
        ASSERT_TRUE(camtest::eventually([&] { return p.recogniser->readingCount() > 0; }));
        EXPECT_EQ(controller->getImageDimensionsAsJson(), c.fitted);
    }
    // Checked once after all cases, against lines recorded from every controller made above.
    EXPECT_TRUE(recorder.contains(LogLevel_Info, "KiroControllerMac", "Initializing Kiro controller. refCount: 0"));
}

TEST_F(KiroControllerTest, AnUndecodablePictureIsDroppedAndPollingGoesOn) {
    folder.setPicture(jpegOf(1600, 1200));
    auto controller = boost::make_shared<KiroControllerMac>(processor.handler, folder.pluginFolder(),
                                                            fakeOptions(folder, "replies=garbage,jpeg"));
    controller->connect("");
    ASSERT_TRUE(camtest::eventually([&] { return processor.recogniser->readingCount() > 0; }));
    bool dropped = false;
    for (const auto& line : recorder.lines())
        dropped |= line.level == LogLevel_Error && line.text.rfind("Frame dropped: ", 0) == 0;
    EXPECT_TRUE(dropped);
    EXPECT_EQ(processor.recogniser->readings()[0].width, 640);
    EXPECT_EQ(processor.recogniser->readings()[0].height, 480);
}

TEST_F(KiroControllerTest, TheMultiplexerListsShimCamerasFirst) {
    std::vector<std::string> journal;
    auto capture = boost::make_shared<camtest::FakeSub>("capture", "", std::vector<std::string>{"FaceTime HD"},
                                                        &journal);
    folder.setPicture(jpegOf(1600, 1200));
    auto multi = boost::make_shared<CameraMultiplexorMac>(
        processor.handler,
        [&](const ImageHandlerPtr& handler) -> CameraControllerPtr {
            return boost::make_shared<KiroControllerMac>(handler, folder.pluginFolder(), fakeOptions(folder, ""));
        },
        [&](const ImageHandlerPtr&) -> CameraControllerPtr { return capture; });
    // The shim client's cameras come first, with the 'KIRO ' prefix, followed by the capture
    // controller's camera.
    EXPECT_EQ(multi->getCameraList(), (std::vector<std::string>{"KIRO D22T", "KIRO W5QX", "FaceTime HD"}));
    multi->connect("KIRO W5QX");
    // The prefixed name must reach the shim as the bare W5QX in its GetImage request.
    ASSERT_TRUE(waitForRequests(folder, 1, "{\"args\":[\"W5QX\"],\"command\":\"GetImage\"}"));
    ASSERT_TRUE(camtest::eventually([&] { return processor.recogniser->readingCount() > 0; }));
    multi->shutdown();
    // Dropping the last reference destroys the controllers and ends the child; only after that are
    // the fake's log and process checked.
    multi.reset();
    // Shutdown must be the last line the fake received, so no GetImage followed it.
    EXPECT_EQ(folder.received().back(), "{\"args\":[],\"command\":\"Shutdown\"}");
    EXPECT_TRUE(processGone(folder.pid()));
}

TEST_F(KiroControllerTest, FramesFromTheRealShimReachTheFrameProcessor) {
    // The real shim runs here, over the fake camera library rather than the scripted fake.
    shimtest::ShimFolder shim(SHIM_EXECUTABLE, FAKE_LIBRARY_DIR);
    shim.install("fake");
    shimtest::writeFile(shim.picturePath(), jpegOf(1600, 1200));
    ShimClientOptions o;
    o.extraEnvironment = {"FAKE_KIRO_OPEN=0x09A10008", "FAKE_KIRO_LOG=" + shim.logPath(),
                          "FAKE_KIRO_JPEG=" + shim.picturePath()};
    auto controller = boost::make_shared<KiroControllerMac>(processor.handler, shim.root().string(), o);
    EXPECT_EQ(controller->getCameraList(), std::vector<std::string>{"D22T"});
    controller->connect("");
    // Two readings show that polling went on past the first frame.
    ASSERT_TRUE(camtest::eventually([&] { return processor.recogniser->readingCount() >= 2; }));
    EXPECT_EQ(processor.recogniser->readings()[0].width, 640);
    EXPECT_EQ(processor.recogniser->readings()[0].height, 480);
    // Destroying the controller sends Shutdown and ends the child before the checks below.
    controller.reset();
    // The shim ended by itself on "Shutdown" and released the library.
    EXPECT_EQ(shim.callCount("destroy"), 1);
    EXPECT_TRUE(noChildProcesses());
    // The shim ends on Shutdown without answering, so this warning is logged even on a normal end.
    EXPECT_TRUE(recorder.contains(LogLevel_Warn, "KiroControllerMac", "Couldn't send shutdown; KiroShim not responding"));
}
