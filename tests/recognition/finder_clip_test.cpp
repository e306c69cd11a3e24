// Image clips: picture geometry, ink mapping, sharpening, overlap, JPEG.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Base64.h"
#include "Clip.h"
#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    int at(int x, int y) const { return pixels[x + static_cast<size_t>(y) * width]; }
};

struct DecodeError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1); }

// Decodes base64 JPEG text into a grey raster; width 0 when it is no JPEG.
Grey decodeJpeg(const std::string& base64) {
    const std::string bytes = base64_decode(base64);
    Grey out;
    jpeg_decompress_struct cinfo;
    DecodeError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Grey();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 1) longjmp(err.jump, 1);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

const std::string kPrefix = "data:image/jpeg;base64,";

Clip bracket(Point tl, Point bl, Point br) {
    Clip c;
    c.tl = tl;
    c.bl = bl;
    c.br = br;
    return c;
}

}  // namespace

TEST(ClipPicture, GeometryAndInk) {
    // hdome: paper 0, an ink line of 255 along y = 150 and a faint patch of
    // 100 from y = 110 to 120.
    Image hdome(400, 300);
    std::memset(hdome.data, 0, hdome.size);
    for (int x = 0; x < 400; ++x) {
        for (int y = 148; y <= 152; ++y) hdome.at(x, y) = 255;
        for (int y = 110; y <= 120; ++y) hdome.at(x, y) = 100;
    }
    const Clip clip = bracket(Point(100, 100), Point(100, 200), Point(300, 200));
    const std::string text = clip.getImage(&hdome);
    ASSERT_EQ(text.compare(0, kPrefix.size(), kPrefix), 0);
    const Grey pic = decodeJpeg(text.substr(kPrefix.size()));
    ASSERT_EQ(pic.width, 200);
    ASSERT_EQ(pic.height, 130);
    // Row i samples image row 85 + i: the ink line lands on rows 63 .. 67,
    // the 100 patch (3 x 100 > 255) on rows 25 .. 35; paper is white.
    EXPECT_LT(pic.at(100, 65), 30);
    EXPECT_LT(pic.at(100, 30), 30);
    EXPECT_GT(pic.at(100, 10), 225);
    EXPECT_GT(pic.at(100, 100), 225);
    EXPECT_GT(pic.at(100, 129), 225);  // 214: still inside the image, paper
}

TEST(ClipPicture, UniformPaperStaysWhiteAndTinyClipsGivePrefix) {
    Image hdome(120, 120);
    std::memset(hdome.data, 0, hdome.size);
    const Grey pic = decodeJpeg(bracket(Point(10, 10), Point(10, 60), Point(90, 60)).getImage(&hdome).substr(kPrefix.size()));
    ASSERT_EQ(pic.width, 80);
    ASSERT_EQ(pic.height, 65);
    for (unsigned char v : pic.pixels) ASSERT_GE(v, 250);  // sharpening leaves a uniform picture alone

    EXPECT_EQ(bracket(Point(10, 10), Point(10, 60), Point(10, 60)).getImage(&hdome), kPrefix);
    EXPECT_EQ(bracket(Point(10, 60), Point(10, 60), Point(90, 60)).getImage(&hdome), kPrefix);
    // A clip reaching far outside the image samples 0 there, and a
    // degenerate one (vertical bottom line) neither crashes nor hangs.
    EXPECT_GT(bracket(Point(-500, -500), Point(-500, 500), Point(500, 500)).getImage(&hdome).size(), kPrefix.size());
    EXPECT_GT(bracket(Point(50, 10), Point(10, 60), Point(10, 90)).getImage(&hdome).size(), kPrefix.size());
}

TEST(ClipPicture, Sharpening) {
    // A single dark dot on paper: sharpening makes its neighbours brighter
    // than paper can be and the dot itself darker (both clamp).
    Image hdome(200, 200);
    std::memset(hdome.data, 0, hdome.size);
    for (int y = 99; y <= 101; ++y)
        for (int x = 99; x <= 101; ++x) hdome.at(x, y) = 40;
    const Grey pic = decodeJpeg(bracket(Point(50, 50), Point(50, 150), Point(150, 150)).getImage(&hdome).substr(kPrefix.size()));
    ASSERT_EQ(pic.width, 100);
    int darkest = 255;
    for (unsigned char v : pic.pixels) darkest = std::min<int>(darkest, v);
    EXPECT_LT(darkest, 255 - 3 * 40);  // darker than the unsharpened 135
}

TEST(ClipGeometry, OverlapAndArea) {
    const Clip clip = bracket(Point(100, 100), Point(100, 200), Point(300, 200));
    struct Case {
        int x, y, margin;
        bool inside;
    };
    const Case cases[] = {
        {200, 150, 0, true},  {100, 100, 0, true},  {300, 100, 0, true},   // corners count
        {304, 150, 5, true},  {306, 150, 5, false}, {200, 95, 5, true},
        {200, 94, 5, false},  {94, 205, 5, false},  {95, 205, 5, true},
    };
    for (const Case& c : cases) EXPECT_EQ(clip.overlap(Point(c.x, c.y), c.margin), c.inside) << c.x << "," << c.y;

    // Another clip 4 samples right of this one's right edge overlaps with
    // margin 5; 6 samples away it does not. Only its tl, bl, br count.
    EXPECT_TRUE(clip.overlap(bracket(Point(304, 120), Point(304, 180), Point(400, 180)), 5));
    EXPECT_FALSE(clip.overlap(bracket(Point(306, 120), Point(306, 180), Point(400, 180)), 5));

    EXPECT_FLOAT_EQ(clip.getArea(), 200 * 100);
    EXPECT_FLOAT_EQ(bracket(Point(20, 0), Point(0, 100), Point(200, 100)).getArea(), 200 * 100);
    EXPECT_FLOAT_EQ(Clip().getArea(), 0);
    EXPECT_FALSE(Clip().tl.set);
    EXPECT_EQ(Clip().blur, 0);
}

TEST(ClipJpeg, EncodesGreyAndRejectsBadSizes) {
    std::vector<unsigned char> ramp(64 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ramp[x + y * 64] = static_cast<unsigned char>(x * 4);
    const std::string text = convertToJpeg(ramp.data(), 64, 32);
    EXPECT_EQ(text.find("data:"), std::string::npos);
    const Grey back = decodeJpeg(text);
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.height, 32);
    for (int x = 0; x < 64; x += 9) EXPECT_NEAR(back.at(x, 16), x * 4, 8);

    EXPECT_EQ(convertToJpeg(ramp.data(), 0, 32), "");
    EXPECT_EQ(convertToJpeg(ramp.data(), 64, -1), "");
    EXPECT_EQ(convertToJpeg(nullptr, 64, 32), "");
    EXPECT_EQ(convertToJpeg(ramp.data(), 70000, 1), "");
}
