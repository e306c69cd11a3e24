// The finder over pictures that are no sheets at all: it must come back
// with sane lists, never crash or read out of bounds (run under the
// sanitizers), and stay within the test's time limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

// A picture is a name, a size and a function giving the grey value at (x, y); draw samples it once
// per pixel.
struct Picture {
    const char* name;
    int width, height;
    std::function<int(int, int)> value;
};

// The function's result is cast to unsigned char; every picture here keeps its values within
// 0..255.
std::unique_ptr<Image> draw(const Picture& p) {
    std::unique_ptr<Image> img(new Image(p.width, p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) img->at(x, y) = static_cast<unsigned char>(p.value(x, y));
    return img;
}

int noise(int x, int y) {
    // A fixed hash: the same noise on every run.
    unsigned int h = static_cast<unsigned int>(x) * 73856093u ^ static_cast<unsigned int>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    // The final mask keeps the result in 0..255.
    return static_cast<int>((h ^ (h >> 15)) & 255);
}

// Degenerate sizes, from 0 x 0 up to 3 x 3, and single rows and columns sit alongside the
// full-size patterns.
const Picture kPictures[] = {
    {"noise", 800, 600, noise},
    {"black", 800, 600, [](int, int) { return 0; }},
    {"white", 800, 600, [](int, int) { return 255; }},
    {"vertical stripes", 800, 600, [](int x, int) { return (x / 3) % 2 ? 255 : 0; }},
    {"horizontal stripes", 800, 600, [](int, int y) { return (y / 2) % 2 ? 255 : 0; }},
    {"fine checkerboard", 800, 600, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
    {"checkerboard of 8", 800, 600, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 255 : 0; }},
    {"one huge blob", 800, 600, [](int x, int y) { return (x - 400) * (x - 400) + (y - 300) * (y - 300) < 280 * 280 ? 255 : 0; }},
    {"a cone", 800, 600, [](int x, int y) { return std::max(0, 255 - std::abs(x - 400) - std::abs(y - 300)); }},
    {"100,000 tiny dots", 1000, 800, [](int x, int y) { return x % 3 == 1 && y % 3 == 1 && (x + y) % 4 ? 255 : 0; }},
    {"ramps", 800, 600, [](int x, int y) { return (x * 7 + y * 3) % 256; }},
    {"0 x 0", 0, 0, [](int, int) { return 255; }},
    {"1 x 1", 1, 1, [](int, int) { return 255; }},
    {"2 x 2", 2, 2, [](int, int) { return 255; }},
    {"3 x 3", 3, 3, [](int, int) { return 255; }},
    {"one row", 1000, 1, noise},
    {"one column", 1, 1000, noise},
    {"thin strip", 1000, 3, [](int x, int) { return x % 5 ? 255 : 0; }},
};

// nextLabel must stay below LABEL_BUDGET. Every rect corner's x must lie inside the width, though
// y is not checked. Every bar code needs digits, and every clip a set bl corner.
void expectSane(const FeatureFinder& f, const std::string& what) {
    EXPECT_LE(f.nextLabel, FeatureFinder::LABEL_BUDGET - 1) << what;
    for (const Rect& r : f.rects) {
        for (const Point* p : {&r.tl, &r.tr, &r.bl, &r.br}) {
            EXPECT_GE(p->x, 0) << what;
            EXPECT_LT(p->x, f.width) << what;
        }
    }
    for (const BarCode& b : f.barCodes) EXPECT_FALSE(b.digits.empty()) << what;
    for (const Clip& c : f.clips) EXPECT_TRUE(c.bl.set) << what;
}

}  // namespace

// Each picture as the "hdome" image itself, in both searches.
TEST(FinderAdversarial, AsFeatureImage) {
    for (const Picture& p : kPictures) {
        std::unique_ptr<Image> img = draw(p);
        // The full search is built with 1 and the quick one with 4. findRectsOnly must leave the
        // bubble list empty.
        FeatureFinder full(img.get(), 1);
        full.findAll();
        expectSane(full, p.name);
        // Wrapping each returned image in a temporary unique_ptr runs the call and frees the image
        // straight away.
        std::unique_ptr<Image>(full.getBubbleImage());
        std::unique_ptr<Image>(full.getRectImage());
        FeatureFinder quick(img.get(), 4);
        quick.findRectsOnly();
        expectSane(quick, p.name);
        EXPECT_TRUE(quick.bubbles.empty()) << p.name;
    }
    // The trivial pictures hold nothing.
    for (const char* name : {"black", "0 x 0", "1 x 1", "2 x 2"}) {
        for (const Picture& p : kPictures) {
            if (std::string(p.name) != name) continue;
            std::unique_ptr<Image> img = draw(p);
            FeatureFinder f(img.get(), 1);
            f.findAll();
            // For these pictures nextLabel must still be 1 after the full search.
            EXPECT_EQ(f.nextLabel, 1) << name;
        }
    }
}

// Each picture as a camera frame through the preprocessing (pictures too
// small for it are left out, as the reader refuses them first).
TEST(FinderAdversarial, AsCameraFrame) {
    for (const Picture& p : kPictures) {
        if (p.width < 8 || p.height < 8) continue;
        std::unique_ptr<Image> img = draw(p);
        // The picture's buffer is handed over as a camera frame; process() runs before the hdome
        // image is fetched for the finder.
        ImageSet set(p.width, p.height, img->data, 1);
        set.process();
        FeatureFinder f(set.get("hdome"), 1);
        f.findAll();
        expectSane(f, p.name);
    }
}

TEST(FinderAdversarial, RandomNoiseSeeds) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> level(0, 255);
        Image img(320, 240);
        // About 55 of every 256 draws exceed 200 and then take a second random level; the rest
        // stay black, giving sparse bright specks.
        for (int i = 0; i < img.size; ++i) img.data[i] = static_cast<unsigned char>(level(rng) > 200 ? level(rng) : 0);
        FeatureFinder f(&img, 1);
        f.findAll();
        expectSane(f, "seed " + std::to_string(seed));
    }
}
