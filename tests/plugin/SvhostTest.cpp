// svhost as a user runs it: start-up of the plug-in in a fresh process
// (logging, folders, configuration), pictures read through the page's
// processBase64, and errors as one line with a non-zero status.
#include "ShimHarness.h"
#include "SheetGen.h"
#include "SVIP.h"
#include "TempDataHome.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>


namespace {

namespace fs = boost::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class Svhost : public ::testing::Test {
protected:
    TempDataHome home;

    Outcome svhost(const std::vector<std::string>& args) {
        shimtest::Launch launch;
        launch.executable = SVHOST_EXECUTABLE;
        launch.arguments = {"svhost", "--data-home", home.dataHome};
        launch.arguments.insert(launch.arguments.end(), args.begin(), args.end());
        launch.workingDirectory = home.root;
        launch.stderrPath = home.root + "/stderr.txt";
        Outcome run;
        {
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
    std::string sheet(const std::string& name, const sheetgen::PictureSpec& spec, sheetgen::Picture* out = nullptr) {
        sheetgen::Picture pic = sheetgen::render(spec);
        const std::string path = home.root + "/" + name;
        sheetgen::writePng(path, pic);
        if (out)
            *out = pic;
        return path;
    }
};

TEST_F(Svhost, FirstStartMakesTheFolderAndConfigurationButNoLog) {
    Outcome run = svhost({"cameras"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_directory(app()));
    EXPECT_NE(readFile(app() + "/config.yaml").find("version: 2.4.2.2"), std::string::npos);
    EXPECT_FALSE(fs::exists(app() + "/logs"));
}

TEST_F(Svhost, LogsFolderTurnsTheLogFileOn) {
    struct Case {
        const char* name;
        bool logsIsFolder;
    } cases[] = {{"logs as a file", false}, {"logs as a folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app());
        fs::create_directories(app());
        if (c.logsIsFolder)
            fs::create_directories(app() + "/logs");
        else
            writeFile(app() + "/logs", "");
        Outcome run = svhost({"--param", "disable_camera=true", "cameras"});
        EXPECT_EQ(run.status, 0) << run.err;
        if (!c.logsIsFolder) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        // "logging to " + path, no line end; the name: seconds "_0x" hex ".log"
        const std::string prefix = "logging to " + app() + "/logs/";
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        const std::string name = run.err.substr(prefix.size());
        const std::size_t cut = name.find("_0x");
        ASSERT_NE(cut, std::string::npos) << name;
        EXPECT_GT(cut, 0u);
        EXPECT_EQ(name.find_first_not_of("0123456789"), cut) << name;
        ASSERT_GT(name.size(), cut + 3 + 4);
        EXPECT_EQ(name.substr(name.size() - 4), ".log");
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", cut + 3), name.size() - 4) << name;
        const std::string log = readFile(app() + "/logs/" + name);
        EXPECT_NE(log.find("Instantiating Plugin: 2.4.2.2"), std::string::npos) << log;
        EXPECT_NE(log.find("cameraController is null."), std::string::npos) << log;
        EXPECT_EQ(log.find("getCameraList"), std::string::npos) << "trace lines are not written";
    }
}

TEST_F(Svhost, UnwritableConfigurationStillMakesAPlugin) {
    // A file where the application-data folder should be: nothing can be
    // made or written in it.
    fs::create_directories(home.dataHome);
    writeFile(app(), "");
    Outcome run = svhost({"read", sheet("s.png", sheetgen::standardPicture())});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"svip\""), std::string::npos);
}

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
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

} // namespace
