// The camera multiplexer: merged lists, named and default connects, shutdown
// order, and the platform class's factories.
#include "CameraFakes.h"
#include "Mac/CameraMultiplexorMac.h"

#include <fb/logging.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace camtest;

namespace {

// journal collects, in order, every call the two fake subcontrollers get, as
// "name.call(argument)". The kiro fake lists its cameras with the "KIRO " prefix and the capture
// fake with none.
struct Multi {
    std::vector<std::string> journal;
    boost::shared_ptr<FakeSub> kiro;
    boost::shared_ptr<FakeSub> capture;
    boost::shared_ptr<CameraControllerMulti> multi;

    Multi(std::vector<std::string> kiroCameras, std::vector<std::string> captureCameras) {
        kiro = boost::make_shared<FakeSub>("kiro", "KIRO ", std::move(kiroCameras), &journal);
        capture = boost::make_shared<FakeSub>("capture", "", std::move(captureCameras), &journal);
        // Each factory lambda hands back the fake built above, so the test keeps a handle on the
        // same subcontroller the multiplexer drives.
        multi = boost::make_shared<CameraMultiplexorMac>(
            ImageHandlerPtr(), [this](const ImageHandlerPtr&) { return kiro; },
            [this](const ImageHandlerPtr&) { return capture; });
    }
};

}  // namespace

TEST(Multiplexer, ListsShimCamerasFirstWithTheirPrefix) {
    Multi m({"D22T", "W5QX"}, {"FaceTime HD", "D22T"});
    // The kiro cameras come first with their prefix, so the same D22T appears twice under two
    // different names.
    EXPECT_EQ(m.multi->getCameraList(),
              (std::vector<std::string>{"KIRO D22T", "KIRO W5QX", "FaceTime HD", "D22T"}));
    Multi empty({}, {});
    EXPECT_TRUE(empty.multi->getCameraList().empty());
}

TEST(Multiplexer, ConnectsByName) {
    struct Case {
        std::string name;
        std::vector<std::string> journal;  // what the subcontrollers are asked
    };
    const Case cases[] = {
        {"KIRO D22T", {"kiro.setFlip(1)", "kiro.connect(D22T)"}},
        {"FaceTime HD", {"capture.setFlip(1)", "capture.connect(FaceTime HD)"}},
    };
    for (const Case& c : cases) {
        Multi m({"D22T"}, {"FaceTime HD"});
        // The prefix is stripped before the subcontroller sees the name, and setFlip(1) is sent
        // before connect because the flip starts out on.
        m.multi->connect(c.name);  // no listing first: connect makes one
        EXPECT_EQ(m.journal, c.journal) << c.name;
        m.journal.clear();
        // The fakes answer with their own name, so this shows which subcontroller became current.
        EXPECT_EQ(m.multi->getImageDimensionsAsJson(), c.name[0] == 'K' ? "[kiro]" : "[capture]");
        EXPECT_TRUE(m.multi->isHighRes());
    }
}

TEST(Multiplexer, ReconnectingDisconnectsFirstAndPassesTheFlip) {
    Multi m({"D22T"}, {"Cam"});
    m.multi->setFlip(false);
    m.multi->connect("Cam");
    m.journal.clear();
    m.multi->connect("KIRO D22T");
    // The old camera is disconnected before the new one connects, and the flip set earlier is
    // passed on.
    EXPECT_EQ(m.journal, (std::vector<std::string>{"capture.disconnect", "kiro.setFlip(0)", "kiro.connect(D22T)"}));
}

TEST(Multiplexer, AnUnknownNameLeavesNoCurrentCamera) {
    Multi m({"D22T"}, {"Cam"});
    m.multi->connect("Cam");
    try {
        m.multi->connect("KIRO XXXX");
        FAIL() << "no error";
    } catch (const CameraError& e) {
        EXPECT_EQ(e.title, "Could not connect to camera");
        EXPECT_EQ(e.detail, "No cameras matched the string requested");
    }
    // After a failed named connect, there is no current camera: the dimensions fall back to [0,0],
    // and later calls reach no subcontroller.
    EXPECT_EQ(m.multi->getImageDimensionsAsJson(), "[0,0]");
    EXPECT_FALSE(m.multi->isHighRes());
    m.journal.clear();
    m.multi->setHighResForMs(100);  // no current camera: nothing
    m.multi->disconnect();
    EXPECT_TRUE(m.journal.empty());
}

TEST(Multiplexer, DefaultCameraIsTheFirstSubcontrollerThatConnects) {
    FB::Log::Recorder log;
    Multi m({}, {"Cam"});
    m.kiro->failConnect = true;
    // An empty name tries each subcontroller in order, kiro then capture; a failure is logged as a
    // warning and the next one is tried.
    m.multi->connect("");
    EXPECT_EQ(m.journal, (std::vector<std::string>{"kiro.connect()", "capture.connect()"}));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "CameraControllerMulti",
                             "Couldn't connect to default camera on controller: Camera Error: No camera detected (kiro has none)"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Trace, "CameraControllerMulti", "Connect to camera: "));
    EXPECT_EQ(m.multi->getImageDimensionsAsJson(), "[capture]");
}

TEST(Multiplexer, NoDefaultCameraAnywhereKeepsThePreviousCurrent) {
    Multi m({"D22T"}, {"Cam"});
    m.multi->connect("Cam");
    m.kiro->failConnect = true;
    m.capture->failConnect = true;
    m.journal.clear();
    try {
        m.multi->connect("");
        FAIL() << "no error";
    } catch (const CameraError& e) {
        EXPECT_EQ(e.title, "No camera detected");
        EXPECT_EQ(e.detail, "None of the cameracontrollers were able to connect to a default camera");
    }
    // The old current camera is disconnected before the attempts; when every default connect
    // fails, it stays current, so its dimensions are still reported.
    EXPECT_EQ(m.journal, (std::vector<std::string>{"capture.disconnect", "kiro.connect()", "capture.connect()"}));
    EXPECT_EQ(m.multi->getImageDimensionsAsJson(), "[capture]");
}

TEST(Multiplexer, ShutdownStopsTheCurrentFirstThenEverySubcontroller) {
    Multi m({"D22T"}, {"Cam"});
    m.multi->connect("Cam");
    m.journal.clear();
    m.multi->shutdown();
    // The current camera is shut down and disconnected first, then every subcontroller is shut
    // down in order, so capture sees shutdown twice. A second shutdown reaches no subcontroller.
    EXPECT_EQ(m.journal, (std::vector<std::string>{"capture.shutdown", "capture.disconnect", "kiro.shutdown",
                                                   "capture.shutdown"}));
    EXPECT_EQ(m.multi->getImageDimensionsAsJson(), "[0,0]");
    m.journal.clear();
    m.multi->shutdown();
    EXPECT_TRUE(m.journal.empty());
}

TEST(Multiplexer, AShimClientThatCannotStartLeavesTheCaptureCamerasAlone) {
    FB::Log::Recorder log;
    std::vector<std::string> journal;
    auto capture = boost::make_shared<FakeSub>("capture", "", std::vector<std::string>{"Cam"}, &journal);
    // A kiro factory that throws is only a warning: the multiplexer still starts with the capture
    // cameras alone.
    auto multi = boost::make_shared<CameraMultiplexorMac>(
        ImageHandlerPtr(),
        [](const ImageHandlerPtr&) -> CameraControllerPtr { throw std::runtime_error("KiroShim missing"); },
        [&](const ImageHandlerPtr&) { return capture; });
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "CameraMultiplexorMac", "Kiro Not available: KiroShim missing"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "CameraMultiplexorMac", "Camera Controllers Initialized"));
    EXPECT_EQ(multi->getCameraList(), std::vector<std::string>{"Cam"});
}

TEST(Multiplexer, ACaptureCameraThatCannotStartFailsTheWholeMultiplexer) {
    // An error from the capture factory, unlike the kiro one, is passed out of the constructor.
    EXPECT_THROW(CameraMultiplexorMac(
                     ImageHandlerPtr(), [](const ImageHandlerPtr&) { return CameraControllerPtr(); },
                     [](const ImageHandlerPtr&) -> CameraControllerPtr {
                         throw CameraError("Failed to initialize AVFoundation. (1)", "");
                     }),
                 CameraError);
}
