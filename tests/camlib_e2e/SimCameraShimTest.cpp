// The shim with the camera library's test variant beside it: a simulated W5j
// and W83 each show a generated sheet; "GetImage" brings the JPEG through the
// library, its presenters and transport, and the recogniser reads the sheet.
#include "ShimHarness.h"

#include <SVIP.h>
#include <imageio/PictureSource.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace shimtest;

namespace {

// A private copy of the laid-out shim folder; cameras can be listed anew.
struct SimInstall {
    SimInstall()
    {
        root = fs::temp_directory_path() / ("kiro-sim-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::copy(SIM_SHIM_DIR, root, fs::copy_options::recursive);
    }
    ~SimInstall() { fs::remove_all(root); }

    void listCameras(const std::string& lines) { writeFile((root / "simcameras.txt").string(), lines); }

    std::unique_ptr<ShimProcess> start()
    {
        Launch launch;
        launch.executable = (root / "KiroShim").string();
        launch.arguments = {"KiroShim"};
        launch.workingDirectory = root.string();
        launch.stderrPath = stderrPath();
        return std::make_unique<ShimProcess>(launch);
    }
    std::string stderrPath() const { return (root / "stderr.txt").string(); }

    fs::path root;
};

std::string getImage(const std::string& camera)
{
    return "{\"args\":[\"" + camera + "\"],\"command\":\"GetImage\"}\n";
}

Json::Value parse(const std::string& line)
{
    Json::Value value;
    std::istringstream in(line);
    in >> value;
    return value;
}

// The picture a "GetImage" brought: its reply line and bytes.
struct Frame {
    Json::Value reply;
    std::string jpeg;
};

Frame fetch(ShimProcess& shim, const std::string& camera)
{
    Frame frame;
    EXPECT_TRUE(shim.send(getImage(camera)));
    const std::string line = shim.readLine();
    frame.reply = parse(line);
    const Json::Int64 size = frame.reply.get("size", 0).asInt64();
    if (size > 0)
        frame.jpeg = shim.read(size_t(size));
    EXPECT_EQ(frame.jpeg.size(), size_t(size)) << line;
    return frame;
}

// Decodes the JPEG, makes it grey and reads it: the scan text, "" for none.
std::string readSheet(const std::string& jpeg)
{
    auto source = imageio::PictureSource::createWithData(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    if (!source)
        return "no data";
    auto picture = source->createPicture();
    if (!picture)
        return "not a picture";
    std::vector<unsigned char> grey(size_t(picture->rasterWidth) * size_t(picture->rasterHeight));
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t* p = picture->raster.get() + i * 4;
        grey[i] = static_cast<unsigned char>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
    SVIP svip;
    return svip.readImage(picture->rasterWidth, picture->rasterHeight, grey.data(), false, true, false);
}

void shutDown(ShimProcess& shim, const std::string& stderrPath)
{
    ASSERT_TRUE(shim.send("{\"args\":[],\"command\":\"Shutdown\"}\n"));
    bool timedOut = false;
    EXPECT_EQ(shim.readToEnd(timedOut), "");
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(shim.wait(), 0) << readFile(stderrPath);
}

TEST(SimulatedDocumentCameras, eachCamerasSheetIsReadThroughTheShim)
{
    SimInstall install;
    auto shim = install.start();
    EXPECT_EQ(shim->readLine(), "[\"ZR-44/W5J\",\"ZR-58/Marigold\"]\n") << readFile(install.stderrPath());
    EXPECT_EQ(shim->readLine(), "\n");

    const struct {
        const char* camera;
        const char* codes[2];
    } cases[] = {
        {"ZR-44/W5J", {"123456789", "987654321"}},
        {"ZR-58/Marigold", {"135792468", "864297531"}},
    };
    // Twice round, so one camera's picture leaves the next one's exchange clean.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            const Frame frame = fetch(*shim, c.camera);
            EXPECT_EQ(frame.reply["message"].asString(), "Success") << c.camera;
            EXPECT_EQ(frame.reply["format"].asString(), "jpeg");
            const std::string scan = readSheet(frame.jpeg);
            EXPECT_NE(scan.find("\"type\":\"rect\""), std::string::npos) << c.camera << ": " << scan;
            for (const char* code : c.codes)
                EXPECT_NE(scan.find(std::string("\"barcode\":\"") + code), std::string::npos) << c.camera << ": " << scan;
        }
    }
    shutDown(*shim, install.stderrPath());
}

// Pulled out while it takes the second picture: an error reply at once, the
// other camera still answers and the byte stream stays in step.
TEST(SimulatedDocumentCameras, cameraUnpluggedDuringAPictureGivesAnErrorAndNoHang)
{
    SimInstall install;
    install.listCameras("W5j w5j.jpg unplug-in-picture=2\nW83 w83.jpg\n");
    auto shim = install.start();
    EXPECT_EQ(shim->readLine(), "[\"ZR-44/W5J\",\"ZR-58/Marigold\"]\n") << readFile(install.stderrPath());
    EXPECT_EQ(shim->readLine(), "\n");

    EXPECT_EQ(fetch(*shim, "ZR-44/W5J").reply["message"].asString(), "Success");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Frame lost = fetch(*shim, "ZR-44/W5J");
        EXPECT_EQ(lost.reply["message"].asString(), "Error");
        EXPECT_LT(lost.reply["code"].asInt(), 0);
        EXPECT_EQ(lost.reply["size"].asInt(), 0);
        EXPECT_TRUE(lost.jpeg.empty());
    }
    const Frame other = fetch(*shim, "ZR-58/Marigold");
    ASSERT_EQ(other.reply["message"].asString(), "Success");
    EXPECT_NE(readSheet(other.jpeg).find("\"barcode\":\"135792468"), std::string::npos);
    shutDown(*shim, install.stderrPath());
}

// The shipped library carries neither the simulated host nor the list reader.
TEST(SimulatedDocumentCameras, shippedLibraryCannotSelectTheSimulation)
{
    const std::string shipped = readFile(SHIPPED_LIBRARY);
    const std::string variant = readFile((fs::path(SIM_SHIM_DIR) / "libKiroUsbCtrlDll.so").string());
    ASSERT_FALSE(shipped.empty());
    for (const char* mark : {"SimUsbHost", "simcameras.txt"}) {
        EXPECT_EQ(shipped.find(mark), std::string::npos) << mark;
        EXPECT_NE(variant.find(mark), std::string::npos) << mark;
    }
}

}  // namespace
