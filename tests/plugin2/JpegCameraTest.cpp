// The pass-through camera chain over the scripted fake shim: the picture's
// bytes reach the image callback exactly as the shim sent them.
#include "JpegCamera.h"

#include "FakeShimFolder.h"

#include <fb/logging.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace shimclienttest;

namespace {

// What the image callback received, waited for with a deadline.
struct Received {
    // Guards frames, which are filled from whichever thread runs the callback while the test
    // thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> frames; // format, bytes

    // Copies exactly length bytes into a std::string, so zero bytes inside a picture survive, then
    // wakes any waitFor. The lambda keeps this, so the Received must outlive the camera's calls to
    // it.
    ImageCallback callback() {
        return [this](const std::string& format, const unsigned char* data, long length) {
            std::lock_guard<std::mutex> g(mutex);
            frames.emplace_back(format, std::string(reinterpret_cast<const char*>(data), length));
            changed.notify_all();
        };
    }
    // Blocks for up to five seconds until at least n frames have arrived in total, and returns
    // false on timeout; the count is rechecked after each wake.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return frames.size() >= n; });
    }
};

class JpegCameraTest : public ::testing::Test {
protected:
    // Each call of the returned factory builds a new pass-through client from its own copy of
    // these options, with the fake shim driven by the scenario text.
    JpegCameraMulti::KiroFactory factory(const std::string& scenario) {
        ShimClientOptions o;
        o.shimPath = folder.shimPath();
        o.extraEnvironment = folder.environment(scenario);
        o.listWait = Millis(3000);
        o.shutdownWait = Millis(500);
        o.terminateGrace = Millis(300);
        return [o] { return boost::make_shared<KiroPassThrough>(o); };
    }

    Watchdog watchdog;
    FB::Log::Recorder log;
    FakeShimFolder folder;
};

} // namespace

TEST_F(JpegCameraTest, PicturesPassThroughUntouched) {
    // Not a JPEG at all, and of the size the issue names: nothing decodes it.
    std::string picture(12345, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i * 7);
    folder.setPicture(picture);
    auto camera = JpegCameraMulti::create(factory("list=D22T,D480"));
    // The scenario's model names come back with "KIRO " in front, in the order they were listed.
    EXPECT_EQ(camera->getCameraList(), (std::vector<std::string>{"KIRO D22T", "KIRO D480"}));
    Received got;
    camera->setImageCallback(got.callback());
    camera->connect("KIRO D22T");
    // Two frames show the stream keeps delivering after the first; each one is compared whole
    // below.
    ASSERT_TRUE(got.waitFor(2));
    camera->shutdown();
    for (const auto& f : got.frames) {
        EXPECT_EQ(f.first, "jpeg");
        EXPECT_EQ(f.second, picture);
    }
}

TEST_F(JpegCameraTest, FramesBeforeTheCallbackAreDroppedInStep) {
    folder.setPicture("\xFF\xD8 picture \xFF\xD9");
    auto camera = JpegCameraMulti::create(factory("list=D22T"));
    camera->connect("");
    // No callback is set yet, so whatever arrives while these requests are answered is dropped;
    // the D22T argument shows that connect("") used the only listed model.
    ASSERT_TRUE(waitForRequests(folder, 3, "{\"args\":[\"D22T\"]"));
    Received got;
    camera->setImageCallback(got.callback());
    ASSERT_TRUE(got.waitFor(2));
    camera->shutdown();
    // Three frames went nowhere, and the stream is still read frame by frame.
    EXPECT_EQ(got.frames[0].second, "\xFF\xD8 picture \xFF\xD9");
    EXPECT_EQ(got.frames[1].second, "\xFF\xD8 picture \xFF\xD9");
}

TEST_F(JpegCameraTest, ErrorRepliesReachNoCallback) {
    auto camera = JpegCameraMulti::create(factory("list=D480 replies=error"));
    Received got;
    camera->setImageCallback(got.callback());
    camera->connect("KIRO D480");
    // With error replies the test waits on the requests rather than on frames, then checks that
    // none reached the callback.
    ASSERT_TRUE(waitForRequests(folder, 3, "{\"args\":[\"D480\"]"));
    camera->shutdown();
    EXPECT_TRUE(got.frames.empty());
}

TEST_F(JpegCameraTest, WithoutTheShimTheListIsEmpty) {
    ShimClientOptions o;
    o.shimPath = folder.pluginFolder() + "/nothing/KiroShim";
    auto camera = JpegCameraMulti::create([o] { return boost::make_shared<KiroPassThrough>(o); });
    EXPECT_TRUE(camera->getCameraList().empty());
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "KiroControllerMac",
                             "KIRO SDK not found; Kiro Support not present at " + o.shimPath));
    try {
        camera->connect("");
        FAIL() << "connected without a camera";
    } catch (const CameraError& e) {
        EXPECT_EQ(e.title, "No camera detected");
    }
    // The shim is looked for beside the library, inside KiroShim.app; a relative library path is
    // resolved against the current directory.
    EXPECT_EQ(shimPathFor("/opt/x/libSVPlugin2.so"), "/opt/x/KiroShim.app/Contents/MacOS/KiroShim");
    EXPECT_EQ(shimPathFor("./libSVPlugin2.so"),
              std::filesystem::current_path().string() + "/KiroShim.app/Contents/MacOS/KiroShim");

    // A factory that throws leaves the camera list empty and logs the exception's message after
    // "Kiro Not available: ".
    auto broken = JpegCameraMulti::create([]() -> boost::shared_ptr<KiroPassThrough> {
        throw std::runtime_error("cannot start");
    });
    EXPECT_TRUE(broken->getCameraList().empty());
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "CameraMultiplexorMac", "Kiro Not available: cannot start"));
}
