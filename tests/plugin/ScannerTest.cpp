// The folder and file scanner, through the page's createDirectoryScanner /
// createFileScanner and the scanner's next, with the open panel scripted.
#include "PluginFixture.h"

#include "DirectoryScannerAPI.h"
#include "SheetPictures.h"

#include <fb/logging.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace plugintest {
namespace {

using FB::variant;
using FB::VariantList;
namespace fs = boost::filesystem;

// A standard generated sheet as a colour picture, turned by rotation; 0 leaves the standard
// picture as it is.
fixtures::RgbImage sheetImage(double rotation = 0) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.camera.rotation = rotation;
    return rgbOf(spec);
}

// A 320 x 240 picture of one flat colour, with no sheet to read.
fixtures::RgbImage blankImage() {
    fixtures::RgbImage img;
    img.width = 320;
    img.height = 240;
    img.pixels.assign(size_t(320) * 240, fixtures::Rgb{220, 220, 220});
    return img;
}

// Every test starts with an embedded page that has its scripting object, an attached window and an
// answered handshake, since the scanner methods are refused before that.
class ScannerTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        embed();
        page->root();
        page->attachWindow();
        answerHandshake();
    }

    // The page's createDirectoryScanner or createFileScanner with the panel
    // answering path; the scanner, or null.
    FB::JSAPIPtr scanner(const std::string& path, bool folder = true) {
        // The panel handler returns path for any panel kind; an empty path stands for a cancelled
        // panel.
        page->host()->setOpenPanelHandler([path](FB::BrowserHost::PanelKind) { return path; });
        VariantList answer;
        bool answered = false;
        // Captures by reference, which is only sound because the function runs inside pumpUntil
        // below, while this method's locals still exist.
        auto cb = page->makeFunction([&](const VariantList& args) {
            answer = args;
            answered = true;
            return variant();
        });
        call(folder ? "createDirectoryScanner" : "createFileScanner", {cb});
        // The scanner reaches the page only through the callback, on a later main-thread turn.
        EXPECT_FALSE(answered) << "the panel answers later, never during the call";
        // Pumps the host's main thread for up to 10 seconds until the callback runs.
        EXPECT_TRUE(page->host()->pumpUntil([&] { return answered; }, std::chrono::seconds(10)));
        EXPECT_EQ(answer.size(), 1u);
        // A cancelled panel answers with something that is not an object, so null is returned.
        return !answer.empty() && answer[0].is_of_type<FB::JSAPIPtr>() ? answer[0].cast<FB::JSAPIPtr>()
                                                                       : FB::JSAPIPtr();
    }

    // next: empty when it answers false, else the callback's arguments.
    boost::optional<VariantList> next(const FB::JSAPIPtr& s) {
        VariantList args;
        bool delivered = false;
        auto cb = page->makeFunction([&](const VariantList& a) {
            args = a;
            delivered = true;
            return variant();
        });
        // next answering false means nothing is left. No callback comes then, so nothing is
        // pumped.
        if (!s->Invoke("next", {cb}).cast<bool>())
            return boost::none;
        // The result arrives through the main thread after the image is read, hence the longer
        // wait.
        EXPECT_TRUE(page->host()->pumpUntil([&] { return delivered; }, std::chrono::seconds(30)));
        return args;
    }

    // A fresh, empty folder under the suite's root; anything an earlier test left there is
    // removed.
    std::string folder(const std::string& name) {
        const std::string dir = dataHome->root + "/" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
};

// Only picture files are read. The text file is skipped, a folder is not entered even when its
// name ends in a picture extension, and "A.JPG" shows the extension match ignores case.
TEST_F(ScannerTest, FolderReadsPicturesOnlyAndSkipsSubfolders) {
    const std::string dir = folder("mixed");
    fixtures::writeFile(dir + "/A.JPG", fixtures::jpeg(sheetImage()));
    fixtures::writeFile(dir + "/notes.txt", {'h', 'i'});
    fs::create_directories(dir + "/sub.png");
    fixtures::writeFile(dir + "/sub.png/inner.png", fixtures::png(sheetImage()));
    FB::JSAPIPtr s = scanner(dir);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Invoke("toString", {}).cast<std::string>(), "<DirectoryScanner ResultSet>");
    auto first = next(s);
    ASSERT_TRUE(first);
    // The arguments are the read flag, the scan text and the file name.
    ASSERT_EQ(first->size(), 3u);
    EXPECT_TRUE((*first)[0].cast<bool>());
    EXPECT_NE((*first)[1].cast<std::string>().find("intensities"), std::string::npos);
    EXPECT_EQ((*first)[2].cast<std::string>(), "A.JPG");
    // Asked again after the end, next still answers false.
    EXPECT_FALSE(next(s));
    EXPECT_FALSE(next(s));
}

// A three-page TIFF opened as a file gives one callback per page, named with " Image #" and a
// number counting from 1. The blank third page is reported as unread.
TEST_F(ScannerTest, MultiPageTiffGivesEveryPage) {
    const std::string dir = folder("tiff");
    fixtures::writeFile(dir + "/x.tif", fixtures::tiff({sheetImage(), sheetImage(3), blankImage()}));
    FB::JSAPIPtr s = scanner(dir + "/x.tif", false);
    ASSERT_TRUE(s);
    const struct {
        bool read;
        const char* name;
    } expected[] = {{true, "x.tif Image #1"}, {true, "x.tif Image #2"}, {false, "x.tif Image #3"}};
    for (const auto& e : expected) {
        auto args = next(s);
        ASSERT_TRUE(args) << e.name;
        EXPECT_EQ((*args)[0].cast<bool>(), e.read) << e.name;
        EXPECT_EQ(args->back().cast<std::string>(), e.name);
    }
    EXPECT_FALSE(next(s));
}

TEST_F(ScannerTest, UnreadablePicturesAreReportedByName) {
    const std::string dir = folder("bad");
    fixtures::Bytes png = fixtures::png(sheetImage());
    // Keeping a third of the bytes cuts the PNG off in the middle of its data.
    png.resize(png.size() / 3);
    fixtures::writeFile(dir + "/bad.png", png);
    fixtures::writeFile(dir + "/blank.gif",
                        fixtures::gif(8, 8, std::vector<uint8_t>(64, 0), {fixtures::Rgb{200, 200, 200}}));
    fixtures::writeFile(dir + "/empty.bmp", {});
    fixtures::writeFile(dir + "/empty.tif", {});
    const fixtures::Bytes tiff = fixtures::tiff({blankImage()});
    // Keeps only up to the first directory's start plus six bytes, so not even the first page can
    // be read.
    fixtures::writeFile(dir + "/first-page-cut.tiff",
                        fixtures::Bytes(tiff.begin(), tiff.begin() + long(fixtures::tiffDirectory(tiff, 0).offset) + 6));
    const struct {
        const char* name;
        const char* logged;  // after "Invalid image file: "; null: read, but no sheet
    } cases[] = {{"bad.png", "bad.png"},
                 {"blank.gif", nullptr},
                 {"empty.bmp", "empty.bmp"},
                 {"empty.tif", "empty.tif"},
                 {"first-page-cut.tiff", "first-page-cut.tiff"}};
    // Each file is opened on its own through the file panel and gives one unread report with two
    // arguments and no scan text. The log line is checked for every file except the GIF, which
    // decodes but has no sheet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FB::Log::Recorder log;
        FB::JSAPIPtr s = scanner(dir + "/" + c.name, false);
        ASSERT_TRUE(s);
        auto args = next(s);
        ASSERT_TRUE(args);
        EXPECT_EQ(*args, (VariantList{false, std::string(c.name)}));
        EXPECT_FALSE(next(s));
        if (c.logged) {
            EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "DirectoryScannerAPI",
                                     std::string("Invalid image file: ") + c.logged));
        }
    }
}

TEST_F(ScannerTest, ATiffBrokenAfterGoodPagesReportsTheBrokenPage) {
    const std::string dir = folder("tiff-later");
    fixtures::Bytes tiff = fixtures::tiff({sheetImage(), sheetImage(3), blankImage()});
    // The second page's directory lies past the end of the file.
    const size_t link = fixtures::tiffDirectory(tiff, 0).link;
    for (int k = 0; k < 4; ++k)
        tiff[link + size_t(k)] = uint8_t((tiff.size() + 4096) >> (8 * k));
    fixtures::writeFile(dir + "/x.tif", tiff);
    fixtures::writeFile(dir + "/y.png", fixtures::png(sheetImage()));
    FB::JSAPIPtr s = scanner(dir);
    ASSERT_TRUE(s);
    std::map<std::string, bool> seen;
    // Collects the results by name, so the order files are read in does not matter.
    while (auto args = next(s))
        seen[args->back().cast<std::string>()] = (*args)[0].cast<bool>();
    // The page before the broken link is read, the link's target is reported as page 2 unread, and
    // the folder's other file is still read.
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"x.tif Image #1", true}, {"x.tif Image #2", false}, {"y.png", true}}));
}

TEST_F(ScannerTest, NamesReachThePageAsUtf8) {
    const std::string dir = folder("names");
    const std::string fffd = "\xEF\xBF\xBD";
    fixtures::writeFile(dir + "/latin1-\xE9t\xE9.png", fixtures::png(blankImage()));
    fixtures::writeFile(dir + "/caf\xC3\xA9.tif", fixtures::tiff({blankImage()}));
    FB::JSAPIPtr s = scanner(dir);
    ASSERT_TRUE(s);
    std::set<std::string> names;
    while (auto args = next(s))
        names.insert(args->back().cast<std::string>());
    // Each Latin-1 byte that is not valid UTF-8 becomes the three-byte sequence fffd, while the
    // name already in UTF-8 passes through unchanged.
    EXPECT_EQ(names, (std::set<std::string>{"latin1-" + fffd + "t" + fffd + ".png", "caf\xC3\xA9.tif Image #1"}));
}

// scanTargetSize leaves a picture alone when its longer side is at most 1280. Otherwise it scales
// the longer side to 1280 and the shorter by the same ratio, so 4000 x 3000 gives 1280 x 960. The
// shorter side never drops below 1, as 5000 x 3 giving 1280 x 1 shows.
TEST_F(ScannerTest, TargetSizes) {
    const struct {
        int w, h, tw, th;
    } cases[] = {{4000, 3000, 1280, 960}, {3000, 4000, 960, 1280}, {1920, 1080, 1280, 720},
                 {1280, 1280, 1280, 1280}, {1279, 1279, 1279, 1279}, {1, 1, 1, 1},
                 {5000, 3, 1280, 1},       {3, 5000, 1, 1280},       {1281, 1, 1280, 1}};
    for (const auto& c : cases) {
        ScanSize t = scanTargetSize(c.w, c.h);
        EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
    }
}

// The callback calls next again from inside itself, and both images must still arrive.
TEST_F(ScannerTest, NextFromInsideTheCallback) {
    const std::string dir = folder("chain");
    fixtures::writeFile(dir + "/1.png", fixtures::png(sheetImage()));
    fixtures::writeFile(dir + "/2.png", fixtures::png(blankImage()));
    FB::JSAPIPtr s = scanner(dir);
    ASSERT_TRUE(s);
    std::vector<VariantList> seen;
    FB::JSObjectPtr cb;
    cb = page->makeFunction([&](const VariantList& a) {
        seen.push_back(a);
        s->Invoke("next", {cb});  // the page asks for the next image at once
        return variant();
    });
    EXPECT_TRUE(s->Invoke("next", {cb}).cast<bool>());
    // Two deliveries mean the inner next, started during the first delivery, reached the page too.
    EXPECT_TRUE(page->host()->pumpUntil([&] { return seen.size() == 2; }, std::chrono::seconds(30)));
    cb.reset();  // the callback holds itself
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ScannerTest, PanelAnswersAndBadCallbacks) {
    // Cancelled: the page function gets [null], later.
    EXPECT_FALSE(scanner(""));
    // A path gone before the scanner was made: nothing to read.
    FB::JSAPIPtr s = scanner(dataHome->root + "/gone");
    ASSERT_TRUE(s);
    EXPECT_FALSE(next(s));
    try {
        // A null callback raises a script error instead of answering false.
        s->Invoke("next", {FB::FBNull()});
        ADD_FAILURE() << "no error for a null callback";
    } catch (const FB::script_error& e) {
        EXPECT_STREQ(e.what(), "Invalid callback, please provide javascript function");
    }
}

// Destroys the page while a read is pending. The pending callback is never called, a later next
// answers false, and the worker lets go of the scanner when it ends.
TEST_F(ScannerTest, PluginReleasedWhileAWorkerRuns) {
    const std::string dir = folder("release");
    fixtures::writeFile(dir + "/1.png", fixtures::png(sheetImage()));
    FB::JSAPIPtr s = scanner(dir);
    ASSERT_TRUE(s);
    bool called = false;
    auto cb = page->makeFunction([&](const VariantList&) {
        called = true;
        return variant();
    });
    EXPECT_TRUE(s->Invoke("next", {cb}).cast<bool>());
    // Keeps the host so it can still be pumped after the page is gone.
    FB::BrowserHostPtr browser = page->host();
    page->destroy();
    // The next call waits for the worker to let the scanner go.
    EXPECT_FALSE(s->Invoke("next", {cb}).cast<bool>());
    // Pumps for 300 ms to give a late callback the chance to show up.
    browser->pumpUntil([&] { return called; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(called);
    // The worker lets the scanner go as it ends.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 seconds until the test holds the only reference.
    while (s.use_count() > 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.use_count(), 1);
}

} // namespace
} // namespace plugintest
