// Decoding files and in-memory pictures, fitting to a box, JPEG encoding.
#include "Fixtures.h"

#include "ImageFileLoader.h"
#include <fb/logging.h>
#include "Mac/ImageFileLoaderMac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <stdexcept>

using fixtures::Bytes;
using fixtures::Rgb;

namespace {

// Decodes bytes through loadImageData; returns the error text or "".
std::string loadData(const Bytes& bytes, int& width, int& height,
                     boost::shared_array<uint8_t>* out = nullptr) {
    // ok starts false, so a call that returns without setting it shows up. The exception text is
    // returned so tests can compare exact messages; other exception types propagate. Callers set
    // width and height before the call and read the picture size from them after it.
    bool ok = false;
    try {
        auto px = ImageFileLoader::get()->loadImageData(bytes.data(), int(bytes.size()), width, height, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(px);
        if (out) *out = px;
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Only the error text matters here; width, height and ok are discarded.
std::string loadPath(const std::string& path) {
    int w = 0, h = 0;
    bool ok = false;
    try {
        ImageFileLoader::get()->loadImage(path, w, h, ok);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

void expectPixel(const uint8_t* rgbx, int width, int x, int y, Rgb want, int tolerance) {
    // Pixels are 4 bytes in rows of width * 4. The fourth byte is not compared.
    const uint8_t* p = rgbx + (size_t(y) * size_t(width) + size_t(x)) * 4;
    EXPECT_NEAR(p[0], want.r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], want.g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], want.b, tolerance) << "at " << x << "," << y;
}

}  // namespace

TEST(ImageFileLoader, GetReturnsOneLoader) {
    // get hands back the same non-null loader on every call.
    EXPECT_NE(ImageFileLoader::get(), nullptr);
    EXPECT_EQ(ImageFileLoader::get(), ImageFileLoader::get());
}

TEST(ImageFileLoader, CameraJpegsAreFittedToTheBox) {
    struct Case {
        // Pictures inside the 640x480 box, like 320x240 and 639x479, keep their size. 1920x1080 is
        // limited by width to 640x360, and 480x640 by height to 360x480.
        int pw, ph, wantW, wantH;
    } cases[] = {
        {1600, 1200, 640, 480}, {2592, 1944, 640, 480}, {1920, 1080, 640, 360}, {480, 640, 360, 480},
        {320, 240, 320, 240},   {600, 500, 640, 533},   {640, 480, 640, 480},   {640, 100, 640, 100},
        {500, 500, 480, 480},   {639, 479, 639, 479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        // The box is reset for each case because loadData writes the result into w and h.
        int w = 640, h = 480;
        boost::shared_array<uint8_t> px;
        ASSERT_EQ(loadData(fixtures::jpeg(fixtures::quadrants(c.pw, c.ph), 90), w, h, &px), "");
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
        // The quadrants survive the scaling: corners keep their colours.
        expectPixel(px.get(), w, 2, 2, {255, 0, 0}, 24);
        expectPixel(px.get(), w, w - 3, 2, {0, 255, 0}, 24);
        expectPixel(px.get(), w, 2, h - 3, {0, 0, 255}, 24);
        expectPixel(px.get(), w, w - 3, h - 3, {255, 255, 255}, 24);
    }
}

TEST(ImageFileLoader, FitArithmeticTruncates) {
    // Fractions are truncated, not rounded: 1.92 becomes 1, where rounding would give 2.
    EXPECT_EQ(fitIntoBox(600, 500, 640, 480).height, 533);  // 533.33
    EXPECT_EQ(fitIntoBox(1000, 3, 640, 480).height, 1);     // 1.92
    EXPECT_EQ(fitIntoBox(10000, 1, 640, 480).height, 0);    // then no bitmap can be made
}

TEST(ImageFileLoader, TooThinAFitIsABitmapFailure) {
    FB::Log::Recorder log;
    int w = 640, h = 480;
    // Fitting 2000x2 to width 640 gives 2 * 640 / 2000 = 0.64 rows, truncated to 0, so no bitmap
    // can be made. The 2560 in the message is 640 * 4 bytes.
    EXPECT_EQ(loadData(fixtures::png(fixtures::quadrants(2000, 2)), w, h), "CGBitmapContextCreate failed.");
    // The recorder must catch exactly this one warning.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "ImageFileLoaderMac",
                             "Could not create bitmap context. 640x0 at 2560 bytes per row. Total 0 bytes."));
}

TEST(ImageFileLoader, EveryFormatDecodesToItsPixels) {
    const auto img = fixtures::quadrants(10, 8);
    const std::vector<Rgb> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::vector<uint8_t> indices(80);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) indices[size_t(y * 10 + x)] = uint8_t((y >= 4) * 2 + (x >= 5));
    struct Case {
        const char* name;
        Bytes bytes;
        // 0 for lossless formats, which are then checked at every pixel.
        int tolerance;
    } cases[] = {
        {"jpeg", fixtures::jpeg(img, 100), 8},
        {"progressive jpeg", fixtures::jpeg(img, 100, true), 8},
        {"png", fixtures::png(img), 0},
        {"gif", fixtures::gif(10, 8, indices, palette), 0},
        {"interlaced gif", fixtures::gif(10, 8, indices, palette, -1, true), 0},
        {"bmp", fixtures::bmp(img), 0},
    };
    const std::string dir = fixtures::tempDir("formats");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name says nothing about the format.
        const std::string path = dir + "/" + std::string(c.name) + ".dat";
        fixtures::writeFile(path, c.bytes);
        int w = 0, h = 0;
        bool ok = false;
        auto px = ImageFileLoader::get()->loadImage(path, w, h, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(w, 10);
        ASSERT_EQ(h, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                // JPEG halves the colour resolution: skip pixels at colour edges.
                const bool edge = std::abs(2 * x - 9) <= 3 || std::abs(2 * y - 7) <= 3;
                if (c.tolerance == 0 || !edge) expectPixel(px.get(), w, x, y, img.at(x, y), c.tolerance);
            }
    }
}

TEST(ImageFileLoader, GreyJpegBecomesEqualChannels) {
    // Grey JPEG fixtures keep only the red channel, so the red quadrant comes out white and the
    // green quadrant black, in all three channels.
    auto img = fixtures::quadrants(16, 16);
    int w = 100, h = 100;
    boost::shared_array<uint8_t> px;
    ASSERT_EQ(loadData(fixtures::jpeg(img, 100, false, true), w, h, &px), "");
    expectPixel(px.get(), w, 1, 1, {255, 255, 255}, 4);    // red's R channel
    expectPixel(px.get(), w, 14, 1, {0, 0, 0}, 4);          // green's R channel
}

TEST(ImageFileLoader, CmykJpegBecomesRgb) {
    struct Case {
        // The expected colours follow (255 - ink) * (255 - k) / 255 per channel. Cyan with k 128
        // gives 255 * 127 / 255 = 127 for green and blue, and 0 for red.
        uint8_t c, m, y, k;
        Rgb want;
    } cases[] = {
        {0, 255, 255, 0, {255, 0, 0}},      // magenta + yellow ink: red
        {0, 0, 0, 0, {255, 255, 255}},      // no ink: white
        {0, 0, 0, 255, {0, 0, 0}},          // full black
        {255, 0, 0, 128, {0, 127, 127}},    // cyan, half black
    };
    for (const Case& c : cases) {
        int w = 64, h = 64;
        boost::shared_array<uint8_t> px;
        ASSERT_EQ(loadData(fixtures::jpegCmyk(16, 16, c.c, c.m, c.y, c.k), w, h, &px), "");
        // The 16x16 picture is flat, so its centre pixel stands for all of them.
        expectPixel(px.get(), w, 8, 8, c.want, 4);
    }
}

TEST(ImageFileLoader, DecodesOnSeveralThreadsAtOnce) {
    // Both inputs are encoded once and shared, unchanged, by all threads.
    const Bytes jpeg = fixtures::jpeg(fixtures::quadrants(320, 240), 90);
    const Bytes gif = fixtures::gif(2, 1, {0, 1}, {{1, 2, 3}, {4, 5, 6}});
    std::vector<std::thread> threads;
    // Failures are counted in an atomic and checked once every thread has joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                int w = 160, h = 120;
                if (!loadData(t % 2 ? jpeg : gif, w, h).empty()) ++failures;
                unsigned length = 0;
                uint8_t px[4 * 4 * 4] = {};
                ImageFileLoader::get()->getJpegDataFrom24bpp(px, 4, 4, length);
                if (length == 0) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ImageFileLoader, TransparencyIsCompositedOntoBlack) {
    auto img = fixtures::quadrants(4, 2);
    // Alpha for each pixel of the 4x2 picture: (1, 0) is fully transparent and (2, 0) half
    // transparent.
    std::vector<uint8_t> alpha = {255, 0, 128, 255, 255, 255, 255, 255};
    int w = 10, h = 10;
    boost::shared_array<uint8_t> px;
    ASSERT_EQ(loadData(fixtures::png(img, &alpha), w, h, &px), "");
    expectPixel(px.get(), w, 0, 0, {255, 0, 0}, 0);
    expectPixel(px.get(), w, 1, 0, {0, 0, 0}, 0);
    // (2, 0) is in the green quadrant, since 2 >= 4 / 2. A value of 255 at alpha 128 over black
    // gives 128.
    expectPixel(px.get(), w, 2, 0, {0, 128, 0}, 1);

    const std::vector<Rgb> palette = {{255, 255, 255}, {9, 9, 9}};
    w = h = 10;
    // Index 1 is transparent, so its pixel comes out black despite its palette colour of 9, 9, 9.
    ASSERT_EQ(loadData(fixtures::gif(2, 1, {0, 1}, palette, 1), w, h, &px), "");
    expectPixel(px.get(), w, 0, 0, {255, 255, 255}, 0);
    expectPixel(px.get(), w, 1, 0, {0, 0, 0}, 0);
    // Byte 7 is the X byte of pixel (1, 0).
    EXPECT_EQ(px[7], 0xFF);  // a transparent pixel's ignored byte too
}

TEST(ImageFileLoader, GifIsItsFirstFrameAlone) {
    // A vast logical screen around a small frame costs no vast canvas.
    const std::vector<Rgb> palette = {{200, 10, 10}, {10, 200, 10}};
    Bytes b = fixtures::gif(2, 1, {0, 1}, palette);
    // Bytes 6 to 9 are the little-endian screen width and height. Bytes 20 and 22 are the low
    // bytes of the frame's left and top, after 6 header bytes, 7 screen bytes, 6 colour-table
    // bytes and the separator at 19.
    b[6] = 0x60, b[7] = 0xEA, b[8] = 0x40, b[9] = 0x06;  // screen 60000 x 1600
    b[20] = 5, b[22] = 7;                                // frame at (5, 7)
    int w = 100, h = 100;
    boost::shared_array<uint8_t> px;
    ASSERT_EQ(loadData(b, w, h, &px), "");
    // The result takes the frame's own size, not the screen's.
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    expectPixel(px.get(), w, 0, 0, palette[0], 0);
    expectPixel(px.get(), w, 1, 0, palette[1], 0);
}

TEST(ImageFileLoader, PathErrors) {
    const std::string dir = fixtures::tempDir("paths");
    // empty.jpg has no bytes and text.png holds plain text, so both files exist but neither is a
    // picture.
    fixtures::writeFile(dir + "/empty.jpg", {});
    fixtures::writeFile(dir + "/text.png", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(loadPath(""), "CFURLCreateFromFileSystemRepresentation failed.");
    EXPECT_EQ(loadPath(dir + "/missing.jpg"), "CGImageSourceCreateWithURL failed.");
    // A folder path fails the same way as a missing file.
    EXPECT_EQ(loadPath(dir), "CGImageSourceCreateWithURL failed.");
    EXPECT_EQ(loadPath(dir + "/empty.jpg"), "CGImageSourceCreate failed.");
    EXPECT_EQ(loadPath(dir + "/text.png"), "CGImageSourceCreate failed.");
}

TEST(ImageFileLoader, DamagedDataIsADecodeFailure) {
    const auto img = fixtures::cameraLike(64, 48);
    std::vector<uint8_t> indices(64 * 48, 1);
    // Returns the offset of the sample precision byte, 4 past the start-of-frame marker (past its
    // 2-byte length), or 0 when no such marker is found.
    auto precisionByte = [](const Bytes& jpeg) {  // in the frame header
        for (size_t i = 2; i + 4 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i + 4;
        return size_t(0);
    };
    // tail: how many bytes from the end the picture data ends (a PNG missing
    // only its closing chunk still holds the whole picture). headerByte and
    // badValue: a header field and a value it must not have.
    struct Case {
        std::string name;
        Bytes bytes;
        size_t tail;
        size_t headerByte;
        uint8_t badValue;
    };
    const Bytes jpeg = fixtures::jpeg(img), progressive = fixtures::jpeg(img, 90, true);
    // PNG's closing chunk takes 12 bytes: length, type and CRC, 4 bytes each. Byte 24 follows the
    // 8-byte signature, the 8 bytes of IHDR length and type, and the 8 of width and height. The
    // GIF's byte 19 follows 6 header, 7 screen and 6 colour-table bytes.
    const Case good[] = {
        {"jpeg", jpeg, 0, precisionByte(jpeg), 7},
        {"progressive jpeg", progressive, 0, precisionByte(progressive), 7},
        {"png", fixtures::png(img), 12, 24, 7},  // bit depth
        {"gif", fixtures::gif(64, 48, indices, {{0, 0, 0}, {200, 10, 10}}), 0, 19, 0x01},  // image separator
        {"bmp", fixtures::bmp(img), 0, 28, 7},  // bits a pixel
    };
    for (const auto& [name, bytes, tail, headerByte, badValue] : good) {
        SCOPED_TRACE(name);
        int w = 640, h = 480;
        // Each intact file must decode first, so the failures below come from the damage alone.
        ASSERT_EQ(loadData(bytes, w, h), "");
        // Cut short at several points, from inside the header to just
        // before the end of the picture data.
        for (size_t keep : {size_t(1), size_t(3), size_t(10), size_t(30), bytes.size() / 2, bytes.size() - tail - 3}) {
            SCOPED_TRACE(keep);
            // The last cut, bytes.size() - tail - 3, leaves the picture data 3 bytes short of its
            // end.
            Bytes cut(bytes.begin(), bytes.begin() + long(keep));
            w = 640, h = 480;
            EXPECT_EQ(loadData(cut, w, h), "CGImageSourceCreate failed.");
        }
        Bytes wrongMagic = bytes;
        // Flips one bit of the first byte, which is part of every format's signature.
        wrongMagic[0] ^= 0x20;
        w = 640, h = 480;
        EXPECT_EQ(loadData(wrongMagic, w, h), "CGImageSourceCreate failed.");
        // Guards against precisionByte having found no frame marker.
        ASSERT_GT(headerByte, 0u);
        Bytes badHeader = bytes;
        badHeader[headerByte] = badValue;
        w = 640, h = 480;
        EXPECT_EQ(loadData(badHeader, w, h), "CGImageSourceCreate failed.");
    }
}

TEST(ImageFileLoader, JpegLackingOnlyItsClosingMarkerDecodes) {
    // Some cameras end the data without the end-of-image marker; the picture
    // is complete, while one more byte cut makes it a failure.
    const auto img = fixtures::quadrants(64, 48);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        Bytes bytes = fixtures::jpeg(img, 90, progressive);
        // The baseline and progressive fixtures both end with the end-of-image marker FF D9, which
        // is dropped next.
        ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
        ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
        bytes.resize(bytes.size() - 2);
        int w = 640, h = 480;
        boost::shared_array<uint8_t> px;
        ASSERT_EQ(loadData(bytes, w, h, &px), "");
        EXPECT_EQ(w, 64);
        expectPixel(px.get(), w, w - 3, h - 3, {255, 255, 255}, 8);
        // With one byte of coded data gone as well, decoding must fail.
        bytes.pop_back();
        EXPECT_EQ(loadData(bytes, w, h), "CGImageSourceCreate failed.");
    }
    // A progressive picture cut off before its last scan has no marker to
    // miss either, yet the detail of that scan is gone.
    Bytes progressive = fixtures::jpeg(img, 90, true);
    size_t lastScan = 0;
    // Keeps the offset of the last start-of-scan marker, FF DA.
    for (size_t i = 2; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
    ASSERT_GT(lastScan, 0u);
    // Cutting at that marker drops the final scan and everything after it.
    progressive.resize(lastScan);
    int w = 640, h = 480;
    EXPECT_EQ(loadData(progressive, w, h), "CGImageSourceCreate failed.");
}

TEST(ImageFileLoader, HeadersClaimingHugePicturesAreDecodeFailures) {
    // Over the pixel limit (refused before allocating), or under it while
    // the pixel data is that of an 8 x 8 picture (a decoder must not hand
    // back a picture filled with grey or zeros).
    const auto img = fixtures::quadrants(8, 8);
    auto jpegOf = [&](uint16_t w, uint16_t h) {
        // patchJpegSize rewrites only the frame size and leaves the 8x8 scan data in place.
        Bytes b = fixtures::jpeg(img);
        fixtures::patchJpegSize(b, w, h);
        return b;
    };
    auto pngOf = [&](uint32_t w, uint32_t h) {
        Bytes b = fixtures::png(img);
        fixtures::patchPngSize(b, w, h);
        return b;
    };
    auto gifOf = [&](uint16_t w, uint16_t h) {
        Bytes b = fixtures::gif(8, 8, std::vector<uint8_t>(64, 0), {{1, 2, 3}, {4, 5, 6}});
        // Header 6, screen 7, colour table 6, then ',' left top width height.
        b[24] = uint8_t(w), b[25] = uint8_t(w >> 8), b[26] = uint8_t(h), b[27] = uint8_t(h >> 8);
        return b;
    };
    auto bmpOf = [&](uint32_t w) {
        Bytes b = fixtures::bmp(img);
        // Bytes 18 to 21 are the BMP width; the height stays 8.
        for (int i = 0; i < 4; ++i) b[18 + size_t(i)] = uint8_t(w >> (8 * i));
        return b;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"jpeg over", jpegOf(65000, 65000)},  {"jpeg under", jpegOf(9000, 9000)},
        {"png over", pngOf(200000, 200000)},  {"png under", pngOf(9000, 9000)},
        {"gif over", gifOf(65535, 65535)},    {"gif under", gifOf(9000, 9000)},
        {"bmp over", bmpOf(16000000)},        {"bmp under", bmpOf(9000)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        int w = 20000, h = 20000;
        EXPECT_EQ(loadData(bytes, w, h), "CGImageSourceCreate failed.");
    }
}

TEST(ImageFileLoader, NoBytesIsASourceFailure) {
    int w = 640, h = 480;
    bool ok = true;
    const uint8_t one = 0xFF;
    // A null pointer, a zero length and a negative length each throw rather than return an error
    // flag.
    EXPECT_THROW(ImageFileLoader::get()->loadImageData(nullptr, 10, w, h, ok), std::runtime_error);
    EXPECT_THROW(ImageFileLoader::get()->loadImageData(&one, 0, w, h, ok), std::runtime_error);
    EXPECT_THROW(ImageFileLoader::get()->loadImageData(&one, -5, w, h, ok), std::runtime_error);
    // An empty vector reaches the loader with size 0, and the expected message differs from the
    // one for the non-empty failures above.
    EXPECT_EQ(loadData(Bytes{}, w, h), "CGImageSourceCreateWithURL failed.");
}

TEST(ImageFileLoader, JpegEncodingRoundTrips) {
    const auto img = fixtures::quadrants(80, 60);
    // The encoder is fed four bytes per pixel, with the X byte set by toRgbx.
    auto rgbx = fixtures::toRgbx(img);
    unsigned length = 0;
    auto jpeg = ImageFileLoader::get()->getJpegDataFrom24bpp(rgbx.data(), 80, 60, length);
    // More than 100 bytes rules out an empty or header-only result.
    ASSERT_GT(length, 100u);
    // Baseline: SOF0 marker present, no progressive SOF2.
    Bytes bytes(jpeg.get(), jpeg.get() + length);
    EXPECT_EQ(bytes[0], 0xFF);
    // Bytes 0 and 1 must be the start-of-image marker.
    EXPECT_EQ(bytes[1], 0xD8);
    bool sof0 = false, sof2 = false;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        sof0 |= bytes[i] == 0xFF && bytes[i + 1] == 0xC0;
        sof2 |= bytes[i] == 0xFF && bytes[i + 1] == 0xC2;
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(sof2);
    int w = 640, h = 480;
    boost::shared_array<uint8_t> px;
    ASSERT_EQ(loadData(bytes, w, h, &px), "");
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    expectPixel(px.get(), w, 10, 10, {255, 0, 0}, 30);
    expectPixel(px.get(), w, 70, 50, {255, 255, 255}, 30);

    // Quality 0.45 is well below the maximum: a noisy picture gets smaller.
    auto noisy = fixtures::toRgbx(fixtures::cameraLike(320, 240));
    auto fine = fixtures::jpeg(fixtures::cameraLike(320, 240), 95);
    // The same noisy picture at fixture quality 95 sets the upper bound.
    ImageFileLoader::get()->getJpegDataFrom24bpp(noisy.data(), 320, 240, length);
    EXPECT_LT(length, fine.size());

    // The quantisation tables are exactly those of quality 45.
    auto tables = [](const Bytes& jpeg) {
        Bytes out;
        // Walks the marker segments from byte 2, each a 2-byte marker followed by a big-endian
        // length that counts itself. The walk stops at the first start of scan or at bytes that
        // are not a marker.
        for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;) {
            const size_t segment = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
            // Collects each quantisation table segment, FF DB, whole.
            if (jpeg[i + 1] == 0xDB) out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + segment));
            i += 2 + segment;
        }
        return out;
    };
    ASSERT_FALSE(tables(bytes).empty());
    // Matching quality 45 while differing from 44 and 46 pins the quality exactly, since
    // neighbouring qualities give different tables.
    EXPECT_EQ(tables(bytes), tables(fixtures::jpeg(img, 45)));
    EXPECT_NE(tables(bytes), tables(fixtures::jpeg(img, 44)));
    EXPECT_NE(tables(bytes), tables(fixtures::jpeg(img, 46)));
}

TEST(ImageFileLoader, NothingToEncodeGivesAnEmptyResult) {
    uint8_t px[4] = {};
    // Null pixels, a zero size, a zero height and a negative width.
    for (auto [pixels, w, h] : {std::tuple<uint8_t*, int, int>{nullptr, 4, 4}, {px, 0, 0}, {px, 1, 0}, {px, -1, 1}}) {
        // length starts at 99, so the test sees it reset.
        unsigned length = 99;
        auto out = ImageFileLoader::get()->getJpegDataFrom24bpp(pixels, w, h, length);
        EXPECT_EQ(length, 0u);
        EXPECT_FALSE(out);
    }
    // A width of 70000 exceeds 65535, the largest frame dimension JPEG can store.
    std::vector<uint8_t> wide(size_t(70000) * 4);
    unsigned length = 99;
    EXPECT_FALSE(ImageFileLoader::get()->getJpegDataFrom24bpp(wide.data(), 70000, 1, length));
    EXPECT_EQ(length, 0u);
}

TEST(ImageFileLoader, BmpLayoutsDecode) {
    // 3 x 2: red, green, blue over white, black, red. Written by hand: the
    // row arithmetic of each layout (depth, palette, row order, padding) is
    // what the size check before decoding must get right.
    const Rgb want[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}}};
    const std::vector<Rgb> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    const int index[2][3] = {{0, 1, 2}, {3, 4, 0}};
    struct Layout {
        const char* name;
        int bpp;
        bool topDown;
        uint32_t compression;
    } layouts[] = {
        {"24-bit bottom-up", 24, false, 0}, {"24-bit top-down", 24, true, 0},
        {"8-bit palette", 8, false, 0},     {"4-bit palette", 4, false, 0},
        {"32-bit bit fields", 32, false, 3},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const bool paletted = l.bpp <= 8;
        // Bit-field files put three 4-byte masks after the 40-byte header.
        const uint32_t headerSize = l.compression == 3 ? 40 + 12 : 40;
        // The pixel data follows the file header (14 bytes), the info header and, for palettes, 4
        // bytes per colour.
        const uint32_t offset = 14 + headerSize + (paletted ? uint32_t(palette.size()) * 4 : 0);
        // Rows pad to 4 bytes: 3 pixels take 12 bytes at 24 or 32 bits, and 4 bytes at 8 or 4
        // bits.
        const uint32_t rowBytes = (3 * uint32_t(l.bpp) + 31) / 32 * 4;
        Bytes b(offset + rowBytes * 2, 0);
        auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        put(2, uint32_t(b.size()), 4);
        put(10, offset, 4);
        put(14, 40, 4);  // the masks follow a plain header
        put(18, 3, 4);
        // A negative height marks top-down row order.
        put(22, l.topDown ? uint32_t(-2) : 2u, 4);
        put(26, 1, 2);
        put(28, uint32_t(l.bpp), 2);
        put(30, l.compression, 4);
        // The number of palette colours, 5, goes at byte 46.
        if (paletted) put(46, uint32_t(palette.size()), 4);
        // Red, green and blue masks for 32-bit pixels, which are stored blue, green, red, unused.
        if (l.compression == 3) put(54, 0x00FF0000, 4), put(58, 0x0000FF00, 4), put(62, 0x000000FF, 4);
        for (size_t i = 0; paletted && i < palette.size(); ++i)
            put(54 + i * 4, uint32_t(palette[i].b) | uint32_t(palette[i].g) << 8 | uint32_t(palette[i].r) << 16, 4);
        for (int y = 0; y < 2; ++y) {
            // Bottom-up files store image row 1 first.
            uint8_t* row = b.data() + offset + size_t(l.topDown ? y : 1 - y) * rowBytes;
            for (int x = 0; x < 3; ++x) {
                const Rgb c = want[y][x];
                // In 4-bit rows the even pixel takes the high nibble, so row 0 becomes the bytes
                // 0x01 and 0x20.
                if (l.bpp == 8) row[x] = uint8_t(index[y][x]);
                else if (l.bpp == 4) row[x / 2] |= uint8_t(index[y][x] << (x % 2 ? 0 : 4));
                else {
                    // 24-bit and 32-bit pixels both store blue, green and red first; the fourth
                    // byte of a 32-bit pixel stays 0.
                    uint8_t* p = row + x * (l.bpp / 8);
                    p[0] = c.b, p[1] = c.g, p[2] = c.r;
                }
            }
        }
        int w = 10, h = 10;
        boost::shared_array<uint8_t> px;
        ASSERT_EQ(loadData(b, w, h, &px), "");
        ASSERT_EQ(w, 3);
        ASSERT_EQ(h, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) expectPixel(px.get(), w, x, y, want[y][x], 0);
        // With the last row gone, the data is shorter than the header's size requires.
        b.resize(b.size() - rowBytes);  // the last row gone
        EXPECT_EQ(loadData(b, w, h), "CGImageSourceCreate failed.");
    }
}
