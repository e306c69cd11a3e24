// The virtual camera: a folder of generated sheets played through the whole
// camera road into the real recogniser; how it is turned on; the V4L2
// backend where a device exists.
#include "CameraFakes.h"
#include "CameraControllerMulti.h"
#include "Mac/CameraControllerMac.h"
#include "TempDataHome.h"

#include <SVIP.h>
#include <SheetGen.h>
#include <capture/Capture.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

using namespace camtest;

namespace {

// The real recogniser, with every result kept.
class RecordingSvip : public ImageRecogniser {
public:
    // Each override hands the call to the wrapped SVIP and passes its answer back unchanged
    // through keep.
    std::string readImage(int width, int height, const unsigned char* pixels, bool debugImages, bool meta,
                          bool higherRes) override {
        return keep(svip.readImage(width, height, pixels, debugImages, meta, higherRes));
    }
    std::string readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) override {
        return keep(svip.readImageV1(width, height, pixels, debugImages));
    }
    // Debug buffers are forwarded without being recorded.
    const unsigned char* getDebugImageBuf(const std::string& name, int& width, int& height) override {
        return svip.getDebugImageBuf(name, width, height);
    }
    // Returns a copy taken under the lock, so the test thread can poll while recognition threads
    // keep inserting.
    std::set<std::string> found() {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }

private:
    // Only non-empty results are stored, and the set drops repeats, so found().size() counts
    // distinct scans rather than frames.
    std::string keep(const std::string& result) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!result.empty())
            results.insert(result);
        return result;
    }
    SVIP svip;
    std::mutex mutex;
    std::set<std::string> results;
};

// tmp is declared before folder, so tmp.root is already set when folder's initialiser reads it.
struct SheetFolder {
    TempDataHome tmp;
    std::string folder = tmp.root + "/sheets";

    // Fills the folder with two rendered sheets and, beside them, a text file that is not a
    // picture.
    SheetFolder() {
        std::filesystem::create_directories(folder);
        sheetgen::PictureSpec first = sheetgen::standardPicture();
        first.width = 1280;
        first.height = 720;
        sheetgen::PictureSpec second = sheetgen::twoSheetPicture();
        second.camera.rotation = 4;
        sheetgen::writePng(folder + "/01-standard.png", sheetgen::render(first));
        sheetgen::writePng(folder + "/02-two-sheets.png", sheetgen::render(second));
        writeFile(folder + "/03-notes.txt", "not a picture");
    }
};

}  // namespace

TEST(VirtualCamera, PlaysAFolderOfSheetsIntoTheRecogniser) {
    SheetFolder sheets;
    auto recogniser = boost::make_shared<RecordingSvip>();
    auto handler = boost::make_shared<ImageHandler>(recogniser, 800, 600);
    auto camera = CameraControllerMac::create(handler, capture::virtualCamera(sheets.folder, 30));
    camera->setFlip(false);
    // The device name is the folder's last path component in brackets, here sheets.
    EXPECT_EQ(camera->getCameraList(), std::vector<std::string>{"Virtual Camera (sheets)"});
    camera->connect("");
    // Both pictures come round, each read as its own scan.
    EXPECT_TRUE(eventually([&] { return recogniser->found().size() >= 2; }, std::chrono::seconds(20)));
    camera->shutdown();
    const std::set<std::string> found = recogniser->found();
    ASSERT_GE(found.size(), 2u);
    for (const std::string& scan : found)
        EXPECT_NE(scan.find("["), std::string::npos) << scan;
}

// The plug-in's own camera object, made as the plug-in makes it.
TEST(VirtualCamera, ThePluginsCameraListsAndPlaysIt) {
    SheetFolder sheets;
    // The variable is set only while the multi-camera controller is created and is unset straight
    // after. The virtual device must therefore be picked up at creation, and the variable does not
    // reach later tests.
    setenv(capture::virtualCameraVariable, sheets.folder.c_str(), 1);
    auto recogniser = boost::make_shared<RecordingSvip>();
    auto handler = boost::make_shared<ImageHandler>(recogniser, 800, 600);
    CameraControllerPtr camera = CameraControllerMulti::create(handler);
    unsetenv(capture::virtualCameraVariable);
    const std::vector<std::string> names = camera->getCameraList();
    ASSERT_FALSE(names.empty());
    // The virtual device comes last, after any real devices.
    EXPECT_EQ(names.back(), "Virtual Camera (sheets)");
    camera->setFlip(false);
    camera->connect(names.back());
    EXPECT_TRUE(eventually([&] { return !recogniser->found().empty(); }, std::chrono::seconds(20)));
    camera->shutdown();
}

// A folder holding only a text file yields a backend with a name but no session.
TEST(VirtualCamera, AFolderWithoutPicturesCannotBeOpened) {
    TempDataHome tmp;
    writeFile(tmp.root + "/readme.txt", "no pictures here");
    auto backend = capture::virtualCamera(tmp.root + "/", 15);
    const std::string name = backend->defaultDeviceName();
    // The trailing slash does not change the name, which still comes from the folder's own last
    // component.
    EXPECT_EQ(name, "Virtual Camera (" + std::filesystem::path(tmp.root).filename().string() + ")");
    std::string error;
    EXPECT_EQ(backend->open(name, error), nullptr);
    EXPECT_EQ(error, "No readable pictures in " + tmp.root + "/");
    // A name other than the backend's own also opens nothing.
    EXPECT_EQ(backend->open("Some Other Camera", error), nullptr);
}

TEST(VirtualCamera, TurnedOnByTheEnvironment) {
    SheetFolder sheets;
    setenv(capture::virtualCameraVariable, sheets.folder.c_str(), 1);
    std::shared_ptr<capture::Backend> backend = capture::systemBackend();
    unsetenv(capture::virtualCameraVariable);
    const std::vector<std::string> names = backend->deviceNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Virtual Camera (sheets)");
    // Adding the virtual device leaves the default as the first listed device.
    EXPECT_EQ(backend->defaultDeviceName(), names.front());

    // A backend made after the variable is unset lists exactly one device fewer.
    EXPECT_EQ(capture::systemBackend()->deviceNames().size(), names.size() - 1) << "off without the variable";
}

// The delivery thread drops the last owner of the session on its third frame, and no frame may
// follow.
TEST(VirtualCamera, SessionsStopFromInsideTheirOwnDelivery) {
    SheetFolder sheets;
    std::string error;
    auto backend = capture::virtualCamera(sheets.folder, 100);
    std::unique_ptr<capture::Session> session = backend->open(backend->defaultDeviceName(), error);
    ASSERT_TRUE(session) << error;
    std::atomic<int> frames{0};
    std::atomic<bool> started{false};
    std::mutex mutex;
    ASSERT_TRUE(session->start(
        [&](const capture::FrameView& f) {
            // Each row holds at least four bytes per pixel, with padding allowed.
            EXPECT_GE(f.bytesPerRow, size_t(f.width) * 4);
            if (++frames == 3) {
                // Waits until start has returned on the test thread before the session is
                // destroyed under it.
                eventually([&] { return started.load(); });
                // The mutex guards the session pointer, which the delivery thread and the polling
                // below share.
                std::lock_guard<std::mutex> lock(mutex);
                session.reset();  // the last owner lets go on the delivery thread
            }
        },
        error));
    started = true;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !session;
    }));
    // The pause gives a late fourth frame time to arrive, so a count of three shows delivery
    // stopped with the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames.load(), 3);
}

TEST(V4l2, ListsAndStreamsARealDevice) {
    // An empty default name means no device was found, and the test is skipped rather than failed.
    std::shared_ptr<capture::Backend> backend = capture::v4l2Backend();
    const std::string name = backend->defaultDeviceName();
    if (name.empty())
        GTEST_SKIP() << "no V4L2 capture device on this machine";
    std::string error;
    std::unique_ptr<capture::Session> session = backend->open(name, error);
    ASSERT_TRUE(session) << error;
    std::atomic<int> frames{0};
    ASSERT_TRUE(session->start([&](const capture::FrameView& f) {
        // Only frames with a size and pixel data count.
        if (f.width > 0 && f.height > 0 && f.pixels)
            ++frames;
    }, error)) << error;
    EXPECT_TRUE(eventually([&] { return frames > 0; }, std::chrono::seconds(10)));
    session->stop();
}
