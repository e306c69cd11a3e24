// svhost as a user runs it: start-up of the plug-in in a fresh process
// (logging, folders, configuration), pictures read through the page's
// processBase64, and errors as one line with a non-zero status.
#include "DirectoryScannerAPI.h"
#include "SheetPictures.h"
#include "ImageHandler.h"
#include "ShimHarness.h"
#include "TiffImageSource.h"
#include "SheetGen.h"
#include "SVIP.h"
#include "TempDataHome.h"

#include <fb/Utf8.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include <set>
#include <sstream>


namespace {

namespace fs = boost::filesystem;

// What one svhost run gave; status stays -1 until the process's exit is read.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets its own TempDataHome and runs svhost over it as a separate process.
class Svhost : public ::testing::Test {
protected:
    TempDataHome home;

    // Runs svhost with --data-home set to the test's folder, working in its root, with args after
    // those. Standard input is closed at once, then output is read to the end and the exit
    // awaited, each for up to 60 seconds.
    Outcome svhost(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        shimtest::Launch launch;
        launch.executable = SVHOST_EXECUTABLE;
        launch.arguments = {"svhost", "--data-home", home.dataHome};
        launch.arguments.insert(launch.arguments.end(), args.begin(), args.end());
        launch.workingDirectory = home.root;
        launch.environment = env;
        // Standard error goes to a file, read back only after the process object is gone.
        launch.stderrPath = home.root + "/stderr.txt";
        Outcome run;
        {
            // The inner block ends the process object before the stderr file is read.
            shimtest::ShimProcess process(launch);
            process.closeInput();
            bool timedOut = false;
            run.out = process.readToEnd(timedOut, shimtest::Millis(60000));
            run.status = process.wait(shimtest::Millis(60000));
        }
        run.err = readFile(launch.stderrPath);
        return run;
    }
    std::string app() const { return home.dataHome + "/Scrivo"; }
    // Renders spec to a PNG under the root and returns its path. When out is given, it receives
    // the rendered picture for reading directly.
    std::string sheet(const std::string& name, const sheetgen::PictureSpec& spec, sheetgen::Picture* out = nullptr) {
        sheetgen::Picture pic = sheetgen::render(spec);
        const std::string path = home.root + "/" + name;
        sheetgen::writePng(path, pic);
        if (out)
            *out = pic;
        return path;
    }
};

// The first start makes the application folder and writes config.yaml with the version, but makes
// no logs folder and writes nothing to standard error. With no camera, cameras prints an empty
// JSON list.
TEST_F(Svhost, FirstStartMakesTheFolderAndConfigurationButNoLog) {
    Outcome run = svhost({"cameras"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_directory(app()));
    EXPECT_NE(readFile(app() + "/config.yaml").find("version: 2.4.2.2"), std::string::npos);
    EXPECT_FALSE(fs::exists(app() + "/logs"));
}

// A log file is written only when logs is a folder. A file of that name leaves logging off and
// standard error empty.
TEST_F(Svhost, LogsFolderTurnsTheLogFileOn) {
    struct Case {
        const char* name;
        bool logsIsFolder;
    } cases[] = {{"logs as a file", false}, {"logs as a folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a bare application folder.
        fs::remove_all(app());
        fs::create_directories(app());
        if (c.logsIsFolder)
            fs::create_directories(app() + "/logs");
        else
            writeFile(app() + "/logs", "");
        // The camera is disabled, so start-up is the same in both cases.
        Outcome run = svhost({"--param", "disable_camera=true", "cameras"});
        EXPECT_EQ(run.status, 0) << run.err;
        if (!c.logsIsFolder) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        // "logging to " + path, no line end; the name: seconds "_0x" hex ".log"
        const std::string prefix = "logging to " + app() + "/logs/";
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        // The file name must be digits, then "_0x", then lowercase hex digits, then ".log".
        const std::string name = run.err.substr(prefix.size());
        const std::size_t cut = name.find("_0x");
        ASSERT_NE(cut, std::string::npos) << name;
        EXPECT_GT(cut, 0u);
        EXPECT_EQ(name.find_first_not_of("0123456789"), cut) << name;
        // Past "_0x" (3 characters) and ".log" (4), this leaves at least one hex digit between
        // them.
        ASSERT_GT(name.size(), cut + 3 + 4);
        EXPECT_EQ(name.substr(name.size() - 4), ".log");
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", cut + 3), name.size() - 4) << name;
        const std::string log = readFile(app() + "/logs/" + name);
        EXPECT_NE(log.find("Instantiating Plugin: 2.4.2.2"), std::string::npos) << log;
        EXPECT_NE(log.find("cameraController is null."), std::string::npos) << log;
        // Only the log file is checked here, not trace lines.
        EXPECT_EQ(log.find("getCameraList"), std::string::npos) << "trace lines are not written";
    }
}

TEST_F(Svhost, UnwritableConfigurationStillMakesAPlugin) {
    // A file where the application-data folder should be: nothing can be
    // made or written in it.
    fs::create_directories(home.dataHome);
    // A plain file stands where the application folder should be, yet reading still succeeds.
    writeFile(app(), "");
    Outcome run = svhost({"read", sheet("s.png", sheetgen::standardPicture())});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"svip\""), std::string::npos);
}

// svhost read prints exactly what SVIP::readImage gives for the same pixels, for a plain sheet, a
// turned one and a blurred, noisy one.
TEST_F(Svhost, ReadGivesWhatTheRecogniserGives) {
    std::vector<sheetgen::PictureSpec> specs(3, sheetgen::standardPicture());
    specs[1].camera.rotation = 4;
    specs[2].camera.blur = 1.2;
    specs[2].camera.noise = 4;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        sheetgen::Picture pic;
        const std::string path = sheet("sheet" + std::to_string(i) + ".png", specs[i], &pic);
        SVIP direct;
        const std::string expected = direct.readImage(pic.width, pic.height, pic.pixels.data(), false, false, false);
        ASSERT_FALSE(expected.empty());
        Outcome run = svhost({"read", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << i;
    }
    // A picture without a sheet: nothing printed, not a failure.
    sheetgen::PictureSpec blank;
    Outcome run = svhost({"read", sheet("blank.png", blank)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
}

// Splits text into lines and puts a "\n" back on each, so a last line without one still gets one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line + "\n");
    return out;
}

// The virtual camera reads PNGs from the folder named by SCRIVO_VIRTUAL_CAMERA. Every line watch
// prints must be one of the readImageV1 results for the two sheets, and both must appear.
TEST_F(Svhost, VirtualCameraScansAreTheRecognisersScans) {
    const std::string folder = home.root + "/camera";
    fs::create_directories(folder);
    std::set<std::string> expected;
    for (double rotation : {0.0, 4.0}) {
        sheetgen::PictureSpec spec = sheetgen::standardPicture();
        spec.camera.rotation = rotation;
        sheetgen::Picture pic;
        sheet("camera/" + std::to_string(int(rotation)) + ".png", spec, &pic);
        SVIP direct;  // an 800 x 600 frame is read at its own size
        expected.insert(direct.readImageV1(pic.width, pic.height, pic.pixels.data(), false));
    }
    Outcome list = svhost({"cameras"}, {{"SCRIVO_VIRTUAL_CAMERA", folder}});
    // The camera's name carries the folder's last component.
    EXPECT_EQ(list.out, "[\"Virtual Camera (camera)\"]\n") << list.err;

    const std::string preview = home.root + "/preview.jpg";
    // Until both sheets were read, however slow the machine.
    Outcome run = svhost({"watch", "--seconds", "60", "--scans", "2", "--preview", preview},
                         {{"SCRIVO_VIRTUAL_CAMERA", folder}});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> seen;
    // Lines may repeat, since the same sheet can be read from more than one frame.
    for (const std::string& line : lines(run.out)) {
        EXPECT_EQ(expected.count(line), 1u) << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(readFile(preview).substr(0, 2), "\xff\xd8");
}

TEST_F(Svhost, NoCameraAndNoShimStillGiveAWorkingPage) {
    // The build's shim finds no camera library: no document cameras.
    Outcome list = svhost({"cameras"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "[]\n");
    Outcome watch = svhost({"watch", "--seconds", "1"});
    // watch with no camera exits with status 1 and reports the page's alert on standard error.
    EXPECT_EQ(watch.status, 1);
    EXPECT_NE(watch.err.find("svhost: page alert: Camera Error: No camera detected\n"), std::string::npos) << watch.err;
    // No shim at all beside a copy of the plug-in library.
    const std::string lib = home.root + "/lib/libSVPlugin.so";
    fs::create_directories(home.root + "/lib");
    // A copy in a folder of its own, away from anything beside the build's library.
    fs::copy_file(SVPLUGIN_LIBRARY, lib);
    Outcome alone = svhost({"--plugin", lib, "cameras"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "[]\n");
}

// What the scanner should make of one image, computed in this process: the
// image source, the frame processor at the scan size, the recogniser.
std::map<std::string, std::string> readDirectly(const std::vector<std::string>& files) {
    // Maps each report name to the reading the scanner should produce; an empty string means
    // nothing was read.
    std::map<std::string, std::string> out;
    for (const std::string& file : files) {
        // Only the lowercase ".tif" extension gets the multi-page source; everything else gets the
        // basic source.
        std::unique_ptr<ImageSource> source;
        if (fs::path(file).extension() == ".tif")
            source.reset(new TiffImageSource(file));
        else
            source.reset(new BasicImageSource(file));
        // Each next step is one report: a TIFF page or a whole file.
        while (source->next()) {
            ImageData data;
            // A failed decode is swallowed, leaving data as it was made, and its format then
            // decides whether anything is read.
            try {
                data = source->getData();
            } catch (const std::exception&) {
            }
            std::string scan;
            if (data.format != ImageData::NoPicture) {
                auto svip = boost::make_shared<SVIP>();
                // The same scan size as the scanner uses, so the 1600 x 1200 sheet is read at 1280
                // x 960.
                ScanSize size = scanTargetSize(data.width, data.height);
                ImageHandler handler(svip, size.width, size.height);
                // Four-byte top-down pixels flip the two flags that follow the height; the other
                // flags are fixed.
                const bool four = data.format == ImageData::RgbxTopDown;
                handler.processImageRGB24(data.pixels.get(), data.width, data.height, false, !four, four, true, false);
                scan = svip->lastResult;
            }
            // Keyed by report name, for example "d.tif Image #2" for the TIFF's second page.
            out[source->getReportFilename()] = scan;
        }
    }
    return out;
}

TEST_F(Svhost, ScanReadsAFolderOfEveryFormatAsReadingEachPictureDoes) {
    const std::string dir = home.root + "/sheets";
    // The subfolder must not be scanned, so it adds no lines.
    fs::create_directories(dir + "/skipped");
    auto rgb = [](const sheetgen::PictureSpec& spec) { return plugintest::rgbOf(spec); };
    sheetgen::PictureSpec plain = sheetgen::standardPicture(), turned = plain, big = plain, empty;
    turned.camera.rotation = -3;
    big.width = 1600;
    big.height = 1200;
    fixtures::writeFile(dir + "/a.png", fixtures::png(rgb(plain)));
    fixtures::writeFile(dir + "/b.jpg", fixtures::jpeg(rgb(big)));
    fixtures::writeFile(dir + "/c.bmp", fixtures::bmp(rgb(turned)));
    fixtures::writeFile(dir + "/d.tif", fixtures::tiff({rgb(plain), rgb(turned), rgb(empty)}));
    fixtures::writeFile(dir + "/e.png", fixtures::png(rgb(empty)));
    fixtures::writeFile(dir + "/notes.txt", {'x'});
    const auto expected =
        readDirectly({dir + "/a.png", dir + "/b.jpg", dir + "/c.bmp", dir + "/d.tif", dir + "/e.png"});
    // Five picture files, with the TIFF's three pages counted, make seven reports.
    ASSERT_EQ(expected.size(), 7u);

    Outcome run = svhost({"scan", dir});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> out = lines(run.out);
    // Seven picture lines, then a summary line last.
    ASSERT_EQ(out.size(), 8u) << run.out;
    std::set<std::string> names;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        Json::Value line;
        ASSERT_TRUE(Json::Reader().parse(out[i], line)) << out[i];
        const std::string name = line["image"].asString();
        names.insert(name);
        ASSERT_EQ(expected.count(name), 1u) << name;
        const std::string& scan = expected.at(name);
        // read must be true exactly when the direct reading is non-empty.
        EXPECT_EQ(line["read"].asBool(), !scan.empty()) << name;
        // The scan object, written out again with FastWriter, must equal the direct reading text;
        // a null scan stands for an empty one.
        EXPECT_EQ(line["scan"].isNull() ? "" : Json::FastWriter().write(line["scan"]), scan) << name;
    }
    EXPECT_EQ(names.size(), 7u);
    Json::Value summary;
    ASSERT_TRUE(Json::Reader().parse(out.back(), summary));
    EXPECT_EQ(summary["summary"]["images"].asInt(), 7);
    // Five are read: a, b, c and the TIFF's two sheets. The TIFF's empty page and e.png are not.
    EXPECT_EQ(summary["summary"]["read"].asInt(), 5);
    EXPECT_EQ(summary["summary"]["not_read"].asInt(), 2);

    // One file of three pages.
    Outcome tiff = svhost({"scan", dir + "/d.tif"});
    // Three page lines plus the summary.
    EXPECT_EQ(lines(tiff.out).size(), 4u) << tiff.out;
}

TEST_F(Svhost, ScanGivesALineForEveryPictureFileHoweverBroken) {
    const std::string dir = home.root + "/odd";
    fs::create_directories(dir);
    const fixtures::RgbImage plain = plugintest::rgbOf(sheetgen::standardPicture());
    fixtures::writeFile(dir + "/latin1-\xE9t\xE9.png", fixtures::png(plain));
    fixtures::writeFile(dir + "/empty.tif", {});
    fixtures::Bytes cut = fixtures::jpeg(plain);
    cut.resize(40);
    fixtures::writeFile(dir + "/cut.jpg", cut);
    fixtures::Bytes later = fixtures::tiff({plain, plain, plain});
    // The second directory's link is pointed past the end of the file. Pages one and two still
    // read, and page three is reported unread.
    const size_t link = fixtures::tiffDirectory(later, 1).link;  // the third page is past the end
    for (int k = 0; k < 4; ++k)
        later[link + size_t(k)] = uint8_t((later.size() + 4096) >> (8 * k));
    fixtures::writeFile(dir + "/later.tif", later);

    Outcome run = svhost({"scan", dir});
    EXPECT_EQ(run.status, 0) << run.err;
    // Name bytes that are not valid UTF-8 must not reach the output.
    EXPECT_TRUE(FB::validUtf8(run.out));
    std::map<std::string, bool> seen;
    for (const std::string& text : lines(run.out)) {
        Json::Value line;
        ASSERT_TRUE(Json::Reader().parse(text, line)) << text;
        // Lines without "image", such as the summary, are skipped.
        if (line.isMember("image"))
            seen[line["image"].asString()] = line["read"].asBool();
    }
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"latin1-" + fffd + "t" + fffd + ".png", true},
                                                 {"empty.tif", false},
                                                 {"cut.jpg", false},
                                                 {"later.tif Image #1", true},
                                                 {"later.tif Image #2", true},
                                                 {"later.tif Image #3", false}}))
        << run.out;
    // Six picture lines plus the summary.
    EXPECT_EQ(lines(run.out).size(), 7u) << run.out;
}

// Each failure starts standard error with "svhost: ". Status is 1 for a bad picture or plug-in
// library, and 2 for an unknown command, a bad option value or no command.
TEST_F(Svhost, ErrorsAreOneLineAndAStatus) {
    writeFile(home.root + "/notes.txt", "not a picture");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"read", home.root + "/missing.png"}, 1},
        {{"read", home.root + "/notes.txt"}, 1},
        {{"--plugin", home.root + "/notes.txt", "cameras"}, 1},
        {{"--plugin", home.root + "/none.so", "cameras"}, 1},
        {{"teleport"}, 2},
        {{"watch", "--seconds", "soon"}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) {
        Outcome run = svhost(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind("svhost: ", 0), 0u) << run.err;
        if (c.status == 1) {
            // Only the status-1 cases must be a single line.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

} // namespace
