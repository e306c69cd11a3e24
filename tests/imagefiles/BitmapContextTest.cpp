// Scaled drawing into RGBX bitmaps.
#include <imageio/BitmapContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace imageio;

namespace {

// A destination bitmap whose every byte starts as 0x55, so a test can tell pixels the context
// never wrote from drawn ones. The context gets the vector's buffer with a stride of width * 4,
// and Canvas never resizes the vector after that.
struct Canvas {
    int width, height;
    std::vector<uint8_t> pixels;
    std::unique_ptr<BitmapContext> ctx;
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0x55) {
        ctx = BitmapContext::create(pixels.data(), w, h, size_t(w) * 4);
    }
    // Returns the four bytes of pixel (x, y) in the packed rows. For example, (1, 2) in a 4-wide
    // canvas starts at byte (2 * 4 + 1) * 4 = 36.
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Views a tightly packed RGBX buffer, so each row is exactly w * 4 bytes with no padding.
ImageView rgbxView(const std::vector<uint8_t>& px, int w, int h) {
    return ImageView{px.data(), w, h, size_t(w) * 4, PixelFormat::RGBX};
}

}  // namespace

TEST(BitmapContext, RefusesInvalidGeometry) {
    uint8_t px[16];
    // Each refused call breaks one requirement: a null buffer, a zero width, a negative height, or
    // a stride below width * 4 (7 against 2 * 4 = 8). The last call, with a stride of exactly 8,
    // is the one accepted.
    EXPECT_EQ(BitmapContext::create(nullptr, 2, 2, 8), nullptr);
    EXPECT_EQ(BitmapContext::create(px, 0, 2, 8), nullptr);
    EXPECT_EQ(BitmapContext::create(px, 2, -1, 8), nullptr);
    EXPECT_EQ(BitmapContext::create(px, 2, 2, 7), nullptr);  // stride shorter than a row
    EXPECT_NE(BitmapContext::create(px, 2, 2, 8), nullptr);
}

TEST(BitmapContext, ShrinkingAveragesInsteadOfPickingOnePixel) {
    // A one-pixel black/white checkerboard shrunk 4x must come out mid grey
    // everywhere; nearest neighbour would give pure black or white.
    const int w = 64, h = 48;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    // Pixels alternate with the parity of x + y, so every 4x4 block that a destination pixel
    // covers holds eight 255s and eight 0s and averages 127.5. The source X bytes stay 0 from the
    // vector's zero fill.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) src[(size_t(y) * w + size_t(x)) * 4 + size_t(c)] = ((x + y) & 1) ? 255 : 0;
    Canvas out(16, 12);
    out.ctx->drawImage({0, 0, 16, 12}, rgbxView(src, w, h));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_NEAR(out.at(x, y)[0], 128, 12) << x << "," << y;
            // The destination X byte must be 0xFF even though every source X byte is 0.
            EXPECT_EQ(out.at(x, y)[3], 0xFF);
        }
}

TEST(BitmapContext, EnlargingKeepsFlatAreasAndOrder) {
    // Left column red, right column blue; enlarged 2x2 -> 40x40 the outer
    // columns keep their colour and the left half stays reddish.
    std::vector<uint8_t> src = {255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0};
    Canvas out(40, 40);
    out.ctx->drawImage({0, 0, 40, 40}, rgbxView(src, 2, 2));
    // At x = 0 the destination centre maps to source x 0.025, since the scale is 2 / 40. The tent
    // then reaches only the red pixel, whose centre is 0.475 away, so the value is exactly 255.
    EXPECT_EQ(out.at(0, 20)[0], 255);
    EXPECT_EQ(out.at(39, 20)[2], 255);
    EXPECT_GT(out.at(15, 5)[0], out.at(15, 5)[2]);
    EXPECT_LT(out.at(25, 5)[0], out.at(25, 5)[2]);
}

TEST(BitmapContext, NearestNeighbourStretchesGreyWithoutMixing) {
    // Grey 3x2 source into 6x4: each source pixel becomes a 2x2 block.
    const uint8_t src[] = {10, 20, 30, 40, 50, 60};
    Canvas out(6, 4);
    out.ctx->setInterpolation(Interpolation::None);
    out.ctx->drawImage({0, 0, 6, 4}, ImageView{src, 3, 2, 3, PixelFormat::Grey8});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // Integer halving maps each destination pixel to its source pixel. For example, (5, 3)
            // reads src[1 * 3 + 2], which is 60.
            const uint8_t v = src[(y / 2) * 3 + x / 2];
            EXPECT_EQ(out.at(x, y)[0], v);
            EXPECT_EQ(out.at(x, y)[1], v);
            EXPECT_EQ(out.at(x, y)[2], v);
        }
}

TEST(BitmapContext, DrawingIsClippedToTheBitmap) {
    // Every source byte is 200, so any filter over any taps yields 200, and the test checks only
    // which pixels were written.
    std::vector<uint8_t> src(4 * 4 * 4, 200);
    for (Interpolation q : {Interpolation::None, Interpolation::High}) {
        Canvas out(4, 4);
        out.ctx->setInterpolation(q);
        // Rects reaching past every edge, and one wholly outside.
        out.ctx->drawImage({-3, -3, 5, 5}, rgbxView(src, 4, 4));
        out.ctx->drawImage({2, 2, 100, 100}, rgbxView(src, 4, 4));
        out.ctx->drawImage({10, 10, 4, 4}, rgbxView(src, 4, 4));
        EXPECT_EQ(out.at(0, 0)[0], 200);
        EXPECT_EQ(out.at(1, 1)[0], 200);
        EXPECT_EQ(out.at(3, 0)[0], 0x55);  // untouched
        EXPECT_EQ(out.at(3, 3)[0], 200);
    }
}

TEST(BitmapContext, EmptyImagesAndRectsDrawNothing) {
    std::vector<uint8_t> src(16, 200);
    Canvas out(2, 2);
    // A rect of width 0, then a default-constructed view, then a view of width 0: none of them may
    // write a byte.
    out.ctx->drawImage({0, 0, 0, 2}, rgbxView(src, 2, 2));
    out.ctx->drawImage({0, 0, 2, 2}, ImageView{});
    out.ctx->drawImage({0, 0, 2, 2}, rgbxView(src, 0, 2));
    EXPECT_EQ(out.at(0, 0)[0], 0x55);
    // After clear, only the X byte is checked, and it must be 0.
    out.ctx->clear();
    EXPECT_EQ(out.at(1, 1)[3], 0);
}

namespace {

// The tent filter straight from its definition, in doubles: a slow
// reference for the fixed-point, two-taps-at-a-time drawing.
double tentSample(const std::vector<uint8_t>& src, int sw, int sh, int bpp, int c, double cx, double cy,
                  double scaleX, double scaleY) {
    // When shrinking, the support widens to scale source pixels. When enlarging, it stays at one
    // pixel, which makes enlarging plain bilinear interpolation.
    const double suppX = std::max(1.0, scaleX), suppY = std::max(1.0, scaleY);
    double sum = 0, weight = 0;
    for (int sy = 0; sy < sh; ++sy) {
        // The weight falls linearly from 1 at the sample centre to 0 at the edge of the support,
        // measured to the source pixel centre sy + 0.5.
        const double wy = std::max(0.0, 1.0 - std::fabs(sy + 0.5 - cy) / suppY);
        // A zero row weight skips the whole row.
        for (int sx = 0; sx < sw && wy > 0; ++sx) {
            const double w = wy * std::max(0.0, 1.0 - std::fabs(sx + 0.5 - cx) / suppX);
            // Grey8 sources have one byte per pixel, and that byte is read for every channel c.
            sum += w * src[(size_t(sy) * size_t(sw) + size_t(sx)) * size_t(bpp) + size_t(bpp == 4 ? c : 0)];
            weight += w;
        }
    }
    // For any centre inside the image, the nearest source centre is at most half a pixel away and
    // so within the support, which keeps weight positive.
    return sum / weight;
}

}  // namespace

TEST(BitmapContext, ResamplingMatchesThePlainTentFilter) {
    // Sizes chosen for odd tap counts, rows whose bytes are no multiple of
    // 16, single-pixel axes, strong shrinking and enlarging (which filter
    // the two axes in opposite orders), and rects clipped on every side.
    struct Case {
        int sw, sh;
        PixelFormat format;
        Rect rect;
        int bw, bh;
    } cases[] = {
        {80, 60, PixelFormat::RGBX, {0, 0, 64, 48}, 64, 48},
        {81, 61, PixelFormat::RGBX, {0, 0, 37, 23}, 37, 23},
        {3, 3, PixelFormat::RGBX, {0, 0, 2, 2}, 2, 2},
        {1, 9, PixelFormat::RGBX, {0, 0, 5, 4}, 5, 4},
        {200, 7, PixelFormat::RGBX, {0, 0, 9, 3}, 9, 3},
        {7, 5, PixelFormat::RGBX, {0, 0, 23, 19}, 23, 19},
        {50, 40, PixelFormat::RGBX, {-7, -5, 33, 27}, 20, 18},
        {50, 40, PixelFormat::Grey8, {3, 2, 33, 27}, 30, 25},
        {9, 6, PixelFormat::Grey8, {-4, -3, 30, 20}, 24, 16},
        {90, 5, PixelFormat::RGBX, {0, 0, 30, 17}, 30, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.rect.width << "x"
                                        << c.rect.height << " at " << c.rect.x << "," << c.rect.y);
        const int bpp = c.format == PixelFormat::RGBX ? 4 : 1;
        std::vector<uint8_t> src(size_t(c.sw) * size_t(c.sh) * size_t(bpp));
        // A fixed byte pattern that changes from byte to byte, so a wrong tap, channel or row
        // offset shows up as a wrong value.
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 37 + (i / 7) * 101) % 251);
        Canvas out(c.bw, c.bh);
        out.ctx->drawImage(c.rect, ImageView{src.data(), c.sw, c.sh, size_t(c.sw) * size_t(bpp), c.format});
        // Source pixels per destination pixel. For 80x60 into 64x48 both are 1.25; for 7x5 into
        // 23x19 both are below 1.
        const double scaleX = double(c.sw) / c.rect.width, scaleY = double(c.sh) / c.rect.height;
        for (int y = 0; y < c.bh; ++y)
            for (int x = 0; x < c.bw; ++x) {
                // The rect may start off the bitmap: with a rect x of -7, destination column 0 is
                // rect column 7.
                const int dx = x - c.rect.x, dy = y - c.rect.y;
                if (dx < 0 || dy < 0 || dx >= c.rect.width || dy >= c.rect.height) {
                    ASSERT_EQ(out.at(x, y)[0], 0x55) << x << "," << y;
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    // The destination pixel centre mapped into source coordinates. For 3x3 into
                    // 2x2 (scale 1.5), column 0 samples at 0.75.
                    const double want = tentSample(src, c.sw, c.sh, bpp, ch, (dx + 0.5) * scaleX,
                                                   (dy + 0.5) * scaleY, scaleX, scaleY);
                    // A tolerance of 1.5 allows for the fixed-point rounding of the drawing
                    // against the double-precision reference.
                    ASSERT_NEAR(out.at(x, y)[ch], want, 1.5) << x << "," << y << " channel " << ch;
                }
                ASSERT_EQ(out.at(x, y)[3], 0xFF);
            }
    }
}
