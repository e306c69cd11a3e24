// Pictures no camera should give: the reading ends with valid JSON or the
// empty text, never a crash (run under the sanitizers in CI).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "SVIP.h"
#include "SheetGen.h"

namespace {

// Grey bytes stored row by row: pixel (x, y) sits at x + y * width, the order filled writes and
// readImage is given.
struct Picture {
    int width, height;
    std::vector<unsigned char> pixels;
};

Picture filled(int w, int h, std::function<unsigned char(int, int)> f) {
    // Negative sizes are clamped to 0 before the size_t product, so a bad size gives an empty
    // buffer rather than a huge one; for 0 x 0 the loops below do nothing.
    Picture p{w, h, std::vector<unsigned char>(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels[x + static_cast<size_t>(y) * w] = f(x, y);
    return p;
}

// Dark dots on paper, every `step` pixels: thousands of bubble candidates in
// one grid far beyond 100 rows and columns.
Picture dots(int w, int h, int step, int r) {
    return filled(w, h, [=](int x, int y) {
        // dx and dy are the offset from the middle of the pixel's step x step cell: with step 7,
        // step / 2 is 3 and both run from -3 to 3, so r = 2 darkens the 13 offsets within distance
        // 2.
        const int dx = (x % step) - step / 2, dy = (y % step) - step / 2;
        return static_cast<unsigned char>(dx * dx + dy * dy <= r * r ? 30 : 220);
    });
}

// A generated sheet whose grid is a field of 70 x 110 tiny bubbles.
Picture denseSheet() {
    sheetgen::PictureSpec spec;
    spec.width = 1600;
    spec.height = 1200;
    spec.supersample = 2;
    sheetgen::SheetSpec sheet = sheetgen::makeSheet(40, 40, 720, 520);
    sheet.grids.push_back(sheetgen::makeGrid(60, 60, 70, 110, 6, 6, 2));
    sheet.grids.back().ring = 1.0;
    spec.sheets.push_back(sheet);
    sheetgen::Picture pic = sheetgen::render(spec);
    return Picture{pic.width, pic.height, pic.pixels};
}

}  // namespace

TEST(AdversarialPictures, ReadWithoutCrashing) {
    // Fixed seed, so the noise picture is the same on every run; only the noise case draws from
    // it.
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        std::function<Picture()> make;
    };
    const Case cases[] = {
        {"0 x 0", [] { return filled(0, 0, [](int, int) { return 0; }); }},
        {"1 x 1", [] { return filled(1, 1, [](int, int) { return 0; }); }},
        {"2 x 2", [] { return filled(2, 2, [](int x, int) { return x ? 0 : 255; }); }},
        {"1 x 500", [] { return filled(1, 500, [](int, int y) { return y % 2 ? 0 : 255; }); }},
        {"black", [] { return filled(320, 240, [](int, int) { return 0; }); }},
        {"white", [] { return filled(320, 240, [](int, int) { return 255; }); }},
        {"noise", [&] { return filled(640, 480, [&](int, int) { return static_cast<unsigned char>(rng()); }); }},
        {"checkerboard", [] { return filled(640, 480, [](int x, int y) { return ((x / 3 + y / 3) % 2) ? 0 : 255; }); }},
        {"dense dots", [] { return dots(800, 600, 7, 2); }},
        {"wider dots", [] { return dots(800, 600, 16, 5); }},
    };
    for (const Case& c : cases) {
        const Picture p = c.make();
        SVIP svip;
        // Only a non-empty result is checked; an empty text passes the case.
        const std::string text = svip.readImage(p.width, p.height, p.pixels.data(), true, true, false);
        if (!text.empty()) {
            Json::Value v;
            std::istringstream in(text);
            std::string errors;
            EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << c.name << ": " << errors;
            // Searches the raw text, so these substrings fail the case wherever they appear,
            // inside a string value too.
            EXPECT_EQ(text.find("nan"), std::string::npos) << c.name;
            EXPECT_EQ(text.find("inf"), std::string::npos) << c.name;
        }
        // The result is dropped: this reader only has to return.
        svip.readImageV1(p.width, p.height, p.pixels.data(), false);
    }
}

// denseSheet's grid has 110 columns; the test expects readImageV1 to give the empty text for such
// a picture.
TEST(AdversarialPictures, GridBeyondHundredColumnsLeavesTheSheetOut) {
    const Picture p = denseSheet();
    SVIP svip;
    EXPECT_EQ(svip.readImageV1(p.width, p.height, p.pixels.data(), false), "");
}
