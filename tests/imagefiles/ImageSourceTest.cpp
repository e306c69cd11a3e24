// Image sources for the folder and file scanner.
#include "Fixtures.h"

#include "ImageSource.h"
#include "TiffImageSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

using fixtures::Bytes;
using fixtures::Rgb;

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

TEST(BasicImageSource, DecodeFailuresLeaveGetData) {
    const std::string dir = fixtures::tempDir("basic-bad");
    fixtures::writeFile(dir + "/broken.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    BasicImageSource broken(dir + "/broken.jpg");
    ASSERT_TRUE(broken.next());
    EXPECT_THROW(broken.getData(), std::runtime_error);
    BasicImageSource missing(dir + "/none.jpg");
    ASSERT_TRUE(missing.next());
    EXPECT_THROW(missing.getData(), std::runtime_error);
}

TEST(TiffImageSource, WalksEveryPageWithItsReportName) {
    const std::string dir = fixtures::tempDir("tiff-pages");
    fixtures::writeFile(dir + "/scan.tif", fixtures::tiff({fixtures::quadrants(4, 4), fixtures::quadrants(6, 2),
                                                            fixtures::quadrants(2, 8)}));
    TiffImageSource source(dir + "/scan.tif");
    const int sizes[][2] = {{4, 4}, {6, 2}, {2, 8}};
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

TEST(TiffImageSource, UnreadableFilesAndPages) {
    const std::string dir = fixtures::tempDir("tiff-bad");
    const Bytes good = fixtures::tiff({fixtures::quadrants(8, 8)});

    // Files libtiff cannot open: no picture at all.
    fixtures::writeFile(dir + "/empty.tif", {});
    fixtures::writeFile(dir + "/header.tif", Bytes(good.begin(), good.begin() + 6));
    fixtures::writeFile(dir + "/magic.tif", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0});
    for (const char* name : {"empty.tif", "header.tif", "magic.tif", "missing.tif", ""}) {
        SCOPED_TRACE(name);
        TiffImageSource source(dir + "/" + name);  // "" names the folder itself
        EXPECT_FALSE(source.next());
        EXPECT_EQ(source.getData().format, ImageData::NoPicture);
    }

    // Pages whose sizes are absurd or whose data is gone: format 0.
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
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
        if (source.next()) {
            ImageData data = source.getData();
            EXPECT_EQ(data.format, ImageData::NoPicture);
            EXPECT_FALSE(data.pixels);
        }
    }
}
