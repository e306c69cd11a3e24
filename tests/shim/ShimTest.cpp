// The shim as a real process against fake camera libraries: start-up,
// the exact bytes of every reply, the ways the command loop ends, and which
// library file gets loaded.

#include "ShimHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace shimtest;

namespace {

// Newlines, blank lines and "{\"" inside the picture: a reader that frames
// by lines instead of by "size" falls out of step.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10", 6) + "JFIF\n{\"message\":\"Success\"}\n\n" +
                          std::string("\x00\x0A\x0A\x7B\x22\xFF\xD9", 7);

// One whole GetImage reply: a JSON header whose size is kJpeg's length, a line feed, then the
// picture with nothing after it, so read(kSuccessD22T.size()) takes exactly one reply.
const std::string kSuccessD22T =
    "{\"camera\":\"D22T\",\"format\":\"jpeg\",\"message\":\"Success\",\"size\":" +
    std::to_string(kJpeg.size()) + "}\n" + kJpeg;

const std::string kGetD22T = "{\"args\":[\"D22T\"],\"command\":\"GetImage\"}\n";
const std::string kShutdown = "{\"args\":[],\"command\":\"Shutdown\"}\n";

// An error reply carries size 0, so no picture bytes follow its line feed.
std::string errorReply(const std::string& camera, int code)
{
    return "{\"camera\":\"" + camera + "\",\"code\":" + std::to_string(code) +
           ",\"message\":\"Error\",\"size\":0}\n";
}

// The install layout with the standard picture in place.
class Folder : public ShimFolder {
public:
    // Each Folder writes kJpeg as the picture, so fake captures return it unless a test overwrites
    // the file.
    Folder() : ShimFolder(SHIM_EXECUTABLE, FAKE_LIBRARY_DIR) { writeFile(picturePath(), kJpeg); }
};

// Reads everything up to the end of the shim's output.
std::string rest(ShimProcess& shim)
{
    // Still returns what arrived when the deadline passes, so the failure shows the partial output
    // too.
    bool timedOut = false;
    std::string out = shim.readToEnd(timedOut);
    EXPECT_FALSE(timedOut) << "the shim kept its output open";
    return out;
}

} // namespace

TEST(ShimStartup, LibraryThatCannotBeUsedGivesCouldNotLoadSdk)
{
    struct Case {
        const char* what;
        const char* variant; // "" none, "garbage" a file that is no library
        const char* diagnostic;
        bool initializeCalled;
    };
    // Each case gets a fresh folder: an empty variant installs nothing, garbage puts a text file
    // under the library's name, and the rest install a fake variant.
    const Case cases[] = {
        {"missing", "", "Could not find/load SDK dylib: ", false},
        {"not loadable", "garbage", "Loading KIRO sdk from ", false},
        {"no initialize", "noinit", "Could not find symbol initialize", false},
        {"initialize fails", "initfails", "Initialize call returned -6", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        if (std::string(c.variant) == "garbage")
            writeFile((folder.appDir() / "libKiroUsbCtrlDll.so").string(), "not a library\n");
        else if (*c.variant)
            folder.install(c.variant);
        auto shim = folder.start();
        // Every failure looks the same to a reader, one line and exit status 1; only the
        // diagnostic tells them apart.
        EXPECT_EQ(rest(*shim), "Could not load SDK\n");
        EXPECT_EQ(shim->wait(), 1);
        EXPECT_NE(folder.diagnostics().find(c.diagnostic), std::string::npos) << folder.diagnostics();
        // Only a library that loads and has the symbol gets initialize called; destroy is never
        // reached in any case.
        EXPECT_EQ(folder.callCount("initialize"), c.initializeCalled ? 1 : 0);
        EXPECT_EQ(folder.callCount("destroy"), 0);
    }
}

TEST(ShimStartup, ListsOpenCamerasInDeviceIdOrder)
{
    // FAKE_KIRO_OPEN lists the ids the fake library reports as open; the reply is a JSON array of
    // their names and then a blank line.
    const std::pair<const char*, const char*> cases[] = {
        {"", "[]\n\n"},
        {"0x09A10015,0x09A10008", "[\"D22T\",\"W5QX\"]\n\n"},
        // The last row of the table has the lowest id; ids not in the table
        // are never asked for.
        {"0x09A1001F,0x12345678,0x04FC0156,0x09A10008", "[\"GA26\",\"D22T\",\"BV7\"]\n\n"},
        // Names with a slash go out as they are, unescaped.
        {"0x09A1001D,0x09A1000E", "[\"ZR-44/W5J\",\"ZR-58/Marigold\"]\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Folder folder;
        folder.install("fake");
        auto shim = folder.start({{"FAKE_KIRO_OPEN", c.first}});
        // Reading exactly the expected length leaves any extra byte for rest, which must then find
        // nothing.
        EXPECT_EQ(shim->read(std::string(c.second).size()), c.second);
        ASSERT_TRUE(shim->send(kShutdown));
        EXPECT_EQ(rest(*shim), "");
        EXPECT_EQ(shim->wait(), 0);

        const auto calls = folder.calls();
        // The same sequence for every case: each table id is checked once, in a fixed order,
        // between initialize and destroy, whichever ids are open.
        const std::vector<std::string> expected = {
            "initialize",           "isOpenDevice 83624278",  "isOpenDevice 161546248",
            "isOpenDevice 161546254", "isOpenDevice 161546255", "isOpenDevice 161546258",
            "isOpenDevice 161546259", "isOpenDevice 161546261", "isOpenDevice 161546265",
            "isOpenDevice 161546267", "isOpenDevice 161546269", "isOpenDevice 161546271",
            "destroy"};
        EXPECT_EQ(calls, expected);
    }
}

// One shim serves the whole table in order, with a library that prints on
// standard output while it works: the bytes must still match exactly.
TEST(ShimReplies, EveryLineGetsItsExactReply)
{
    // All cases run in order through one process, so a reply one byte too long or short shifts
    // every later comparison; ASSERT stops at the first mismatch.
    const std::pair<std::string, std::string> cases[] = {
        {kGetD22T, kSuccessD22T},
        {kGetD22T + kGetD22T, kSuccessD22T + kSuccessD22T},
        {"\n\n\n{\"args\":[\"W5QX\"],\"command\":\"GetImage\"}\n", errorReply("W5QX", -1)},
        {std::string(99, '\n') + kGetD22T, kSuccessD22T},
        {"{\"args\":[\"Nope\"],\"command\":\"GetImage\"}\n", errorReply("Nope", -1)},
        {"{\"args\":[\"ZR-44/W5J\"],\"command\":\"GetImage\"}\n", errorReply("ZR-44/W5J", -1)},
        // The name is echoed as a JSON string, whatever it holds.
        {"{\"args\":[\"a\\\"b\\\\c\\n\"],\"command\":\"GetImage\"}\n", errorReply("a\\\"b\\\\c\\n", -1)},
        {"{\"command\":\"GetImage\"}\n", errorReply("", -1)},
        {"{\"args\":[],\"command\":\"GetImage\"}\n", errorReply("", -1)},
        {"{\"args\":{\"0\":\"D22T\"},\"command\":\"GetImage\"}\n", errorReply("", -1)},
        {"{\"args\":\"D22T\",\"command\":\"GetImage\"}\n", errorReply("", -1)},
        {"{\"args\":[null],\"command\":\"GetImage\"}\n", errorReply("", -1)},
        {"{\"args\":[true],\"command\":\"GetImage\"}\n", errorReply("true", -1)},
        {"{\"args\":[false],\"command\":\"GetImage\"}\n", errorReply("false", -1)},
        {"{\"command\":\"getimage\"}\n", "{\"message\":\"Unknown\",\"orig\":\"{\\\"command\\\":\\\"getimage\\\"}\"}\n"},
        {"{\"command\":true}\n", "{\"message\":\"Unknown\",\"orig\":\"{\\\"command\\\":true}\"}\n"},
        {"{\"command\":false}\n", "{\"message\":\"Unknown\",\"orig\":\"{\\\"command\\\":false}\"}\n"},
        {"{\"command\":null}\n", "{\"message\":\"Unknown\",\"orig\":\"{\\\"command\\\":null}\"}\n"},
        {"{}\n", "{\"message\":\"Unknown\",\"orig\":\"{}\"}\n"},
        {"[\"GetImage\"]\n", "{\"message\":\"Unknown\",\"orig\":\"[\\\"GetImage\\\"]\"}\n"},
        {"42\n", "{\"message\":\"Unknown\",\"orig\":\"42\"}\n"},
        {"\"Shutdown\"\n", "{\"message\":\"Unknown\",\"orig\":\"\\\"Shutdown\\\"\"}\n"},
        {"hello\n", "{\"message\":\"Error\",\"orig\":\"hello\"}\n"},
        {"{\"command\":\"Shutdown\"} x\n",
         "{\"message\":\"Error\",\"orig\":\"{\\\"command\\\":\\\"Shutdown\\\"} x\"}\n"},
        {"{\"command\":\"Shutdown\"\n", "{\"message\":\"Error\",\"orig\":\"{\\\"command\\\":\\\"Shutdown\\\"\"}\n"},
        // Deeper than the reader goes: answered, not the end of the shim.
        {std::string(2000, '[') + std::string(2000, ']') + "\n",
         "{\"message\":\"Error\",\"orig\":\"" + std::string(2000, '[') + std::string(2000, ']') + "\"}\n"},
        {"say \"hi\" \\ \t\x01 caf\xC3\xA9 \xFF end\n",
         "{\"message\":\"Error\",\"orig\":\"say \\\"hi\\\" \\\\ \\t\\u0001 caf\\u00e9 \\ufffd end\"}\n"},
    };

    Folder folder;
    folder.install("fake");
    auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}, {"FAKE_KIRO_NOISE", "1"}});
    // The list ["D22T"] is 8 bytes, plus its line feed and the blank line: 10.
    ASSERT_EQ(shim->read(10), "[\"D22T\"]\n\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(shim->send(c.first));
        ASSERT_EQ(shim->read(c.second.size()), c.second);
    }
    ASSERT_TRUE(shim->send(kShutdown));
    EXPECT_EQ(rest(*shim), "");
    EXPECT_EQ(shim->wait(), 0);
    // The noise did happen; it just went to standard error.
    EXPECT_NE(folder.diagnostics().find("noise from captureJpeg"), std::string::npos);
    EXPECT_NE(folder.diagnostics().find("{\"raw\":\"noise\"}"), std::string::npos);
    // Every name outside the table, the empty one included, is asked for as id 0.
    EXPECT_EQ(folder.callCount("captureJpeg 0 1 80"), 9);
    EXPECT_EQ(folder.callCount("captureJpeg 161546254 1 80"), 1);
}

TEST(ShimReplies, FailedOrUnbelievableCaptureGivesErrorReply)
{
    struct Case {
        const char* variant;
        const char* mode;
        int code;
    };
    // FAKE_KIRO_CAPTURE picks how the fake capture fails: a returned code such as -13 passes
    // through, a null, empty, negative or huge picture becomes -4, and a library without the
    // capture symbol gives -255.
    const Case cases[] = {
        {"fake", "-13", -13},     {"fake", "-5", -5},         {"fake", "null", -4},
        {"fake", "empty", -4},    {"fake", "negative", -4},   {"fake", "huge", -4},
        {"nocapture", "", -255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.mode);
        Folder folder;
        folder.install(c.variant);
        auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}, {"FAKE_KIRO_CAPTURE", c.mode}});
        ASSERT_EQ(shim->read(10), "[\"D22T\"]\n\n");
        // Both lines go in one write; the shim answers the first and ends at the second, so rest
        // sees only the error reply.
        ASSERT_TRUE(shim->send(kGetD22T + kShutdown));
        EXPECT_EQ(rest(*shim), errorReply("D22T", c.code));
        EXPECT_EQ(shim->wait(), 0);

        auto calls = folder.calls();
        const std::vector<std::string> tail = {"releaseData", "destroy"};
        ASSERT_GE(calls.size(), 2u);
        // After a failed capture, releaseData and then destroy are still the last calls logged.
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), tail);
        if (std::string(c.variant) == "fake") {
            // Only the fake variant logs a capture, so only there is it checked as the call just
            // before releaseData.
            EXPECT_EQ(calls[calls.size() - 3], "captureJpeg 161546248 1 80");
        }
    }
}

TEST(ShimLifecycle, LoopEndsQuietlyAndReleasesTheCameras)
{
    // Every input ends the loop without an answer. 100 blank lines end it, while 99 are skipped in
    // the reply test; each malformed line ends it too, shown by the GetImage sent after it never
    // being captured.
    const std::pair<const char*, std::string> cases[] = {
        {"Shutdown first", kShutdown},
        {"Shutdown after blank lines", "\n\n" + kShutdown},
        {"input closed at once", ""},
        {"100 blank lines end the wait", std::string(100, '\n') + kGetD22T},
        {"command is a number", "{\"command\":1}\n" + kGetD22T},
        {"command is an array", "{\"command\":[\"GetImage\"]}\n" + kGetD22T},
        {"command is an object", "{\"command\":{}}\n" + kGetD22T},
        {"camera is a number", "{\"args\":[161546248],\"command\":\"GetImage\"}\n" + kGetD22T},
        {"camera is an array", "{\"args\":[[\"D22T\"]],\"command\":\"GetImage\"}\n" + kGetD22T},
        {"camera is an object", "{\"args\":[{}],\"command\":\"GetImage\"}\n" + kGetD22T},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Folder folder;
        folder.install("fake");
        auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}});
        ASSERT_EQ(shim->read(10), "[\"D22T\"]\n\n");
        ASSERT_TRUE(shim->send(c.second));
        // End of input is the only thing that ends the empty case, and the shim must still see it
        // in the others.
        shim->closeInput();
        EXPECT_EQ(rest(*shim), "");
        EXPECT_EQ(shim->wait(), 0);
        // One destroy and no capture of D22T: the loop ended before the GetImage that follows each
        // bad line.
        EXPECT_EQ(folder.callCount("destroy"), 1);
        EXPECT_EQ(folder.callCount("captureJpeg 161546248 1 80"), 0);
    }
}

TEST(ShimLifecycle, LastLineWithoutLineFeedIsServed)
{
    Folder folder;
    folder.install("fake");
    auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}});
    ASSERT_EQ(shim->read(10), "[\"D22T\"]\n\n");
    // The request without its final line feed, then end of input: the shim must still send the
    // whole reply.
    ASSERT_TRUE(shim->send(kGetD22T.substr(0, kGetD22T.size() - 1)));
    shim->closeInput();
    EXPECT_EQ(rest(*shim), kSuccessD22T);
    EXPECT_EQ(shim->wait(), 0);
    EXPECT_EQ(folder.callCount("destroy"), 1);
}

TEST(ShimLifecycle, ReaderGoneWhilePictureIsWritten)
{
    Folder folder;
    folder.install("fake");
    // Far larger than a pipe holds, so the shim is still writing when we go.
    const std::string big(8 * 1024 * 1024, '\x5A');
    // 8 * 1024 * 1024 = 8388608, the size the header must report.
    writeFile(folder.picturePath(), big);
    auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}});
    ASSERT_EQ(shim->read(10), "[\"D22T\"]\n\n");
    ASSERT_TRUE(shim->send(kGetD22T));
    // readLine stops at the header's line feed and keeps any picture bytes read past it, so the
    // next read starts at the picture's first byte.
    EXPECT_EQ(shim->readLine(),
              "{\"camera\":\"D22T\",\"format\":\"jpeg\",\"message\":\"Success\",\"size\":8388608}\n");
    EXPECT_EQ(shim->read(1000), big.substr(0, 1000));
    // Closing our read end makes the shim's further writes fail; it must still exit 0 and log
    // releaseData then a single destroy last.
    shim->closeOutput();
    EXPECT_EQ(shim->wait(), 0);
    const auto calls = folder.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "releaseData");
    EXPECT_EQ(calls.back(), "destroy");
    EXPECT_EQ(folder.callCount("destroy"), 1);
}

TEST(ShimLoading, LoadsTheLibraryBesideItselfNotOneOnTheSearchPath)
{
    Folder folder;
    folder.install("fake");
    const fs::path decoyDir = folder.root() / "decoy";
    fs::create_directories(decoyDir);
    // The decoy copy sits in a folder that becomes both the working directory and LD_LIBRARY_PATH.
    folder.install("decoy", decoyDir);

    // Started the way the plug-in starts it: a bare name as argv[0], but
    // from a folder and with a search path that both hold a decoy.
    auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10015"}, {"LD_LIBRARY_PATH", decoyDir.string()}},
                             "KiroShim", decoyDir);
    // W5QX in the list and a plain initialize in the log show that the library beside the shim was
    // loaded; a decoy initialize would mean the other one.
    EXPECT_EQ(shim->read(10), "[\"W5QX\"]\n\n");
    ASSERT_TRUE(shim->send(kShutdown));
    EXPECT_EQ(rest(*shim), "");
    EXPECT_EQ(shim->wait(), 0);
    EXPECT_EQ(folder.callCount("initialize"), 1);
    EXPECT_EQ(folder.callCount("decoy initialize"), 0);
}
