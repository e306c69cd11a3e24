// Scaled drawing into RGBX bitmaps.
#include <imageio/BitmapContext.h>

#include <gtest/gtest.h>

#include <vector>

using namespace imageio;

namespace {

struct Canvas {
    int width, height;
    std::vector<uint8_t> pixels;
    std::unique_ptr<BitmapContext> ctx;
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0x55) {
        ctx = BitmapContext::create(pixels.data(), w, h, size_t(w) * 4);
    }
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

ImageView rgbxView(const std::vector<uint8_t>& px, int w, int h) {
    return ImageView{px.data(), w, h, size_t(w) * 4, PixelFormat::RGBX};
}

}  // namespace

TEST(BitmapContext, RefusesInvalidGeometry) {
    uint8_t px[16];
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
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) src[(size_t(y) * w + size_t(x)) * 4 + size_t(c)] = ((x + y) & 1) ? 255 : 0;
    Canvas out(16, 12);
    out.ctx->drawImage({0, 0, 16, 12}, rgbxView(src, w, h));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_NEAR(out.at(x, y)[0], 128, 12) << x << "," << y;
            EXPECT_EQ(out.at(x, y)[3], 0xFF);
        }
}

TEST(BitmapContext, EnlargingKeepsFlatAreasAndOrder) {
    // Left column red, right column blue; enlarged 2x2 -> 40x40 the outer
    // columns keep their colour and the left half stays reddish.
    std::vector<uint8_t> src = {255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0};
    Canvas out(40, 40);
    out.ctx->drawImage({0, 0, 40, 40}, rgbxView(src, 2, 2));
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
            const uint8_t v = src[(y / 2) * 3 + x / 2];
            EXPECT_EQ(out.at(x, y)[0], v);
            EXPECT_EQ(out.at(x, y)[1], v);
            EXPECT_EQ(out.at(x, y)[2], v);
        }
}

TEST(BitmapContext, DrawingIsClippedToTheBitmap) {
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
    out.ctx->drawImage({0, 0, 0, 2}, rgbxView(src, 2, 2));
    out.ctx->drawImage({0, 0, 2, 2}, ImageView{});
    out.ctx->drawImage({0, 0, 2, 2}, rgbxView(src, 0, 2));
    EXPECT_EQ(out.at(0, 0)[0], 0x55);
    out.ctx->clear();
    EXPECT_EQ(out.at(1, 1)[3], 0);
}
