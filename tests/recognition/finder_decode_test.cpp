// The four decoders, the line measurements and the debug drawings, on
// shapes drawn straight into an "hdome" image (ink 255, paper 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

// Owns a fresh Image and clears w * h bytes of it to 0, the paper value; the helpers below write
// straight through img->at with no clipping of their own, so callers keep every shape inside the
// image.
struct Canvas {
    std::unique_ptr<Image> img;
    Canvas(int w, int h) : img(new Image(w, h)) { std::memset(img->data, 0, static_cast<size_t>(w) * h); }
    // Both corners are inclusive: rect(30, 30, 70, 70) inks 41 by 41 samples, and v lets a caller
    // draw a value other than full ink, such as the 200 edge in LineMeasurements.
    void rect(int x0, int y0, int x1, int y1, unsigned char v = 255) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) img->at(x, y) = v;
    }
    // Every sample within `half` of the segment.
    void segment(double ax, double ay, double bx, double by, double half, unsigned char v = 255) {
        // Scans the whole image once per segment and inks each sample whose nearest point on the
        // segment lies within half of it.
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                // t is the sample's projection onto the segment as a fraction of its length;
                // clamping it to 0 .. 1 rounds both ends, and a zero-length segment falls back to
                // t = 0, a disc around (ax, ay).
                double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
                t = std::max(0.0, std::min(1.0, t));
                const double ex = ax + t * dx - x, ey = ay + t * dy - y;
                // Squared distances avoid a square root: with half 1.2 the limit is 1.44, so a
                // horizontal segment inks its own row and the rows 1 above and below, a band 3
                // samples thick.
                if (ex * ex + ey * ey <= half * half) img->at(x, y) = v;
            }
    }
    // Four bands 2 samples thick along the inside of the inclusive box: outline(30, 30, 70, 70)
    // inks rows 30, 31, 69, 70 and columns 30, 31, 69, 70, the corners being inked twice.
    void outline(int x0, int y0, int x1, int y1) {
        rect(x0, y0, x1, y0 + 1);
        rect(x0, y1 - 1, x1, y1);
        rect(x0, y0, x0 + 1, y1);
        rect(x1 - 1, y0, x1, y1);
    }
    // Inks the annulus between the two inclusive radii by squared distance from the centre; rIn 0
    // gives a filled disc, as FeatureSplitter uses.
    void ring(int cx, int cy, int rIn, int rOut) {
        for (int y = cy - rOut; y <= cy + rOut; ++y)
            for (int x = cx - rOut; x <= cx + rOut; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 >= rIn * rIn && d2 <= rOut * rOut) img->at(x, y) = 255;
            }
    }
};

// The one region of the image at `level`, labelled by the finder, with its
// extremes, count and centroid taken by brute force.
Feature regionOf(FeatureFinder& finder, int level) {
    // Labels the whole image at `level`; the label chosen next is the one every later comparison
    // with labelMap->at uses.
    finder.labelRegion(0, 0, finder.width, finder.height, 0, level);
    const unsigned int label = finder.labelMap->labels[0] ? 0 : 1;
    Feature f;
    f.label = static_cast<int>(label);
    f.level = level;
    int keys[8];
    // Each key starts at 2^30, larger than any coordinate sum here, so the region's first sample
    // sets all eight extremes.
    std::fill(keys, keys + 8, 1 << 30);
    Feature::XY* pts[8] = {&f.top, &f.bottom, &f.left, &f.right, &f.tl, &f.tr, &f.bl, &f.br};
    double sx = 0, sy = 0;
    for (int y = 0; y < finder.height; ++y)
        for (int x = 0; x < finder.width; ++x) {
            if (finder.labelMap->at(x, y) != label) continue;
            // Each key is minimised: top takes least y, bottom least -y, tl least x + y, tr least
            // y - x; for the outline 30 .. 70, tl is (30, 30) with key 60 and tr is (70, 30) with
            // key -40.
            const int k[8] = {y, -y, x, -x, x + y, y - x, x - y, -x - y};
            for (int i = 0; i < 8; ++i)
                if (k[i] < keys[i]) {
                    keys[i] = k[i];
                    pts[i]->x = x;
                    pts[i]->y = y;
                }
            ++f.count;
            sx += x;
            sy += y;
        }
    // With no matching sample the division is skipped and cx, cy keep whatever the Feature starts
    // with.
    if (f.count) {
        f.cx = static_cast<float>(sx / f.count);
        f.cy = static_cast<float>(sy / f.count);
    }
    return f;
}

// Keeps the finder with the result so a test can read the rects, clips, bubbles or barCodes the
// decoder gathered.
struct Decoded {
    int result;
    std::unique_ptr<FeatureFinder> finder;
};

enum Kind { RECT, CLIP, BUBBLE, BARCODE };

// Runs one decoder on the region of canvas; the level is above the detail
// level unless `detail` says otherwise.
Decoded decode(Kind kind, Canvas& canvas, int mode = 1, bool aboveDetail = true) {
    Decoded d;
    d.finder.reset(new FeatureFinder(canvas.img.get(), mode));
    // The region is labelled at level 100 just below, so detailLevel 50 puts it above the detail
    // level and 200 below.
    d.finder->detailLevel = aboveDetail ? 50 : 200;
    const Feature f = regionOf(*d.finder, 100);
    switch (kind) {
        case RECT: d.result = d.finder->decodeRect(f); break;
        case CLIP: d.result = d.finder->decodeClip(f); break;
        case BUBBLE: d.result = d.finder->decodeBubble(f); break;
        case BARCODE: d.result = d.finder->decodeBarCode(f); break;
    }
    return d;
}

// An Interleaved 2 of 5 symbol with bearer bars and quiet zones, columns
// shaded by their ink coverage so module edges fall between samples.
void drawBarCode(Canvas& c, const std::string& digits, double x0, int y0, double narrow, int height) {
    const std::string widths = sheetgen::itfWidths(digits);
    std::vector<std::pair<double, double>> bars;
    // Bars start after a leading quiet zone of 10 narrow widths; end adds the same after the last
    // element.
    double x = x0 + 10 * narrow;
    for (size_t k = 0; k < widths.size(); ++k) {
        // Even positions of the width string become bars and odd ones spaces, 3 narrow wide for
        // 'W' and 1 narrow otherwise.
        const double w = widths[k] == 'W' ? 3 * narrow : narrow;
        if (k % 2 == 0) bars.push_back({x, x + w});
        x += w;
    }
    const double end = x + 10 * narrow;
    for (int px = static_cast<int>(x0); px <= static_cast<int>(end); ++px) {
        double cover = 0;
        // A column's grey is the length of [px, px + 1) covered by bars, capped at 1: with a bar
        // from 46.0 to 48.6, column 48 gets 0.6 of ink, 153.
        for (auto& b : bars) cover += std::max(0.0, std::min<double>(px + 1, b.second) - std::max<double>(px, b.first));
        for (int y = y0 + 3; y < y0 + height - 3; ++y) c.img->at(px, y) = static_cast<unsigned char>(255 * std::min(1.0, cover));
    }
    // The bearer bands take rows y0 .. y0 + 2 and y0 + height - 3 .. y0 + height - 1, right
    // against the bar rows y0 + 3 .. y0 + height - 4, across the full width from x0 to end.
    c.rect(static_cast<int>(x0), y0, static_cast<int>(end), y0 + 2);
    c.rect(static_cast<int>(x0), y0 + height - 3, static_cast<int>(end), y0 + height - 1);
}

}  // namespace

TEST(FinderDecode, RectangleLimits) {
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        bool solid;
        int mode;
        bool aboveDetail;
        int expected;
    };
    // The two outlines 2 and 3 samples from the left border differ by one sample and move the
    // result from 1 to 2.
    const Case cases[] = {
        {"outline of side 40, full reading", 30, 30, 70, 70, false, 1, true, 1},
        {"outline of side 40, quick search: size passes", 30, 30, 70, 70, false, 4, false, 0},
        {"outline of side 100, not yet at the detail level", 30, 30, 130, 130, false, 1, false, 0},
        {"solid square of side 100: too solid", 30, 30, 130, 130, true, 1, true, 0},
        {"outline corner 2 samples from the border", 2, 30, 102, 130, false, 1, true, 1},
        {"outline 3 samples from the border", 3, 30, 103, 130, false, 1, true, 2},
        {"outline of side 100", 30, 30, 130, 130, false, 1, true, 2},
    };
    for (const Case& c : cases) {
        Canvas canvas(200, 180);
        if (c.solid)
            canvas.rect(c.x0, c.y0, c.x1, c.y1);
        else
            canvas.outline(c.x0, c.y0, c.x1, c.y1);
        Decoded d = decode(RECT, canvas, c.mode, c.aboveDetail);
        EXPECT_EQ(d.result, c.expected) << c.what;
        // rects grows only when decodeRect returns 2; results 0 and 1 leave it empty.
        EXPECT_EQ(d.finder->rects.size(), c.expected == 2 ? 1u : 0u) << c.what;
    }
}

TEST(FinderDecode, RectangleShapeAndTransform) {
    Canvas canvas(200, 180);
    canvas.outline(30, 30, 130, 130);
    Decoded d = decode(RECT, canvas);
    ASSERT_EQ(d.result, 2);
    const Rect& r = d.finder->rects[0];
    // Corners come back exactly on the outermost samples of the 2-thick outline drawn over 30 ..
    // 130.
    EXPECT_EQ(r.tl.x, 30);
    EXPECT_EQ(r.tl.y, 30);
    EXPECT_EQ(r.br.x, 130);
    EXPECT_EQ(r.br.y, 130);
    EXPECT_FLOAT_EQ(r.k1, 1);  // transform computed: equal sides, no cubic

    // A quadrilateral whose left side is 2.5 times its right one.
    Canvas skew(260, 220);
    // The left side from (20, 20) to (20, 170) is 150 long and the right side from (200, 85) to
    // (200, 145) is 60, a ratio of 2.5; half 1.2 makes each side 3 samples thick.
    skew.segment(20, 20, 200, 85, 1.2);
    skew.segment(200, 85, 200, 145, 1.2);
    skew.segment(200, 145, 20, 170, 1.2);
    skew.segment(20, 170, 20, 20, 1.2);
    EXPECT_EQ(decode(RECT, skew).result, 0);
}

TEST(FinderDecode, ClipBracket) {
    struct Case {
        const char* what;
        int bottom, left;
        bool aboveDetail;
        int expected;
    };
    // Bottom 50 against 60 and left 15 against 20 bracket the lower size limits, each failing with
    // 1 rather than 0; below the detail level the good bracket gives 0.
    const Case cases[] = {
        {"bottom 60, left 20", 60, 20, true, 2},
        {"bottom 60, left 20, below the detail level", 60, 20, false, 0},
        {"bottom line of 50: too narrow", 50, 20, true, 1},
        {"left line of 15: too low", 60, 15, true, 1},
        {"bottom 200, left 80", 200, 80, true, 2},
    };
    for (const Case& c : cases) {
        Canvas canvas(300, 160);
        // A left line on columns 40, 41 rising `left` samples above row 120 and a bottom line on
        // rows 119, 120 running `bottom` samples right from x 40, so tl is (40, 120 - left), bl
        // (40, 120) and br (40 + bottom, 120).
        canvas.rect(40, 120 - c.left, 41, 120);
        canvas.rect(40, 119, 40 + c.bottom, 120);
        Decoded d = decode(CLIP, canvas, 1, c.aboveDetail);
        EXPECT_EQ(d.result, c.expected) << c.what;
        // Corners are only checked when a Clip was recorded, that is for result 2.
        if (c.expected != 2) continue;
        const Clip& clip = d.finder->clips.at(0);
        EXPECT_EQ(clip.tl.x, 40) << c.what;
        EXPECT_EQ(clip.tl.y, 120 - c.left) << c.what;
        EXPECT_EQ(clip.bl.x, 40) << c.what;
        EXPECT_EQ(clip.bl.y, 120) << c.what;
        EXPECT_EQ(clip.br.x, 40 + c.bottom) << c.what;
        EXPECT_GE(clip.blur, 0) << c.what;
        EXPECT_LE(clip.blur, 9) << c.what;
    }
    // Two lines meeting at a sharp angle are no bracket (cosTerm near 1).
    Canvas wedge(300, 160);
    // The second line rises 60 over 160, about 20.6 degrees off the first, both meeting at (40,
    // 120).
    wedge.segment(40, 120, 240, 120, 1);
    wedge.segment(40, 120, 200, 60, 1);
    EXPECT_NE(decode(CLIP, wedge).result, 2);
}

TEST(FinderDecode, BubbleShapes) {
    struct Case {
        const char* what;
        int kind;  // 0 ring (radius 10), 1 blob 30 x 10, 2 dot 2 x 2, 3 ring radius 21
        int mode;
        int expected;
    };
    const Case cases[] = {
        {"printed ring of diameter 20", 0, 1, 2},
        {"blob of 30 by 10: not round", 1, 1, 0},
        {"dot of 2 by 2: too small", 2, 1, 1},
        {"dot of 2 by 2 in the quick search: no lower size limit", 2, 4, 2},
        {"ring of diameter 42: too big yet", 3, 1, 0},
    };
    for (const Case& c : cases) {
        Canvas canvas(120, 100);
        // Rings are 3 samples thick (radii 8 .. 10 and 19 .. 21); the blob is a solid 31 by 11
        // rectangle.
        if (c.kind == 0) canvas.ring(60, 50, 8, 10);
        if (c.kind == 1) canvas.rect(45, 45, 75, 55);
        if (c.kind == 2) canvas.rect(60, 50, 62, 52);
        if (c.kind == 3) canvas.ring(60, 50, 19, 21);
        Decoded d = decode(BUBBLE, canvas, c.mode);
        EXPECT_EQ(d.result, c.expected) << c.what;
        // Position, radius and score are only checked for the ring of diameter 20; the dot
        // accepted in the quick search is not inspected.
        if (c.kind != 0) continue;
        ASSERT_EQ(d.finder->bubbles.size(), 1u);
        const Bubble& b = d.finder->bubbles[0];
        EXPECT_NEAR(b.position.x, 60, 1) << c.what;
        EXPECT_NEAR(b.position.y, 50, 1) << c.what;
        EXPECT_EQ(b.radius, 10) << c.what;  // (d1 + d2 + W + H + 4) / 8
        EXPECT_GE(b.score, 100) << c.what;
        EXPECT_EQ(b.feature.level, 100) << c.what;
    }
}

TEST(FinderDecode, BarCodeLimitsAndDigits) {
    struct Case {
        const char* what;
        int length, thick;
        int expected;
    };
    const Case cases[] = {
        {"strip 100 long: too short", 100, 10, 1},
        {"strip 300 by 5: too thin", 300, 5, 1},
        {"strip 300 by 20: size passes, no digits", 300, 20, 0},
        {"strip 300 by 40: too thick for its length", 300, 40, 0},
    };
    for (const Case& c : cases) {
        Canvas canvas(400, 100);
        // Thickness T is |TL BL|: the strip's rows 20 .. 20 + thick.
        canvas.rect(40, 20, 40 + c.length, 20 + c.thick);
        // rect is inclusive, so a length of 100 covers 101 columns from x 40; size failures give
        // 1, a strip that passes them but is too thick or carries no digits gives 0.
        EXPECT_EQ(decode(BARCODE, canvas).result, c.expected) << c.what;
    }

    Canvas canvas(420, 80);
    // The symbol starts at x 20 with narrow 2.6 and spans rows 20 .. 45, whose middle is 32.5,
    // hence l.y and r.y near 32.
    drawBarCode(canvas, "314159265", 20, 20, 2.6, 26);
    Decoded d = decode(BARCODE, canvas);
    ASSERT_EQ(d.result, 2);
    const BarCode& code = d.finder->barCodes[0];
    EXPECT_EQ(code.digits, (std::vector<int>{3, 1, 4, 1, 5, 9, 2, 6, 5}));
    // l and r are the outer ends of both quiet zones, not the outer bars: l.x is exactly x0 and
    // r.x is near 20 + 309.4 = 329.4.
    EXPECT_EQ(code.l.x, 20);
    EXPECT_NEAR(code.l.y, 32, 1);
    EXPECT_NEAR(code.r.y, 32, 1);
    EXPECT_NEAR(code.r.x, 20 + 119 * 2.6, 1);  // 99 modules and two quiet zones of 10
}

TEST(FinderDecode, LineMeasurements) {
    Canvas canvas(200, 120);
    canvas.rect(10, 49, 110, 51);  // a horizontal line 3 thick
    canvas.rect(150, 10, 199, 110, 200);  // a sharp vertical edge at x = 150
    FeatureFinder finder(canvas.img.get(), 1);
    finder.labelRegion(0, 0, 200, 120, 0, 100);
    const int line = static_cast<int>(finder.labelMap->at(50, 50));
    ASSERT_NE(line, 0);

    // With band 10 all three line rows count, and 300 / 3 = 100 means the walk visits 100
    // positions along the run from x 10 to 110.
    EXPECT_EQ(finder.labeledPixelsNearLine(line, 10, 10, 50, 110, 50), 300);
    EXPECT_EQ(finder.labeledPixelsNearLine(line, 1, 10, 50, 110, 50), 200);  // rows 49 and 50
    EXPECT_EQ(finder.labeledPixelsNearLine(line, 10, 110, 50, 10, 50), 0);   // steps run forwards only
    // Intensity sums raw sample values: 100 positions, 3 line rows, 255 each, the band of 2
    // reaching no other ink.
    EXPECT_EQ(finder.intensityNearLine(2, 10, 50, 110, 50), 100u * 3 * 255);
    EXPECT_EQ(finder.intensityNearLine(2, 10, 50, 10, 50), 0u);
    // Bands reaching past the image count only the samples inside it.
    EXPECT_EQ(finder.intensityNearLine(2, 199, 20, 199, 30), 10u * 3 * 200);   // column 200 is outside
    EXPECT_EQ(finder.intensityNearLine(20, 150, 11, 160, 11), 10u * 21 * 200);  // rows -9 .. 30: ink on 10 .. 30
    EXPECT_EQ(finder.intensityNearLine(2, 150, -5, 160, -5), 0u);
    // A band of 60 reaches rows -10 .. 110; the count stays 300, so rows above the image add
    // nothing.
    EXPECT_EQ(finder.labeledPixelsNearLine(line, 60, 10, 50, 110, 50), 300);
    EXPECT_EQ(finder.measureLineWidth(line, 10, 10, 50, 110, 50), 3);
    EXPECT_EQ(finder.measureLineWidth(line, 10, 10, 50, 10, 50), 0);

    // Whole numbers come back here: 1 across the sharp 0-to-200 step at column 150, 10 over flat
    // paper and for a negative third argument.
    EXPECT_EQ(finder.measureSliceBlur(150, 60, 5), 1);   // a step across the whole range
    EXPECT_EQ(finder.measureSliceBlur(60, 100, 5), 10);  // flat paper
    EXPECT_EQ(finder.measureSliceBlur(150, 60, -1), 10);
    // 1 along the vertical edge, and 0 for a horizontal line, which has no vertical extent.
    EXPECT_EQ(finder.measureLineBlur(10, 150, 20, 150, 100), 1);
    EXPECT_EQ(finder.measureLineBlur(10, 150, 20, 160, 20), 0);  // no vertical extent

    // Each profile value is the mean of five samples across the line.
    Canvas rows(60, 40);
    // Each row holds 5 y, a vertical ramp, so samples across a horizontal line differ while those
    // along it do not.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) rows.img->at(x, y) = static_cast<unsigned char>(y * 5);
    FeatureFinder ramp(rows.img.get(), 1);
    // Along y = 20 from x 5 to 45 the profile has 40 values; five rows centred on 20, 18 .. 22,
    // average (90 + 95 + 100 + 105 + 110) / 5 = 100.
    auto profile = ramp.getBarCodeIntensities(0, 0, 5, 20, 45, 20, 0, 2);
    ASSERT_EQ(profile->size(), 40u);
    for (int v : *profile) EXPECT_EQ(v, 100);
    // A vertical line and a line running right to left both give an empty profile.
    EXPECT_EQ(ramp.getBarCodeIntensities(0, 0, 45, 20, 45, 30, 0, 2)->size(), 0u);
    EXPECT_EQ(ramp.getBarCodeIntensities(0, 0, 45, 20, 5, 20, 0, 2)->size(), 0u);
}

TEST(FinderDecode, DebugDrawings) {
    Canvas canvas(240, 200);
    canvas.outline(30, 30, 150, 150);
    canvas.ring(200, 100, 8, 10);
    FeatureFinder finder(canvas.img.get(), 1);
    // findAll runs every decoder; the outline gives the one rect and the ring the one bubble.
    finder.findAll();
    ASSERT_EQ(finder.rects.size(), 1u);
    ASSERT_EQ(finder.bubbles.size(), 1u);

    // Both debug images come back as new Images the caller frees, here by unique_ptr, with the
    // finder's size.
    std::unique_ptr<Image> bubbles(finder.getBubbleImage());
    std::unique_ptr<Image> rects(finder.getRectImage());
    ASSERT_EQ(bubbles->width, 240);
    ASSERT_EQ(rects->height, 200);
    const Point c = finder.bubbles[0].position;
    EXPECT_EQ(bubbles->at(c.x - 1, c.y + 1), 255);
    EXPECT_EQ(bubbles->at(5, 5), 0);
    for (const Image* img : {bubbles.get(), rects.get()}) {
        EXPECT_EQ(img->at(90, 90), 0);  // inside the outline: paper
        EXPECT_EQ(img->at(0, 0), 0);
    }
    // The top side is drawn over (x, y - 1) and (x, y) between the corners.
    const Rect& r = finder.rects[0];
    // The checks sample one above the top side's middle, one right of tl on its own row, and one
    // left of the left side's middle.
    EXPECT_EQ(rects->at((r.tl.x + r.tr.x) / 2, r.tl.y - 1), 255);
    EXPECT_EQ(rects->at((r.tl.x + r.tl.x) / 2 + 1, r.tl.y), 255);
    EXPECT_EQ(rects->at(r.tl.x - 1, (r.tl.y + r.bl.y) / 2), 255);  // left side, (x - 1, y)

    // Lines leaving the image are clipped, vertical H-lines draw nothing.
    Image img(20, 20);
    std::memset(img.data, 0, 400);
    // The H-line at y 10 runs from -5 to 30 across the 20-wide image; clipped, it lights all 20
    // columns of rows 9 and 10, 40 samples.
    drawHLine(&img, 0, 0, Point(-5, 10), Point(30, 10));
    // A single-point V-line and a vertical H-line both add nothing, so the count stays 40.
    drawVLine(&img, 0, 0, Point(5, 5), Point(5, 5));
    drawHLine(&img, 0, 0, Point(5, 2), Point(5, 18));
    int lit = 0;
    for (int i = 0; i < 400; ++i) lit += img.data[i] == 255;
    EXPECT_EQ(lit, 40);  // rows 9 and 10 across the whole width
}

// The diagnostic splitter cuts an elongated region at its thin neck and
// leaves a round one alone.
TEST(FinderDecode, FeatureSplitter) {
    // Two 60 by 12 blocks on rows 24 .. 35 joined by a 10 by 2 neck on rows 29 .. 30, the thin
    // part cut below.
    Canvas bar(200, 60);
    bar.rect(20, 24, 79, 35);    // 60 x 12
    bar.rect(80, 29, 89, 30);    // neck 10 x 2
    bar.rect(90, 24, 149, 35);   // 60 x 12
    FeatureFinder finder(bar.img.get(), 1);
    const Feature f = regionOf(finder, 100);
    // featureSplitter prints its diagnostics to stdout, captured here: text starting "Profile: "
    // and a later "Mask: " line.
    testing::internal::CaptureStdout();
    finder.featureSplitter(f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Profile: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nMask: "), std::string::npos) << out;
    // After the cut the neck sample is unlabelled while both blocks keep the original label.
    EXPECT_EQ(finder.labelMap->at(85, 29), 0u);  // the neck is cut
    EXPECT_EQ(finder.labelMap->at(50, 30), static_cast<unsigned int>(f.label));
    EXPECT_EQ(finder.labelMap->at(120, 30), static_cast<unsigned int>(f.label));

    Canvas round(120, 100);
    // A filled disc of radius 20 has no neck: nothing is printed and its label is unchanged.
    round.ring(60, 50, 0, 20);
    FeatureFinder roundFinder(round.img.get(), 1);
    const Feature r = regionOf(roundFinder, 100);
    testing::internal::CaptureStdout();
    roundFinder.featureSplitter(r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(roundFinder.labelMap->at(60, 50), static_cast<unsigned int>(r.label));
}
