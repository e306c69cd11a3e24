/*
 * Checks the bubble measures and filters: the lookup tables, the ring score, the two darkness
 * measures, createBubble's move to a better centre, and BubbleFilter's duplicate, radius and score
 * passes. Images are built on 0 or on one uniform value, with the rings drawn bright, so each
 * expected number follows from the drawn pixels. The last tests restate each measure and the
 * duplicate rule from its definition and require the library to agree exactly on random inputs,
 * including centres beyond the border.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "Bubble.h"
#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

// Builds an image of the given size with every byte set to v; the caller owns it through the
// unique_ptr.
std::unique_ptr<Image> blank(int w, int h, unsigned char v = 0) {
    std::unique_ptr<Image> img(new Image(w, h, nullptr));
    std::fill(img->data, img->data + img->size, v);
    return img;
}

// A thin bright ring (ink in "hdome"): the samples whose rounded distance
// is r.
void drawRing(Image& img, int cx, int cy, int r, unsigned char v) {
    // Every pixel is tested, so the ring is clipped at the border; with r = 6 around (30, 30) it
    // marks (36, 30) and (30, 36) but never the centre.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (std::lround(std::hypot(x - cx, y - cy)) == r) img.at(x, y) = v;
}

// Marks distances up to r + 1, so it covers every pixel that drawRing marks for the same r (those
// lie below r + 0.5) and the whole inside as well.
void drawDisc(Image& img, int cx, int cy, int r, unsigned char v) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (std::hypot(x - cx, y - cy) <= r + 1) img.at(x, y) = v;
}

Bubble at(int x, int y, float radius, float score) {
    Bubble b;
    b.position = Point(x, y);
    b.radius = radius;
    b.score = score;
    return b;
}

std::vector<float> scores(const std::vector<Bubble>& list) {
    std::vector<float> out;
    for (const Bubble& b : list) out.push_back(b.score);
    return out;
}

std::vector<float> radii(const std::vector<Bubble>& list) {
    std::vector<float> out;
    for (const Bubble& b : list) out.push_back(b.radius);
    return out;
}

}  // namespace

// The roots are rounded, not truncated: sqrt(3) = 1.73 gives 2 and sqrt(1250) = 35.36 gives 35.
// normTable[d] counts the offsets whose rounded distance is d, so the 3 x 3 square around the
// centre gives the 8 of d = 1, and the 26 entries add up to every offset within rounded distance
// 25.
TEST(BubbleLookup, TablesHoldRoundedRootsAndRingCounts) {
    Bubble::buildLookup();
    EXPECT_EQ(Bubble::sqrtTable[0], 0);
    EXPECT_EQ(Bubble::sqrtTable[2], 1);
    EXPECT_EQ(Bubble::sqrtTable[3], 2);
    EXPECT_EQ(Bubble::sqrtTable[1250], 35);
    const std::vector<int> head(Bubble::normTable, Bubble::normTable + 8);
    EXPECT_EQ(head, (std::vector<int>{1, 8, 12, 16, 32, 28, 40, 40}));
    EXPECT_EQ(Bubble::normTable[25], 168);
    EXPECT_EQ(std::accumulate(Bubble::normTable, Bubble::normTable + 26, 0), 2053);
}

TEST(BubbleScore, UniformImageScoresZeroEverywhere) {
    auto img = blank(80, 80, 137);
    // By the definition written in refScore, each ring mean and each side sample here is 137, so
    // the factor ring mean minus m is 0 for every radius and centre.
    for (int r : {1, 2, 6, 12, 20})
        for (int x : {30, 40, 45}) EXPECT_EQ(Bubble::getBubbleScore(img.get(), x, 40, r), 0) << "r=" << r;
}

TEST(BubbleScore, RingScoresAtItsRadiusAndOutsideSamplesReadZero) {
    auto img = blank(60, 60);
    drawRing(*img, 30, 30, 6, 200);
    const int atRadius = Bubble::getBubbleScore(img.get(), 30, 30, 6);
    EXPECT_GT(atRadius, 100);
    // Off-centre and the wrong radius score lower.
    EXPECT_LT(Bubble::getBubbleScore(img.get(), 33, 30, 6), atRadius);
    EXPECT_LT(Bubble::getBubbleScore(img.get(), 30, 30, 3), atRadius);
    // A circle that hangs over the border, and radii outside 1..25, are safe.
    EXPECT_GE(Bubble::getBubbleScore(img.get(), 0, 0, 24), 0);
    EXPECT_EQ(Bubble::getBubbleScore(img.get(), 30, 30, 0), 0);
    EXPECT_EQ(Bubble::getBubbleScore(img.get(), 30, 30, 26), 0);
}

TEST(BubbleIntensity, FilledDiscIsDarkerThanRing) {
    auto ring = blank(60, 60);
    auto disc = blank(60, 60);
    drawRing(*ring, 30, 30, 6, 200);
    drawDisc(*disc, 30, 30, 6, 200);
    // Every ring pixel lies at distance 5.5 or more, where the tent weight for r = 6 is already 0,
    // so the ring measures little or nothing while the disc has ink under the whole tent.
    EXPECT_GT(Bubble::getBubbleIntensity(disc.get(), 30, 30, 6), 2 * Bubble::getBubbleIntensity(ring.get(), 30, 30, 6));
    EXPECT_GT(Bubble::getBubbleIntensityAlt1(disc.get(), 30, 30, 6),
              2 * Bubble::getBubbleIntensityAlt1(ring.get(), 30, 30, 6));
    // Uniform values: the weighted root mean square is the value times the
    // weighted share; alt1 is exactly the value.
    auto flat = blank(40, 40, 100);
    // With q = 100 at every sample, alt1 is sqrt(sum w * 100^2 / sum w) = 100, whatever the
    // weights are.
    EXPECT_FLOAT_EQ(Bubble::getBubbleIntensityAlt1(flat.get(), 20, 20, 6), 100.0f);
    EXPECT_EQ(Bubble::getBubbleIntensity(blank(40, 40).get(), 20, 20, 6), 0.0f);
}

TEST(BubbleCreate, PicksTheBestNeighbourAndKeepsTheFeature) {
    auto img = blank(60, 60);
    drawRing(*img, 31, 30, 6, 200);
    Bubble b;
    b.feature.label = 77;
    // Starting at (30, 30) for a ring centred on (31, 30), the test expects a one-pixel move to
    // the right, the radius kept at 6, score and intensity measured at the new centre, and the
    // feature left alone.
    Bubble::createBubble(img.get(), b, 30, 30, 6);
    EXPECT_EQ(b.position.x, 31);
    EXPECT_EQ(b.position.y, 30);
    EXPECT_EQ(b.radius, 6.0f);
    EXPECT_EQ(b.score, static_cast<float>(Bubble::getBubbleScore(img.get(), 31, 30, 6)));
    EXPECT_EQ(b.intensity, Bubble::getBubbleIntensity(img.get(), 31, 30, 6));
    EXPECT_EQ(b.feature.label, 77);
}

TEST(BubbleCreate, EqualNeighboursKeepTheEarlierOne) {
    // A ring mirrored about x = 30: (31, 30) and (29, 30) score the same and
    // better than (30, 30); the right one is tried first and stays.
    auto img = blank(60, 60);
    drawRing(*img, 29, 30, 6, 200);
    drawRing(*img, 31, 30, 6, 200);
    const int right = Bubble::getBubbleScore(img.get(), 31, 30, 6);
    ASSERT_EQ(right, Bubble::getBubbleScore(img.get(), 29, 30, 6));
    // Skips rather than fails when this drawing lets the centre score at least as well, since then
    // no neighbour would be taken.
    if (right <= Bubble::getBubbleScore(img.get(), 30, 30, 6)) GTEST_SKIP() << "centre scores best on this fixture";
    Bubble b;
    Bubble::createBubble(img.get(), b, 30, 30, 6);
    EXPECT_EQ(b.position.x, 31);
}

TEST(BubbleMisc, NewBubbleAndStddev) {
    Bubble b;
    EXPECT_EQ(b.position.x, 0);
    EXPECT_EQ(b.position.y, 0);
    EXPECT_EQ(b.position.localX, -999.0f);
    EXPECT_TRUE(b.position.set);
    EXPECT_EQ(b.radius + b.score + b.intensity + b.intensity_alt1, 0.0f);
    // Population standard deviation: the mean is 5, the squared deviations 9, 1, 1, 1, 0, 0, 4, 16
    // sum to 32, and 32 / 8 = 4 has root 2.
    EXPECT_FLOAT_EQ(Bubble::stddev8(2, 4, 4, 4, 5, 5, 7, 9), 2.0f);
    EXPECT_FLOAT_EQ(Bubble::stddev8(3, 3, 3, 3, 3, 3, 3, 3), 0.0f);
}

TEST(BubbleFilter, DuplicatesCompareTheRadiusWithTheSquaredDistance) {
    struct Case {
        const char* name;
        std::vector<Bubble> in;
        std::vector<float> keptScores;
    };
    // A later bubble duplicates a kept one when its own radius exceeds the squared pixel distance:
    // radius 2 against 1 is a duplicate, radius 1 against 1 is not. In the third case (11, 10)
    // with radius 5 beats the squared distances 1 and 4, so it replaces both kept bubbles and 30
    // appears twice; (13, 10) with radius 2 against 9 had been kept.
    const Case cases[] = {
        {"radius 2, 1 apart: duplicates, first stays", {at(10, 10, 2, 50), at(11, 10, 2, 40)}, {50}},
        {"radius 2, 1 apart: higher second replaces", {at(10, 10, 2, 40), at(11, 10, 2, 50)}, {50}},
        {"radius 1, 1 apart: not duplicates", {at(10, 10, 1, 40), at(11, 10, 1, 50)}, {40, 50}},
        {"replaces every bubble it duplicates",
         {at(10, 10, 2, 10), at(13, 10, 2, 20), at(11, 10, 5, 30)},
         {30, 30}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases) {
        BubbleFilter f(c.in);
        f.duplicateFilter();
        EXPECT_EQ(scores(f.bubbles), c.keptScores) << c.name;
        EXPECT_TRUE(f.rejected.empty()) << c.name;
    }
}

TEST(BubbleFilter, RadiusAndScoreBoundsAreStrict) {
    struct Case {
        const char* name;
        std::vector<float> values;
        bool byRadius;
        std::vector<float> kept;
        std::vector<float> rejected;
    };
    // The radius bounds are 0.66 and 1.5 times the mean: mean 13.75 gives 20.625, and mean 8.6
    // gives 5.676, below which 3 falls. A score is kept only above half the mean, so with mean 40
    // the 20 goes even though it equals half.
    const Case cases[] = {
        {"mean 11.5: all four stay", {10, 10, 10, 16}, true, {10, 10, 10, 16}, {}},
        {"mean 13.75: 25 is beyond 20.625", {10, 10, 10, 25}, true, {10, 10, 10}, {25}},
        {"lower bound 0.66 x mean", {3, 10, 10, 10, 10}, true, {10, 10, 10, 10}, {3}},
        {"score mean 73.3: 20 is below half", {100, 100, 20}, false, {100, 100}, {20}},
        {"score exactly half the mean goes", {60, 40, 20}, false, {60, 40}, {20}},
        {"empty list", {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Bubble> in;
        for (float v : c.values) in.push_back(c.byRadius ? at(0, 0, v, 1) : at(0, 0, 5, v));
        BubbleFilter f(in);
        c.byRadius ? f.radiusFilter() : f.scoreFilter();
        EXPECT_EQ(c.byRadius ? radii(f.bubbles) : scores(f.bubbles), c.kept) << c.name;
        EXPECT_EQ(c.byRadius ? radii(f.rejected) : scores(f.rejected), c.rejected) << c.name;
    }
}

TEST(BubbleFilter, DebugImageDrawsKeptThenRejectedAndClips) {
    // Mean score 67 puts half at 33.5, so only the third bubble is rejected; the next line adds a
    // rejected one by hand on a kept position.
    BubbleFilter f({at(1, 1, 5, 100), at(10, 10, 5, 100), at(30, 30, 5, 1)});
    f.scoreFilter();
    ASSERT_EQ(f.rejected.size(), 1u);
    f.rejected.push_back(at(11, 10, 5, 1));  // drawn over a kept one
    auto ref = blank(32, 24);
    // The drawing takes the reference image's size, and the caller owns it.
    std::unique_ptr<Image> img(f.getBubbleImage(ref.get()));
    ASSERT_EQ(img->width, 32);
    ASSERT_EQ(img->height, 24);
    EXPECT_EQ(img->at(0, 0), 255);   // clipped square at the corner
    EXPECT_EQ(img->at(7, 10), 255);  // kept square edge
    EXPECT_EQ(img->at(11, 10), 80);  // rejected over kept
    EXPECT_EQ(img->at(20, 20), 0);
    EXPECT_EQ(img->at(28, 22), 0);   // the rejected one at (30, 30) is clipped away below row 24
    EXPECT_EQ(img->at(29, 23), 0);
}

TEST(BubbleFilter, DuplicateFilterMatchesThePairwiseRuleOnCrowdedLists) {
    // The filter looks only at kept bubbles near each candidate; on crowded
    // random lists it must keep exactly what comparing with every kept
    // bubble in order keeps.
    // The last rounds use radii that reach over several cells of the index,
    // and beyond the point where it gives way to the plain scan.
    std::mt19937 rng(3);
    for (int round = 0; round < 240; ++round) {
        std::vector<Bubble> in;
        // Rounds 0 to 199 crowd 600 bubbles into squares of 10 to 105 pixels with radii below 30;
        // rounds 200 to 229 spread them over 400 pixels with radii up to 399, and the last ten use
        // radii up to 5999. The -5 shift gives some centres negative coordinates.
        const int spread = round < 200 ? 10 + round % 20 * 5 : 400;
        const unsigned maxRadius = round < 200 ? 30 : round < 230 ? 400 : 6000;
        for (int i = 0; i < 600; ++i)
            in.push_back(at(static_cast<int>(rng() % spread) - 5, static_cast<int>(rng() % spread) - 5,
                            static_cast<float>(rng() % maxRadius), static_cast<float>(rng() % 8)));
        std::vector<Bubble> expected;
        for (const Bubble& a : in) {
            bool duplicate = false;
            // Each candidate is compared with every kept bubble, replacements included, and
            // replaces in place each one it duplicates and outscores, so the order is kept and one
            // bubble may fill several slots.
            for (Bubble& p : expected) {
                const int dx = a.position.x - p.position.x, dy = a.position.y - p.position.y;
                if (a.radius > static_cast<float>(dx * dx + dy * dy)) {
                    duplicate = true;
                    if (a.score > p.score) p = a;
                }
            }
            if (!duplicate) expected.push_back(a);
        }
        BubbleFilter f(in);
        f.duplicateFilter();
        ASSERT_EQ(f.bubbles.size(), expected.size()) << "round " << round;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(f.bubbles[i].position.x, expected[i].position.x);
            EXPECT_EQ(f.bubbles[i].position.y, expected[i].position.y);
            EXPECT_EQ(f.bubbles[i].score, expected[i].score);
            EXPECT_EQ(f.bubbles[i].radius, expected[i].radius);
        }
    }
}

namespace {

int refSample(const Image& img, int x, int y) {
    // Samples off the image read as 0.
    return x < 0 || y < 0 || x >= img.width || y >= img.height ? 0 : img.at(x, y);
}

// The measures written straight from their definitions, pixel by pixel.
int refScore(const Image& img, int x, int y, int r) {
    // R is capped at 25, the last table entry, and mean[d] is the integer average of ring d. j
    // starts at r - 1 and moves outward while the next ring is darker, at most to r + 3 and to R -
    // 1: for r = 6, R is 11 and j stops by 9.
    const int R = std::min(r + 5, 25);
    int sum[26] = {0};
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            const int d = static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
            if (d <= R) sum[d] += refSample(img, x + dx, y + dy);
        }
    int mean[26];
    for (int d = 0; d <= R; ++d) mean[d] = sum[d] / Bubble::normTable[d];
    int j = r - 1;
    while (j < R - 1 && j < r + 3 && mean[j + 1] < mean[j]) ++j;
    // side averages three samples across the axis at distance j; each of the four averages for m
    // leaves out one side and the smallest is kept, so one bright side alone cannot lift m.
    auto side = [&](int x0, int y0, int sx, int sy) {
        return static_cast<float>(refSample(img, x0 - sx, y0 - sy) + refSample(img, x0, y0) + refSample(img, x0 + sx, y0 + sy)) / 3;
    };
    const float L = side(x - j, y, 0, 1), Rt = side(x + j, y, 0, 1), T = side(x, y - j, 1, 0), B = side(x, y + j, 1, 0);
    const float m = std::min(std::min((Rt + T + B) / 3, (L + T + B) / 3), std::min((L + Rt + T) / 3, (L + Rt + B) / 3));
    // The score is r times how far the mean of ring r exceeds m, truncated and never below 0.
    const float s = static_cast<float>(r) * (static_cast<float>(mean[r]) - m);
    return s > 0 ? static_cast<int>(s) : 0;
}

float refWeight(int dx, int dy, int r) {
    // A tent of height 2 around distance r / 2: for r = 6 the weight is 2 at distance 3 and falls
    // to 0 at distance 1 or less and at 5 or more.
    const float w = 2.0f - std::fabs(std::sqrt(static_cast<float>(dx * dx + dy * dy)) - static_cast<float>(r) / 2);
    return w > 0 ? w : 0.0f;
}

float refIntensity(const Image& img, int x, int y, int r) {
    const int h = std::max(r - 1, 1);
    long long S = 0, N = 0;
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            // Each weighted value is truncated to an integer before squaring, and N counts every
            // sample of the (2h + 1)^2 square, zero weights included, so the result is a root mean
            // square over the whole square.
            const long long v = static_cast<long long>(refWeight(dx, dy, r) * static_cast<float>(refSample(img, x + dx, y + dy)));
            S += v * v;
            ++N;
        }
    return std::sqrt(static_cast<float>(S) / static_cast<float>(N));
}

float refIntensityAlt1(const Image& img, int x, int y, int r) {
    const int h = std::max(r - 1, 1);
    float S = 0, W = 0;
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            const int px = x + dx, py = y + dy;
            // q is the smallest of the sample and its right, left and lower neighbours; the sample
            // above is not read.
            const int q = std::min(std::min(refSample(img, px, py), refSample(img, px + 1, py)),
                                   std::min(refSample(img, px - 1, py), refSample(img, px, py + 1)));
            const float w = refWeight(dx, dy, r);
            S += w * static_cast<float>(q * q);
            W += w;
        }
    return std::sqrt(S / W);
}

}  // namespace

TEST(BubbleMeasures, MatchTheirDefinitionsEverywhere) {
    // Random samples, every radius, centres inside, at and beyond the border.
    std::mt19937 rng(11);
    auto img = blank(70, 60);
    // About one sample in four is 255 and the rest are random.
    for (int i = 0; i < img->size; ++i) img->data[i] = static_cast<unsigned char>(rng() % 4 ? rng() : 255);
    Bubble::buildLookup();
    for (int r = 1; r <= 25; ++r)
        for (int k = 0; k < 12; ++k) {
            // Centres run from -10 to 79 across and from -10 to 69 down, past every edge of the 70
            // x 60 image.
            const int x = static_cast<int>(rng() % 90) - 10, y = static_cast<int>(rng() % 80) - 10;
            // EXPECT_EQ on float results: the fast measures must give the very same value, not
            // merely a close one.
            EXPECT_EQ(Bubble::getBubbleScore(img.get(), x, y, r), refScore(*img, x, y, r)) << x << "," << y << " r" << r;
            EXPECT_EQ(Bubble::getBubbleIntensity(img.get(), x, y, r), refIntensity(*img, x, y, r)) << x << "," << y << " r" << r;
            EXPECT_EQ(Bubble::getBubbleIntensityAlt1(img.get(), x, y, r), refIntensityAlt1(*img, x, y, r))
                << x << "," << y << " r" << r;
        }
}
