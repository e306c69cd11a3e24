// The finder end to end on generated sheet pictures: rectangles, clips,
// bubbles and bar codes found where the generator drew them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <json/json.h>

#include "BarCode.h"
#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIP.h"
#include "SVIPImage.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

// The finder is built on the hdome image fetched from the set, so the set is kept alive in the
// same struct for as long as the finder is used.
struct Found {
    std::unique_ptr<ImageSet> set;
    std::unique_ptr<FeatureFinder> finder;
};

Found findAll(const sheetgen::Picture& pic) {
    Found f;
    // Factor 1 here; QuickSearchOnReducedInput passes 4 for an input reduced by 4. process() runs
    // before the hdome image is fetched.
    f.set.reset(new ImageSet(pic.width, pic.height, pic.pixels.data(), 1));
    f.set->process();
    f.finder.reset(new FeatureFinder(f.set->get("hdome"), 1));
    f.finder->findAll();
    return f;
}

std::string digitsOf(const BarCode& code) {
    // Digits as text, '0' + d each, to compare with the truth strings.
    std::string s;
    for (int d : code.digits) s += static_cast<char>('0' + d);
    return s;
}

double dist(const Point& p, const sheetgen::Vec2& v, double scale = 1) {
    // Truth coordinates are divided by scale first, so points found in a picture reduced by 4
    // compare with truth drawn at full size.
    return std::hypot(p.x - v.x / scale, p.y - v.y / scale);
}

// The finder takes a corner as the outline's outermost sample, the truth
// is the middle of the line: a pixel or two apart, a little more once
// rotated and blurred.
const double kCornerTolerance = 4;

void expectRectMatches(const Rect& r, const sheetgen::TruthSheet& s, const std::string& what, double scale = 1,
                       double tolerance = kCornerTolerance) {
    // Each corner is checked on its own against the matching truth corner, the tolerance in pixels
    // of the analysed picture.
    EXPECT_LE(dist(r.tl, s.tl, scale), tolerance) << what << " tl " << r.tl.x << "," << r.tl.y;
    EXPECT_LE(dist(r.tr, s.tr, scale), tolerance) << what << " tr " << r.tr.x << "," << r.tr.y;
    EXPECT_LE(dist(r.bl, s.bl, scale), tolerance) << what << " bl " << r.bl.x << "," << r.bl.y;
    EXPECT_LE(dist(r.br, s.br, scale), tolerance) << what << " br " << r.br.x << "," << r.br.y;
}

}  // namespace

TEST(FinderGenerated, UprightStandardSheet) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    Found f = findAll(pic);
    const FeatureFinder& ff = *f.finder;

    ASSERT_EQ(ff.rects.size(), 1u);
    expectRectMatches(ff.rects[0], pic.truth.sheets[0], "upright");

    // Found bar codes are matched with truth by index: the finder's first code is the top one, as
    // the later tests also expect.
    ASSERT_EQ(ff.barCodes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(digitsOf(ff.barCodes[i]), pic.truth.barcodes[i].digits);
        EXPECT_LE(dist(ff.barCodes[i].l, pic.truth.barcodes[i].l), 3);
        EXPECT_LE(dist(ff.barCodes[i].r, pic.truth.barcodes[i].r), 3);
    }

    ASSERT_EQ(ff.clips.size(), 1u);
    const sheetgen::TruthClip& tc = pic.truth.clips[0];
    EXPECT_LE(dist(ff.clips[0].tl, tc.tl), 3);
    EXPECT_LE(dist(ff.clips[0].bl, tc.bl), 3);
    EXPECT_LE(dist(ff.clips[0].br, tc.br), 3);
    // Unlike the sharp drawings in the decoder tests, the rendered bracket must give a blur of at
    // least 1.
    EXPECT_GE(ff.clips[0].blur, 1);
    EXPECT_LE(ff.clips[0].blur, 9);

    // Every printed bubble is a candidate, each near a drawn centre.
    const sheetgen::TruthGrid& grid = pic.truth.sheets[0].grids[0];
    // A centre counts once if any bubble lies within 2 pixels of it; extra bubbles elsewhere do
    // not fail here, unlike OutputSizes, which also compares counts.
    size_t matched = 0;
    for (const sheetgen::Vec2& c : grid.centres) {
        for (const Bubble& b : ff.bubbles) {
            if (dist(b.position, c) <= 2) {
                ++matched;
                break;
            }
        }
    }
    EXPECT_EQ(matched, grid.centres.size());
}

TEST(FinderGenerated, RotatedAndInPerspective) {
    struct Case {
        double rotation, px, py;
    };
    // Rotations of up to 10 either way, perspective on each axis alone and one mixed case; each
    // case renders its own picture.
    const Case cases[] = {{-10, 0, 0}, {-4, 0, 0}, {3, 0, 0}, {10, 0, 0}, {0, 0.08, 0}, {0, 0, 0.08}, {5, -0.06, 0.05}};
    for (const Case& c : cases) {
        sheetgen::PictureSpec spec = sheetgen::standardPicture();
        spec.camera.rotation = c.rotation;
        spec.camera.perspectiveX = c.px;
        spec.camera.perspectiveY = c.py;
        const sheetgen::Picture pic = sheetgen::render(spec);
        Found f = findAll(pic);
        const std::string what = "rotation " + std::to_string(c.rotation) + " perspective " + std::to_string(c.px) +
                                 "," + std::to_string(c.py);
        ASSERT_EQ(f.finder->rects.size(), 1u) << what;
        expectRectMatches(f.finder->rects[0], pic.truth.sheets[0], what);
        ASSERT_EQ(f.finder->barCodes.size(), 2u) << what;
        EXPECT_EQ(digitsOf(f.finder->barCodes[0]), "123456789") << what;
        EXPECT_EQ(digitsOf(f.finder->barCodes[1]), "987654321") << what;
    }
}

// The size limits are in pixels of the analysed picture; the camera sizes
// in use all stay inside them.
TEST(FinderGenerated, OutputSizes) {
    for (const auto& size : {std::pair<int, int>{640, 480}, {1280, 960}, {1600, 1200}}) {
        sheetgen::PictureSpec spec = sheetgen::standardPicture();
        spec.width = size.first;
        spec.height = size.second;
        spec.camera.rotation = 7;
        // Every size is rendered with rotation 7 and noise 4, not the upright default.
        spec.camera.noise = 4;
        const sheetgen::Picture pic = sheetgen::render(spec);
        Found f = findAll(pic);
        const std::string what = std::to_string(size.first) + "x" + std::to_string(size.second);
        ASSERT_EQ(f.finder->rects.size(), 1u) << what;
        // The tolerance grows with width: 4 × 640 / 800 = 3.2, 6.4 at 1280 and 8 at 1600 pixels.
        expectRectMatches(f.finder->rects[0], pic.truth.sheets[0], what, 1, kCornerTolerance * size.first / 800);
        EXPECT_EQ(f.finder->bubbles.size(), pic.truth.sheets[0].grids[0].centres.size()) << what;
        EXPECT_EQ(f.finder->clips.size(), 1u) << what;
        ASSERT_EQ(f.finder->barCodes.size(), 2u) << what;
        EXPECT_EQ(digitsOf(f.finder->barCodes[0]), "123456789") << what;
        EXPECT_EQ(digitsOf(f.finder->barCodes[1]), "987654321") << what;
    }
}

TEST(FinderGenerated, BarCodeDigitsThroughBlurAndNoise) {
    struct Case {
        const char* top;
        const char* bottom;
        double blur, noise;
    };
    const Case cases[] = {
        {"000000000", "999999999", 0.7, 0},
        {"314159265", "271828182", 1.0, 4},
        {"102030405", "555555555", 1.2, 8},
        {"864202468", "135797531", 0.5, 6},
    };
    for (const Case& c : cases) {
        sheetgen::PictureSpec spec = sheetgen::standardPicture();
        spec.barcodes[0].digits = c.top;
        spec.barcodes[1].digits = c.bottom;
        spec.camera.blur = c.blur;
        spec.camera.noise = c.noise;
        // A fixed seed makes the noise the same on every run, so a failing case repeats.
        spec.camera.seed = 7;
        const sheetgen::Picture pic = sheetgen::render(spec);
        Found f = findAll(pic);
        ASSERT_EQ(f.finder->barCodes.size(), 2u) << c.top;
        EXPECT_EQ(digitsOf(f.finder->barCodes[0]), c.top);
        EXPECT_EQ(digitsOf(f.finder->barCodes[1]), c.bottom);
    }
}

// A bracket with a vertical left side at x0 and a horizontal bottom at y1: tl (x0, y0), bl (x0,
// y1), br (x1, y1).
sheetgen::ClipSpec bracketAt(double x0, double y0, double x1, double y1) {
    sheetgen::ClipSpec c;
    c.tl = {x0, y0};
    c.bl = {x0, y1};
    c.br = {x1, y1};
    return c;
}

// A bracket is dropped when one of its corners lies in a sheet or in
// another bracket, grown by 5: a bracket holding another's corner stays
// unless its own corner lies in the other too.
TEST(FinderGenerated, ClipFiltering) {
    struct Case {
        const char* what;
        std::vector<sheetgen::ClipSpec> clips;
        std::vector<size_t> kept;  // indices into the drawn clips
    };
    // Case 1 drops the bracket inside the sheet. Case 2: B's tl (200, 505) lies in A's box 140 ..
    // 320 by 500 .. 565 while no corner of A lies in B, so B alone goes. Case 3: A ends at x 300
    // and B starts at 304, each corner within 5 of the other box, so both go.
    const Case cases[] = {
        {"one inside the sheet, one clear", {bracketAt(450, 150, 600, 250), bracketAt(470, 500, 640, 565)}, {1}},
        {"B's corner inside A", {bracketAt(140, 500, 320, 565), bracketAt(200, 505, 360, 545), bracketAt(470, 500, 640, 565)}, {0, 2}},
        {"side by side 4 apart: each holds the other's corner",
         {bracketAt(140, 500, 300, 565), bracketAt(304, 500, 440, 565), bracketAt(500, 500, 660, 565)}, {2}},
    };
    for (const Case& c : cases) {
        sheetgen::PictureSpec spec = sheetgen::standardPicture();
        spec.clips = c.clips;
        const sheetgen::Picture pic = sheetgen::render(spec);
        Found f = findAll(pic);
        // Kept clips come back in drawn order and are matched by their bl corner within 3 pixels.
        ASSERT_EQ(f.finder->clips.size(), c.kept.size()) << c.what;
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_LE(dist(f.finder->clips[i].bl, pic.truth.clips[c.kept[i]].bl), 3) << c.what;
    }
}

TEST(FinderGenerated, TwoSheets) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::twoSheetPicture());
    Found f = findAll(pic);
    ASSERT_EQ(f.finder->rects.size(), 2u);
    // The finder's order is label order: the sheet whose outline starts
    // higher up (first in raster order) comes first.
    for (const Rect& r : f.finder->rects) {
        // Each found rect is paired with the truth sheet whose tl is nearer, so the test holds
        // whichever order the finder uses.
        const sheetgen::TruthSheet& s =
            dist(r.tl, pic.truth.sheets[0].tl) < dist(r.tl, pic.truth.sheets[1].tl) ? pic.truth.sheets[0] : pic.truth.sheets[1];
        expectRectMatches(r, s, "two sheets");
    }
}

// The reading pipeline over the finder: the two bar codes frame the sheet,
// the clip under it and themselves.
TEST(FinderGenerated, BarCodeFrameElements) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    SVIP svip;
    Json::Value out;
    // The output is an array of elements, each with a type and top, bottom, left and right in the
    // frame the two bar codes set: the top code lies on 0, the bottom one on 1, and both span 0 to
    // 1 across.
    svip.readImageJsonValue(&out, pic.width, pic.height, pic.pixels.data(), false, false, false);
    int rects = 0, clips = 0, codes = 0;
    for (const Json::Value& e : out) {
        const std::string type = e["type"].asString();
        const double top = e["top"].asDouble(), bottom = e["bottom"].asDouble();
        const double left = e["left"].asDouble(), right = e["right"].asDouble();
        if (type == "rect") {
            ++rects;
            EXPECT_GT(top, 0);
            EXPECT_LT(bottom, 1);
            EXPECT_LT(left, 0.05);  // the sheet is wider than the bar codes
            EXPECT_GT(right, 0.95);
        } else if (type == "clip") {
            ++clips;
            EXPECT_GT(top, 1);  // under the lower bar code
            EXPECT_EQ(e["image"].asString().rfind("data:image/jpeg;base64,", 0), 0u);
        } else if (type == "barcode") {
            // The first bar code in the output is expected on top at 0 and the second at 1; its
            // digits sit under e["barcode"]["barcode"].
            const double y = codes == 0 ? 0 : 1;
            EXPECT_NEAR(top, y, 0.01);
            EXPECT_NEAR(bottom, y, 0.01);
            EXPECT_NEAR(left, 0, 0.01);
            EXPECT_NEAR(right, 1, 0.01);
            EXPECT_EQ(e["barcode"]["barcode"].asString(), codes == 0 ? "123456789" : "987654321");
            ++codes;
        }
    }
    EXPECT_EQ(rects, 1);
    EXPECT_EQ(clips, 1);
    EXPECT_EQ(codes, 2);
}

// The quick search finds the same rectangle in an input reduced by 4.
TEST(FinderGenerated, QuickSearchOnReducedInput) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    // Factor 4 for the set and mode 4 for the finder give the quick search on a picture reduced by
    // 4; findRectsOnly leaves bubbles and bar codes empty.
    ImageSet set(pic.width, pic.height, pic.pixels.data(), 4);
    set.process();
    FeatureFinder finder(set.get("hdome"), 4);
    finder.findRectsOnly();
    ASSERT_EQ(finder.rects.size(), 1u);
    // Truth is divided by 4 to reach the reduced picture, with a tolerance of 2.5 reduced pixels.
    expectRectMatches(finder.rects[0], pic.truth.sheets[0], "quick search", 4, 2.5);
    EXPECT_TRUE(finder.bubbles.empty());
    EXPECT_TRUE(finder.barCodes.empty());

    Json::Value quick;
    // hasRectJsonValue is static and takes the full-size pixels; its global_x and global_y are
    // compared with truth divided by 4, in reduced units.
    SVIP::hasRectJsonValue(&quick, pic.width, pic.height, pic.pixels.data());
    ASSERT_GE(quick.size(), 1u);
    EXPECT_EQ(quick[0]["type"].asString(), "rect");
    EXPECT_NEAR(quick[0]["rect"]["tl"]["global_x"].asInt(), pic.truth.sheets[0].tl.x / 4, 2.5);
    EXPECT_NEAR(quick[0]["rect"]["br"]["global_y"].asInt(), pic.truth.sheets[0].br.y / 4, 2.5);
}
