// Image sources for the folder and file scanner.
#include "Fixtures.h"

#include "ImageSource.h"
#include "TiffImageSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using fixtures::Bytes;
using fixtures::Rgb;

// A single-file source yields one picture: next() succeeds once and then keeps returning false.
// The pixel checks read the first row, so the top row comes first in this format.
TEST(BasicImageSource, HoldsOnePictureOfFormatThree) {
    const std::string dir = fixtures::tempDir("basic");
    fixtures::writeFile(dir + "/sheet.png", fixtures::png(fixtures::quadrants(6, 4)));
    BasicImageSource source(dir + "/sheet.png");
    ASSERT_TRUE(source.next());
    EXPECT_EQ(source.getReportFilename(), "sheet.png");
    ImageData data = source.getData();
    EXPECT_EQ(data.format, ImageData::RgbxTopDown);
    EXPECT_EQ(data.width, 6);
    EXPECT_EQ(data.height, 4);
    EXPECT_EQ(data.pixels[0], 255);  // top-left red, top row first
    EXPECT_EQ(data.pixels[1], 0);
    EXPECT_FALSE(source.next());
    EXPECT_FALSE(source.next());
}

// Decoding failures are not reported by next(), which still succeeds for a broken or missing file.
// They surface only as a std::runtime_error from getData().
TEST(BasicImageSource, DecodeFailuresLeaveGetData) {
    const std::string dir = fixtures::tempDir("basic-bad");
    // Six bytes that end long before any image data, so decoding cannot finish.
    fixtures::writeFile(dir + "/broken.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    BasicImageSource broken(dir + "/broken.jpg");
    ASSERT_TRUE(broken.next());
    EXPECT_THROW(broken.getData(), std::runtime_error);
    // Nothing is written under this name, so the file does not exist and opening it fails inside
    // getData().
    BasicImageSource missing(dir + "/none.jpg");
    ASSERT_TRUE(missing.next());
    EXPECT_THROW(missing.getData(), std::runtime_error);
}

// Each directory of a multi-page TIFF becomes its own step of next(). The report name gets " Image
// #" and the 1-based page number, and every page keeps its own size.
TEST(TiffImageSource, WalksEveryPageWithItsReportName) {
    const std::string dir = fixtures::tempDir("tiff-pages");
    fixtures::writeFile(dir + "/scan.tif", fixtures::tiff({fixtures::quadrants(4, 4), fixtures::quadrants(6, 2),
                                                            fixtures::quadrants(2, 8)}));
    TiffImageSource source(dir + "/scan.tif");
    const int sizes[][2] = {{4, 4}, {6, 2}, {2, 8}};
    // Pages are numbered from 1 so the number matches the report suffix; sizes[page - 1] picks
    // that page's expected width and height.
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(source.next()) << page;
        EXPECT_EQ(source.getReportFilename(), "scan.tif Image #" + std::to_string(page));
        ImageData data = source.getData();
        EXPECT_EQ(data.format, ImageData::RgbBottomUp);
        EXPECT_EQ(data.width, sizes[page - 1][0]);
        EXPECT_EQ(data.height, sizes[page - 1][1]);
    }
    EXPECT_FALSE(source.next());
}

// Here rows run bottom-up at three bytes per pixel, so twelve bytes cover the 2 x 2 picture. The
// first six bytes are the bottom row (blue, then white) and the last six are the top row (red,
// then green).
TEST(TiffImageSource, PixelsStartWithTheBottomRow) {
    // 2 x 2: red top-left, green top-right, blue bottom-left, white bottom-right.
    const std::string dir = fixtures::tempDir("tiff-2x2");
    fixtures::writeFile(dir + "/p.tiff", fixtures::tiff({fixtures::quadrants(2, 2)}));
    TiffImageSource source(dir + "/p.tiff");
    ASSERT_TRUE(source.next());
    ImageData data = source.getData();
    ASSERT_EQ(data.format, ImageData::RgbBottomUp);
    const uint8_t want[] = {0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(data.pixels[i], want[i]) << i;
}

namespace {

using fixtures::TiffDirectory;

// Writes value into bytes[at..at+3] as little-endian, low byte first; for example, 0x01020304 at
// offset 4 stores 04 03 02 01. bytes.at() throws std::out_of_range rather than writing past the
// end.
void putLong(Bytes& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes.at(at + size_t(k)) = uint8_t(value >> (8 * k));
}

}  // namespace

// Two kinds of damage are tested: damage that stops the file from opening at all, and damage
// confined to page data. In both cases the caller gets a NoPicture result instead of an exception.
TEST(TiffImageSource, UnreadableFilesAndPages) {
    const std::string dir = fixtures::tempDir("tiff-bad");
    const Bytes good = fixtures::tiff({fixtures::quadrants(8, 8)});

    // Files libtiff cannot open, the first directory unreadable among them:
    // one picture without data, under the file's own name.
    const TiffDirectory first = fixtures::tiffDirectory(good, 0);
    // Keeps only six bytes of the first directory, so the file opens but its first directory is
    // cut short.
    Bytes firstCut(good.begin(), good.begin() + long(first.offset) + 6);
    Bytes firstLost = good;
    // Points the offset at byte 4 of the header 64 bytes beyond the end of the file, so no first
    // directory can be read.
    putLong(firstLost, 4, uint32_t(good.size() + 64));
    fixtures::writeFile(dir + "/empty.tif", {});
    // Only the first six bytes of a valid file, which is shorter than a full header.
    fixtures::writeFile(dir + "/header.tif", Bytes(good.begin(), good.begin() + 6));
    fixtures::writeFile(dir + "/magic.tif", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0});
    fixtures::writeFile(dir + "/first-cut.tif", firstCut);
    fixtures::writeFile(dir + "/first-lost.tif", firstLost);
    // missing.tif is never written, so this loop also covers a path that does not exist. Every
    // name must still produce exactly one NoPicture entry reported under the bare file name.
    for (const char* name : {"empty.tif", "header.tif", "magic.tif", "first-cut.tif", "first-lost.tif", "missing.tif"}) {
        SCOPED_TRACE(name);
        TiffImageSource source(dir + "/" + name);
        ASSERT_TRUE(source.next());
        EXPECT_EQ(source.getReportFilename(), name);
        EXPECT_EQ(source.getData().format, ImageData::NoPicture);
        EXPECT_FALSE(source.next());
        EXPECT_FALSE(source.next());
    }

    // Pages whose sizes are absurd or whose data is gone: format 0.
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Each case copies the valid single-page file and patches only the tags it needs. This way
    // each case differs from a readable file in one respect.
    Bytes huge = good;
    fixtures::patchTiffTag(huge, 256, 0xFFFFFFFFu);
    fixtures::patchTiffTag(huge, 257, 0xFFFFFFFFu);
    cases.push_back({"overflowing", huge});
    Bytes big = good;
    fixtures::patchTiffTag(big, 256, 20000);
    fixtures::patchTiffTag(big, 257, 20000);
    cases.push_back({"over the limit", big});
    Bytes zero = good;
    fixtures::patchTiffTag(zero, 256, 0);
    cases.push_back({"zero width", zero});
    Bytes lost = good;
    fixtures::patchTiffTag(lost, 273, 0x7FFFFFF0u);  // strip offset past the end
    cases.push_back({"strip past the end", lost});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case.tif";
        fixtures::writeFile(path, c.bytes);
        TiffImageSource source(path);
        // The test accepts a source that yields no page at all. It only requires that any page it
        // does yield carries no picture and no pixel buffer.
        if (source.next()) {
            ImageData data = source.getData();
            EXPECT_EQ(data.format, ImageData::NoPicture);
            EXPECT_FALSE(data.pixels);
        }
    }
}

// A broken directory after good ones does not hide the good pages. They are returned first, and
// then one extra NoPicture entry numbered after the last good page ends the walk.
TEST(TiffImageSource, ABrokenLaterPageIsReportedAfterTheGoodOnes) {
    const std::string dir = fixtures::tempDir("tiff-later");
    const Bytes three = fixtures::tiff({fixtures::quadrants(4, 4), fixtures::quadrants(6, 2),
                                        fixtures::quadrants(2, 8)});
    const TiffDirectory first = fixtures::tiffDirectory(three, 0), second = fixtures::tiffDirectory(three, 1);
    struct Case {
        const char* name;
        Bytes bytes;
        int goodPages;
    };
    std::vector<Case> cases;
    Bytes pastTheEnd = three;
    // first.link is where the first directory stores the offset of the next one. Pointing it 4096
    // bytes past the end leaves only page 1 readable.
    putLong(pastTheEnd, first.link, uint32_t(three.size() + 4096));
    cases.push_back({"link past the end", pastTheEnd, 1});
    // Keeps eight bytes of the second directory, so page 2 fails and only one good page is
    // expected.
    cases.push_back({"cut inside the second directory", Bytes(three.begin(), three.begin() + long(second.offset) + 8), 1});
    Bytes looping = three;
    // Sends the second directory back to the first, making a cycle. Two good pages are read, then
    // entry #3 (goodPages + 1 = 3) is reported as NoPicture instead of the walk looping forever.
    putLong(looping, second.link, uint32_t(first.offset));
    cases.push_back({"looping back to the first", looping, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/scan.tif";
        fixtures::writeFile(path, c.bytes);
        TiffImageSource source(path);
        for (int page = 1; page <= c.goodPages; ++page) {
            ASSERT_TRUE(source.next());
            EXPECT_EQ(source.getData().format, ImageData::RgbBottomUp) << page;
        }
        ASSERT_TRUE(source.next());
        EXPECT_EQ(source.getReportFilename(), "scan.tif Image #" + std::to_string(c.goodPages + 1));
        EXPECT_EQ(source.getData().format, ImageData::NoPicture);
        EXPECT_FALSE(source.next());
    }
}

// Report names are repaired to valid UTF-8, with the replacement character in place of each bad
// byte. The file itself is still opened under its raw byte name, so decoding succeeds.
TEST(ImageSource, ReportNamesAreUtf8) {
    const std::string dir = fixtures::tempDir("names");
    const Bytes png = fixtures::png(fixtures::quadrants(2, 2));
    const Bytes tif = fixtures::tiff({fixtures::quadrants(2, 2)});
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string file, reported;
    } cases[] = {
        {"latin1-\xE9t\xE9.png", "latin1-" + fffd + "t" + fffd + ".png"},
        {"caf\xC3\xA9-\xE2\x9C\x93-\xF0\x9F\x93\x84.png", "caf\xC3\xA9-\xE2\x9C\x93-\xF0\x9F\x93\x84.png"},
        {"cut-\xE2\x9C.png", "cut-" + fffd + fffd + ".png"},
        {"overlong-\xC0\xAF.png", "overlong-" + fffd + fffd + ".png"},
        {"\xFF.tif", fffd + ".tif Image #1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        const std::string path = dir + "/" + c.file;
        // The source class is chosen by whether ".tif" appears in the name, so only the last case
        // uses TiffImageSource and gets the " Image #1" suffix.
        const bool tiff = c.file.find(".tif") != std::string::npos;
        fixtures::writeFile(path, tiff ? tif : png);
        std::unique_ptr<ImageSource> source;
        if (tiff)
            source.reset(new TiffImageSource(path));
        else
            source.reset(new BasicImageSource(path));
        ASSERT_TRUE(source->next());
        EXPECT_EQ(source->getReportFilename(), c.reported);
        EXPECT_NE(source->getData().format, ImageData::NoPicture);
    }
}
