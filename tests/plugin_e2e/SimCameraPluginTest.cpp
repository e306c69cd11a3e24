// A sheet held under a simulated document camera, read by the plug-ins: a
// copy of the plug-in library sits beside KiroShim.app, so its shim client
// starts the real shim over the camera library's test variant, presenters
// and transport (a W5j and a W83, each showing a generated sheet). The first
// plug-in's scans must be what the frame processor makes of that camera's
// JPEG fitted into the shim client's frame size.
#include "ImageFileLoader.h"
#include "ImageHandler.h"
#include "Mac/KiroControllerMac.h"
#include "PageSession.h"
#include "SVIP.h"
#include "ShimHarness.h"
#include "TempDataHome.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const w5j = "KIRO ZR-44/W5J";
const char* const w83 = "KIRO ZR-58/Marigold";

// A process's stat line, or "" once it has gone: a read from a process that
// ends under us fails with ESRCH, which the stream library throws as an error.
std::string statLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// Our children now. The test is a child subreaper, so a shim that outlived
// the host that started it comes back to us and shows here.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = statLine(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent && parent == long(::getpid()))
            out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

// Kills and reaps every child left over: each is a stray.
std::vector<pid_t> killLeftoverChildren() {
    const std::vector<pid_t> strays = childrenOfThisProcess();
    for (pid_t pid : strays) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return strays;
}

void expectNoStrayProcess() {
    EXPECT_TRUE(killLeftoverChildren().empty()) << "a process outlived the page that started it";
}

// Ends the test process, with the children it started, when a step in this
// process hangs past its deadline (a hung shutdown of the plug-in).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!changed.wait_for(lock, limit, [this] { return done; })) {
                  std::cerr << "hung for " << limit.count() << " s; killing the test" << std::endl;
                  killLeftoverChildren();
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

// What the first plug-in should scan from a camera showing this JPEG: fitted
// into the shim client's frame, then through the camera's frame processor.
// (v2: the element array with its meta element, as with svip_v2.)
std::string cameraScan(const std::string& jpegPath, bool v2 = false) {
    const std::string bytes = shimtest::readFile(jpegPath);
    int width = KiroControllerMac::frameWidth, height = KiroControllerMac::frameHeight;
    bool ok = false;
    const boost::shared_array<uint8_t> frame = ImageFileLoader::get()->loadImageData(
        reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), width, height, ok);
    if (!ok)
        return "cannot decode " + jpegPath;
    auto svip = boost::make_shared<SVIP>();
    ImageHandler handler(svip, 800, 600);
    handler.setUseV2(v2);
    handler.processImageRGB24(frame.get(), width, height, false, false, true, false, false);
    return svip->lastResult;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The names of a camera list that are document cameras.
std::vector<std::string> documentCameras(const std::string& listJson) {
    Json::Value list;
    std::vector<std::string> out;
    if (!Json::Reader().parse(listJson, list) || !list.isArray())
        return {"not a list: " + listJson};
    for (const Json::Value& name : list)
        if (name.isString() && name.asString().rfind("KIRO ", 0) == 0)
            out.push_back(name.asString());
    return out;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class SimCameraPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    SimCameraPlugin() {
        folder = home.root + "/plugins";
        fs::copy(SIM_LAYOUT_DIR, folder, fs::copy_options::recursive);
        // Copies, not links: the shim client resolves links and looks beside the real file.
        fs::copy_file(SVPLUGIN_LIBRARY, plugin());
        fs::copy_file(SVPLUGIN2_LIBRARY, plugin2());
    }
    void TearDown() override { expectNoStrayProcess(); }

    std::string plugin() const { return folder + "/libSVPlugin.so"; }
    std::string plugin2() const { return folder + "/libSVPlugin2.so"; }
    std::string cameraFile(const std::string& name) const { return folder + "/KiroShim.app/Contents/MacOS/" + name; }

    // The plug-in's log file, turned on by its folder.
    void turnOnLog() { fs::create_directories(logFolder()); }
    std::string logFolder() const { return home.dataHome + "/Scrivo/logs"; }
    std::string log() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(logFolder()))
            all += shimtest::readFile(entry.path().string());
        return all;
    }

    // Run in workingFolder, or in the test's own folder when it is empty.
    Outcome svhost(const std::vector<std::string>& args, const std::string& workingFolder = "") {
        shimtest::Launch launch;
        launch.executable = SVHOST_EXECUTABLE;
        launch.arguments = {"svhost", "--data-home", home.dataHome};
        launch.arguments.insert(launch.arguments.end(), args.begin(), args.end());
        launch.workingDirectory = workingFolder.empty() ? home.root : workingFolder;
        launch.stderrPath = home.root + "/stderr.txt";
        Outcome run;
        {
            shimtest::ShimProcess process(launch);
            process.closeInput();
            bool timedOut = false;
            run.out = process.readToEnd(timedOut, 60s);
            run.status = process.wait(30s);
        }
        run.err = shimtest::readFile(launch.stderrPath);
        expectNoStrayProcess();
        return run;
    }

    TempDataHome home;
    std::string folder;
};

TEST_F(SimCameraPlugin, EachCamerasSheetIsScannedThroughSvhost) {
    const Outcome list = svhost({"--plugin", plugin(), "cameras"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(documentCameras(list.out), (std::vector<std::string>{w5j, w83})) << list.out;

    // The element array names the sheet's bar codes, so it shows which
    // camera was seen; the grid array is what pages get by default.
    const struct {
        const char* camera;
        const char* picture;
        bool v2;
        const char* code;  // the sheet's top bar code
    } cases[] = {{w5j, "w5j.jpg", false, ""},
                 {w5j, "w5j.jpg", true, "123456789"},
                 {w83, "w83.jpg", false, ""},
                 {w83, "w83.jpg", true, "135792468"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + (c.v2 ? ", v2" : ", v1"));
        const std::string expected = cameraScan(cameraFile(c.picture), c.v2);
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected.find(c.code), std::string::npos) << expected;
        const std::string preview = home.root + "/preview.jpg";
        fs::remove(preview);
        std::vector<std::string> args = {"--plugin", plugin()};
        if (c.v2)
            args.insert(args.end(), {"--param", "svip_v2=1"});
        // Until the first scan, however slow the machine; every frame is
        // the same picture, so that scan is the camera's.
        args.insert(args.end(), {"watch", "--camera", c.camera, "--seconds", "60", "--scans", "1", "--preview", preview});
        const Outcome run = svhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected.back() == '\n' ? expected : expected + "\n") << run.err;
        EXPECT_EQ(shimtest::readFile(preview).substr(0, 2), "\xff\xd8");
    }
    EXPECT_NE(cameraScan(cameraFile("w5j.jpg")), cameraScan(cameraFile("w83.jpg")));
}

struct Unplugged {
    const char* name;
    const char* cameras;  // simcameras.txt
    const char* first;  // pulled out while it takes its second picture
    const char* firstPicture;
    const char* second;
    const char* secondPicture;
};

class SimCameraUnplugged : public SimCameraPlugin, public ::testing::WithParamInterface<Unplugged> {};

// The page keeps the last scan, the shim client keeps polling through the
// error replies, the other camera then delivers its sheet, and the page
// ends with its shim.
TEST_P(SimCameraUnplugged, PageKeepsWorkingAndEndsWithItsShim) {
    const Unplugged& c = GetParam();
    shimtest::writeFile(cameraFile("simcameras.txt"), c.cameras);
    turnOnLog();
    const std::string first = cameraScan(cameraFile(c.firstPicture));
    const std::string second = cameraScan(cameraFile(c.secondPicture));
    ASSERT_NE(first, second);

    Watchdog watchdog(120s);
    {
        svhost::PageSession session({plugin(), "application/x-scrivo", FB::VariantMap()});
        session.answerHandshake();
        EXPECT_EQ(documentCameras(session.callString("getCameraList")), (std::vector<std::string>{w5j, w83}));
        const auto scan = [&] { return session.callString("getScan"); };
        const auto errorReplies = [&] {
            const std::string text = log();
            std::size_t n = 0;
            for (std::size_t at = text.find("Error getting frame from"); at != std::string::npos;
                 at = text.find("Error getting frame from", at + 1))
                ++n;
            return n;
        };

        session.call("setCamera", {std::string(c.first), false});
        EXPECT_TRUE(session.pumpUntil([&] { return scan() == first; }, 20s)) << scan();
        EXPECT_EQ(childrenOfThisProcess().size(), 1u) << "one shim for the page";
        EXPECT_TRUE(session.pumpUntil([&] { return errorReplies() >= 3; }, 20s)) << log();
        EXPECT_EQ(scan(), first);

        session.call("setCamera", {std::string(c.second), false});
        EXPECT_TRUE(session.pumpUntil([&] { return scan() == second; }, 20s)) << scan();
        EXPECT_EQ(session.alertCount(), 0u);
        session.call("stopCamera");
    }
    EXPECT_NE(log().find("Shutdown requested"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EitherCamera, SimCameraUnplugged,
    ::testing::Values(Unplugged{"W5j", "W5j w5j.jpg unplug-in-picture=2\nW83 w83.jpg\n", w5j, "w5j.jpg", w83, "w83.jpg"},
                      Unplugged{"W83", "W5j w5j.jpg\nW83 w83.jpg unplug-in-picture=2\n", w83, "w83.jpg", w5j, "w5j.jpg"}),
    [](const ::testing::TestParamInfo<Unplugged>& info) { return std::string(info.param.name); });

// A plug-in named by a relative path, as a user types it in the plug-in's
// folder, still starts its shim, which runs in a folder of its own.
TEST_F(SimCameraPlugin, EitherPluginLoadedByARelativePathListsTheCameras) {
    const struct {
        const char* library;
        const char* command;
    } cases[] = {{"./libSVPlugin.so", "cameras"},
                 {"./libSVPlugin2.so", "cameras2"},
                 {"plugins/libSVPlugin2.so", "cameras2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string where = std::string(c.library).rfind("./", 0) == 0 ? folder : home.root;
        const Outcome list = svhost({"--plugin", c.library, c.command}, where);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(documentCameras(list.out), (std::vector<std::string>{w5j, w83})) << list.out << list.err;
    }
}

// The second plug-in hands the page every picture the W83 sends, unchanged.
TEST_F(SimCameraPlugin, SecondPluginReceivesTheW83sFrames) {
    const Outcome list = svhost({"--plugin", plugin2(), "cameras2"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(documentCameras(list.out), (std::vector<std::string>{w5j, w83})) << list.out;

    const std::string saved = home.root + "/frames";
    fs::create_directories(saved);
    const Outcome run = svhost({"--plugin", plugin2(), "frames2", "--camera", w83, "--seconds", "2", "--save", saved});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_GE(out.size(), 2u) << run.out << run.err;
    const long frames = long(out.size()) - 1;
    EXPECT_EQ(out.back(), std::to_string(frames) + " frames in 2 s");
    const std::string picture = shimtest::readFile(cameraFile("w83.jpg"));
    for (long i = 1; i <= frames; ++i) {
        EXPECT_EQ(out[std::size_t(i - 1)], "frame " + std::to_string(i) + ": " + std::to_string(picture.size()) +
                                               " bytes");
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05ld.jpg", i);
        EXPECT_TRUE(shimtest::readFile(saved + name) == picture) << name;
    }
}

} // namespace
