// Labelling and erosion of the feature finder on small drawn "hdome" images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

std::unique_ptr<Image> blank(int w, int h, unsigned char v = 0) {
    std::unique_ptr<Image> img(new Image(w, h));
    std::memset(img->data, v, static_cast<size_t>(w) * h);
    return img;
}

void fillRect(Image& img, int x0, int y0, int x1, int y1, unsigned char v) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) img.at(x, y) = v;
}

void fillDisc(Image& img, int cx, int cy, int r, unsigned char v) {
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img.at(x, y) = v;
}

}  // namespace

// A plateau that no decoder takes is eroded from the start level in steps
// of 3 until the stop level or until it falls below the level: one new label
// per level. An Otsu threshold below 41 is raised to 41, so the levels run
// 1, 4, ..., 70.
TEST(FinderLabel, LevelSchedule) {
    struct Case {
        unsigned char plateau;
        int levels;
    };
    for (const Case c : {Case{69, 23}, Case{70, 24}, Case{73, 24}, Case{200, 24}}) {
        auto img = blank(120, 120);
        fillRect(*img, 20, 20, 83, 83, c.plateau);
        FeatureFinder finder(img.get(), 1);
        finder.findAll();
        EXPECT_EQ(finder.t, 41);
        EXPECT_EQ(finder.startLevel, 1);
        EXPECT_EQ(finder.detailLevel, 31);
        EXPECT_EQ(finder.stopLevel, 71);
        EXPECT_EQ(finder.nextLabel - 1, c.levels) << int(c.plateau);
        // The plateau keeps the label of the deepest region that held it; at
        // 69 it fell below the last level (70) and lost it.
        EXPECT_EQ(finder.labelMap->at(50, 50) != 0, c.plateau >= 70) << int(c.plateau);
        EXPECT_EQ(finder.labelMap->at(19, 50), 0u);
    }
}

TEST(FinderLabel, BlankImageFindsNothing) {
    auto img = blank(200, 150);
    FeatureFinder finder(img.get(), 1);
    finder.findAll();
    EXPECT_EQ(finder.nextLabel, 1);
    EXPECT_TRUE(finder.rects.empty());
    EXPECT_TRUE(finder.clips.empty());
    EXPECT_TRUE(finder.bubbles.empty());
    EXPECT_TRUE(finder.barCodes.empty());
}

TEST(FinderLabel, ImageBorderIsNeverLabelled) {
    auto img = blank(90, 70, 255);
    FeatureFinder finder(img.get(), 1);
    finder.findAll();
    const LabelMap& map = *finder.labelMap;
    for (int x = 0; x < 90; ++x) {
        EXPECT_EQ(map.at(x, 0), 0u);
        EXPECT_EQ(map.at(x, 69), 0u);
    }
    for (int y = 0; y < 70; ++y) {
        EXPECT_EQ(map.at(0, y), 0u);
        EXPECT_EQ(map.at(89, y), 0u);
    }
    EXPECT_NE(map.at(1, 1), 0u);
    EXPECT_NE(map.at(88, 68), 0u);
}

// 8-connectivity, and one smallest label per region after the merge: a U
// shape meets only at its bottom, so pass 1 hands out two labels that the
// equivalence pass joins.
TEST(FinderLabel, RegionsMergeToTheirSmallestLabel) {
    auto img = blank(40, 40);
    fillRect(*img, 5, 5, 6, 20, 200);    // left arm
    fillRect(*img, 15, 5, 16, 20, 200);  // right arm
    fillRect(*img, 5, 20, 16, 21, 200);  // bottom
    img->at(30, 30) = 200;               // diagonal pair: one region
    img->at(31, 31) = 200;
    FeatureFinder finder(img.get(), 1);
    finder.labelRegion(0, 0, 40, 40, 0, 100);
    const LabelMap& map = *finder.labelMap;
    EXPECT_EQ(map.at(5, 5), 1u);
    EXPECT_EQ(map.at(16, 5), 1u);
    EXPECT_EQ(map.at(10, 21), 1u);
    EXPECT_EQ(map.at(30, 30), map.at(31, 31));
    EXPECT_NE(map.at(30, 30), 1u);
    EXPECT_EQ(finder.equivalents[2], 1);  // the right arm's provisional label
}

// Ties between extreme points go to the first sample in raster order.
TEST(FinderLabel, ExtremePointsAndTieOrder) {
    auto img = blank(200, 200);
    const int cx = 100, cy = 100, r = 60;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if (std::abs(x - cx) + std::abs(y - cy) <= r) img->at(x, y) = 200;
    FeatureFinder finder(img.get(), 1);
    finder.detailLevel = 1000;  // keeps every decoder undecided
    finder.stopLevel = 1000;
    const int first = finder.nextLabel;
    finder.labelRegion(0, 0, 200, 200, 0, 100);
    std::vector<Feature> found = finder.labelsToFeatures(Feature::ROOT_ALL_FEATURE.status, 0, 200, 0, 200, first,
                                                         finder.nextLabel, 100);
    ASSERT_EQ(found.size(), 1u);
    const Feature& f = found[0];
    auto at = [](const Feature::XY& p, int x, int y) { return p.x == x && p.y == y; };
    EXPECT_TRUE(at(f.top, 100, 40));
    EXPECT_TRUE(at(f.bottom, 100, 160));
    EXPECT_TRUE(at(f.left, 40, 100));
    EXPECT_TRUE(at(f.right, 160, 100));
    EXPECT_TRUE(at(f.tl, 100, 40));   // whole upper-left edge ties on x + y
    EXPECT_TRUE(at(f.tr, 100, 40));   // whole upper-right edge ties on x - y
    EXPECT_TRUE(at(f.bl, 40, 100));
    EXPECT_TRUE(at(f.br, 160, 100));
    EXPECT_EQ(f.level, 100);
    EXPECT_EQ(f.count, 0);  // not above the detail level: not counted

    // A bar 101 x 3: whole rows tie on top, bottom and right.
    auto bar = blank(200, 40);
    for (int y = 5; y <= 7; ++y)
        for (int x = 10; x <= 110; ++x) bar->at(x, y) = 200;
    FeatureFinder barFinder(bar.get(), 1);
    barFinder.detailLevel = 50;  // counted this time
    barFinder.stopLevel = 1000;
    barFinder.labelRegion(0, 0, 200, 40, 0, 100);
    found = barFinder.labelsToFeatures(Feature::ROOT_ALL_FEATURE.status, 0, 200, 0, 40, 1, barFinder.nextLabel, 100);
    ASSERT_EQ(found.size(), 1u);
    const Feature& b = found[0];
    EXPECT_TRUE(at(b.top, 10, 5));
    EXPECT_TRUE(at(b.bottom, 10, 7));
    EXPECT_TRUE(at(b.left, 10, 5));
    EXPECT_TRUE(at(b.right, 110, 5));
    EXPECT_TRUE(at(b.tl, 10, 5));
    EXPECT_TRUE(at(b.tr, 110, 5));
    EXPECT_TRUE(at(b.bl, 10, 7));
    EXPECT_TRUE(at(b.br, 110, 7));
    EXPECT_EQ(b.count, 303);
    EXPECT_FLOAT_EQ(b.cx, 60);
    EXPECT_FLOAT_EQ(b.cy, 6);
}

// On random pictures every region is one 8-connected component carrying
// the least label handed out inside it, compared with a flood fill.
TEST(FinderLabel, MatchesFloodFillOnRandomPictures) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const int w = 97, h = 61;
        auto img = blank(w, h);
        unsigned int state = seed * 2654435761u;
        for (int i = 0; i < w * h; ++i) {
            state = state * 1664525u + 1013904223u;
            img->data[i] = (state >> 24) < (seed % 2 ? 110u : 140u) ? 200 : 0;
        }
        FeatureFinder finder(img.get(), 1);
        finder.labelRegion(0, 0, w, h, 0, 100);
        const LabelMap& map = *finder.labelMap;
        std::vector<int> seen(w * h, 0);
        std::vector<unsigned int> used;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const unsigned int l = map.at(x, y);
                ASSERT_EQ(l != 0, img->at(x, y) >= 100) << seed;
                if (l == 0 || seen[x + y * w]) continue;
                // Flood the component of (x, y) inside the labelled box.
                std::vector<std::pair<int, int>> stack{{x, y}};
                seen[x + y * w] = 1;
                while (!stack.empty()) {
                    auto [cx, cy] = stack.back();
                    stack.pop_back();
                    ASSERT_EQ(map.at(cx, cy), l) << seed << " at " << cx << "," << cy;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = cx + dx, ny = cy + dy;
                            if (nx < 1 || ny < 1 || nx >= w - 1 || ny >= h - 1 || seen[nx + ny * w]) continue;
                            if (img->at(nx, ny) < 100) continue;
                            seen[nx + ny * w] = 1;
                            stack.push_back({nx, ny});
                        }
                }
                used.push_back(l);
            }
        // One label per component, and components met in raster order get
        // increasing labels (each keeps the first label handed out in it).
        for (size_t i = 1; i < used.size(); ++i) EXPECT_LT(used[i - 1], used[i]) << seed;
    }
}

// Two bubbles joined by a faint bridge are one region at the start level
// and two bubbles once the level passes the bridge.
TEST(FinderLabel, FaintBridgeSplitsIntoTwoBubbles) {
    auto img = blank(160, 120);
    fillRect(*img, 50, 59, 110, 61, 60);
    for (int cx : {50, 110}) {
        for (int y = -10; y <= 10; ++y)
            for (int x = -10; x <= 10; ++x) {
                const int d2 = x * x + y * y;
                if (d2 <= 49 && d2 >= 25) img->at(cx + x, 60 + y) = 255;  // printed ring
            }
    }
    // The bridge alone is too wide for a bubble at the start level.
    FeatureFinder finder(img.get(), 1);
    finder.findAll();
    ASSERT_EQ(finder.bubbles.size(), 2u);
    EXPECT_NEAR(finder.bubbles[0].position.x, 50, 1);
    EXPECT_NEAR(finder.bubbles[1].position.x, 110, 1);
    EXPECT_GT(finder.bubbles[0].feature.level, 60);
}

// About 160,000 separate dots: the budget stops at 127,998 labels, the
// remaining dots stay unlabelled, and nothing is read beyond the table.
TEST(FinderLabel, LabelBudget) {
    auto img = blank(802, 802);
    for (int y = 1; y < 801; y += 2)
        for (int x = 1; x < 801; x += 2) img->at(x, y) = 255;
    FeatureFinder finder(img.get(), 1);
    finder.findAll();
    EXPECT_EQ(finder.nextLabel, FeatureFinder::LABEL_BUDGET - 1);
    long labelled = 0;
    unsigned int largest = 0;
    for (long i = 0; i < 802L * 802; ++i) {
        if (finder.labelMap->labels[i]) ++labelled;
        largest = std::max(largest, finder.labelMap->labels[i]);
    }
    EXPECT_EQ(labelled, FeatureFinder::LABEL_BUDGET - 2);
    EXPECT_EQ(largest, static_cast<unsigned int>(FeatureFinder::LABEL_BUDGET - 2));
    EXPECT_TRUE(finder.bubbles.empty());
}

TEST(FinderLabel, QuickSearchNeverDecodesBubblesOrBarCodes) {
    auto img = blank(160, 120);
    fillDisc(*img, 80, 60, 7, 255);
    FeatureFinder finder(img.get(), 4);
    finder.findRectsOnly();
    EXPECT_TRUE(finder.bubbles.empty());
    EXPECT_TRUE(finder.barCodes.empty());
    EXPECT_EQ(Feature::ROOT_NOBUBS_FEATURE.status.bubble, Feature::REJECTED);
    EXPECT_EQ(Feature::ROOT_NOBUBS_FEATURE.status.barcode, Feature::REJECTED);
    EXPECT_EQ(Feature::ROOT_NOBUBS_FEATURE.status.rect, Feature::UNDECIDED);
    EXPECT_TRUE(Feature::ROOT_NOBUBS_FEATURE.root);
    // The same disc is a bubble in a full search.
    FeatureFinder full(img.get(), 1);
    full.findAll();
    EXPECT_EQ(full.bubbles.size(), 1u);
}

// Right after a labelling the extremes are gathered from its runs; any
// other call scans the box. Both give the same features.
TEST(FinderLabel, RunsAndBoxScanAgree) {
    const int w = 300, h = 220;
    auto img = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = std::sin(x / 9.0) + std::sin(y / 7.0) + std::sin((x + 2 * y) / 23.0) + std::sin((3 * x - y) / 31.0);
            img->at(x, y) = v > 0.6 ? 200 : 0;
        }
    FeatureFinder finder(img.get(), 8);  // mode 8: regions wider than 6 stay undecided as rectangles
    finder.detailLevel = 1000;           // ... because they are below the detail level
    Feature::DecodeStatus status;
    status.clip = status.bubble = status.barcode = Feature::REJECTED;
    const int first = finder.nextLabel;
    finder.labelRegion(0, 0, w, h, 0, 100);
    const int end = finder.nextLabel;
    const std::vector<Feature> fromRuns = finder.labelsToFeatures(status, 0, w, 0, h, first, end, 100);
    const std::vector<Feature> fromBox = finder.labelsToFeatures(status, 0, w + 5, 0, h, first, end, 100);
    ASSERT_GT(fromRuns.size(), 3u);
    ASSERT_EQ(fromRuns.size(), fromBox.size());
    for (size_t i = 0; i < fromRuns.size(); ++i) {
        const Feature& a = fromRuns[i];
        const Feature& b = fromBox[i];
        EXPECT_EQ(a.label, b.label);
        const Feature::XY* pa[8] = {&a.top, &a.bottom, &a.left, &a.right, &a.tl, &a.tr, &a.bl, &a.br};
        const Feature::XY* pb[8] = {&b.top, &b.bottom, &b.left, &b.right, &b.tl, &b.tr, &b.bl, &b.br};
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(pa[k]->x, pb[k]->x) << "label " << a.label << " point " << k;
            EXPECT_EQ(pa[k]->y, pb[k]->y) << "label " << a.label << " point " << k;
        }
    }
}
