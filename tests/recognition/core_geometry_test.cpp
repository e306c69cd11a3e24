/*
 * Tests the geometry helpers: points that hold global pixel and local quadrilateral coordinates,
 * grids of them, and quadrilaterals mapping between the two spaces. A point is unset when its set
 * flag is false, and its fields then read -999. A Rect needs all four corners before
 * calculateTransform, and the mapping, area and overlap checks rely on that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Clip.h"
#include "SVIPGeometry.h"

using namespace SVIPTypes;

namespace {

// calculateTransform runs last because it derives the k1..k3 values that globalToLocal and
// localToGlobal use from the corners set above.
Rect makeRect(Point tl, Point tr, Point bl, Point br) {
    Rect r;
    r.tl = tl;
    r.tr = tr;
    r.bl = bl;
    r.br = br;
    r.calculateTransform();
    return r;
}

// An axis-aligned 100 x 100 square at (10, 10), so local = (global - 10) / 100; for example, (60,
// 35) gives (0.5, 0.25).
Rect square100() { return makeRect(Point(10, 10), Point(110, 10), Point(10, 110), Point(110, 110)); }

}  // namespace

TEST(Point, ConstructorsAndUnsetPoint) {
    Point unset;
    EXPECT_EQ(unset.x, -999);
    EXPECT_EQ(unset.y, -999);
    EXPECT_EQ(unset.localX, -999.0f);
    EXPECT_EQ(unset.localY, -999.0f);
    EXPECT_FALSE(unset.set);
    Point p(3, 4);
    EXPECT_TRUE(p.set);
    EXPECT_EQ(p.localX, -999.0f);
}

// Two-point extrapolation repeats the step from the first point: (1, 2) to (3, 5) is a step of (2,
// 3), giving (5, 8). The local values move the same way, 0.3 + 0.2 = 0.5. Any unset input gives an
// unset result.
TEST(Point, ExtrapolateNeedsEveryPointSet) {
    Point e = Point::extrapolate(Point(1, 2, 0.1f, 0.2f), Point(3, 5, 0.3f, 0.5f));
    EXPECT_TRUE(e.set);
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, 8);
    EXPECT_FLOAT_EQ(e.localX, 0.5f);
    EXPECT_FLOAT_EQ(e.localY, 0.8f);
    EXPECT_FALSE(Point::extrapolate(Point(), Point(3, 5)).set);

    Point f = Point::extrapolate(Point(1, 1), Point(4, 1), Point(1, 6));  // p1 + p2 - p0
    EXPECT_EQ(f.x, 4);
    EXPECT_EQ(f.y, 6);
    EXPECT_FALSE(Point::extrapolate(Point(1, 1), Point(), Point(1, 6)).set);
}

TEST(Point, AverageRoundsToNearestEvenAndSkipsUnset) {
    Point a = Point::average({Point(0, 0), Point(1, 0), Point(2, 1)});
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 0);  // 1/3 rounds to 0
    Point t = Point::average({Point(0, 0), Point(1, 3), Point()});
    EXPECT_EQ(t.x, 0);  // 0.5 ties to even
    EXPECT_EQ(t.y, 2);  // 1.5 ties to even
    EXPECT_FALSE(Point::average({Point(), Point()}).set);
    EXPECT_FALSE(Point::average({}).set);
}

// Filled so that at(r, k) holds Point(k, r). The subset's (0, 0) is therefore a(1, 1), and it asks
// for row 2, which a lacks. The returned array is heap-allocated and deleted by the caller.
TEST(PointArray, ColumnMajorSubsetWithUnsetOutside) {
    PointArray a(2, 3);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 2; ++r) a.at(r, k) = Point(k, r);
    PointArray* s = a.subset(1, 2, 1, 2);
    ASSERT_EQ(s->rows, 2);
    ASSERT_EQ(s->cols, 2);
    EXPECT_EQ(s->at(0, 0).x, 1);
    EXPECT_EQ(s->at(0, 0).y, 1);
    EXPECT_EQ(s->at(0, 1).x, 2);
    EXPECT_FALSE(s->at(1, 0).set);  // row 2 is outside
    EXPECT_FALSE(s->at(1, 1).set);
    delete s;
    PointArray fresh(2, 2);
    EXPECT_FALSE(fresh.at(1, 1).set);
}

TEST(Rect, SquareMapsStraightAndClipsOutside) {
    Rect r = square100();
    // For the square, k1 = 1 and k2 = k3 = 0, so the cubic leaves the straight fraction unchanged.
    EXPECT_FLOAT_EQ(r.k1, 1.0f);
    EXPECT_FLOAT_EQ(r.k2, 0.0f);
    EXPECT_FLOAT_EQ(r.k3, 0.0f);

    Point p(60, 35);
    r.globalToLocal(p, true, false);
    EXPECT_FLOAT_EQ(p.localX, 0.5f);
    EXPECT_FLOAT_EQ(p.localY, 0.25f);

    // When clipping, a point outside keeps its pixel coordinates and comes back set, but its local
    // coordinates stay at -999.
    Point out(5, 50);
    out.set = false;
    r.globalToLocal(out, true, false);
    EXPECT_EQ(out.localX, -999.0f);
    EXPECT_EQ(out.localY, -999.0f);
    EXPECT_TRUE(out.set);
    EXPECT_EQ(out.x, 5);

    // Without clipping, the same point maps past the edge: (5 - 10) / 100 = -0.05 and (50 - 10) /
    // 100 = 0.4.
    Point free(5, 50);
    r.globalToLocal(free, false, false);
    EXPECT_FLOAT_EQ(free.localX, -0.05f);
    EXPECT_FLOAT_EQ(free.localY, 0.4f);
}

TEST(Rect, TrapezoidCubicCorrectsForPerspective) {
    // Left edge 200 long, right edge 100: the left side is nearer the camera.
    Rect r = makeRect(Point(0, 0), Point(400, 50), Point(0, 200), Point(400, 150));
    EXPECT_FLOAT_EQ(r.k1, 0.5625f);
    EXPECT_FLOAT_EQ(r.k2, -0.375f);
    EXPECT_FLOAT_EQ(r.k3, 0.8125f);
    // (200, 100) lies on the vertical midway between the edges' intercepts.
    Point p(200, 100);
    r.globalToLocal(p, false, false);
    // The straight fraction t = 0.5 becomes k1 t + k2 t² + k3 t³ = 0.28125 - 0.09375 + 0.1015625 =
    // 0.2890625.
    EXPECT_NEAR(p.localX, 0.2890625f, 1e-6);
    EXPECT_NEAR(p.localY, 0.5f, 1e-6);
    // The way back is the straight inverse: no cubic, so local (0.5, 0.5)
    // is the point midway between the intercepts.
    Point back(0, 0, 0.5f, 0.5f);
    r.localToGlobal(back);
    EXPECT_EQ(back.x, 200);
    EXPECT_EQ(back.y, 100);
}

TEST(Rect, UniformDividesBothAxesByTheLargerSide) {
    Rect r = makeRect(Point(0, 0), Point(200, 0), Point(0, 100), Point(200, 100));
    Point p(200, 100);
    // Both axes use the larger side, 200: x gives 200 / 200 = 1 and y gives 100 / 200 = 0.5.
    r.globalToLocal(p, true, true);
    EXPECT_FLOAT_EQ(p.localX, 1.0f);
    EXPECT_FLOAT_EQ(p.localY, 0.5f);
}

TEST(Rect, LocalToGlobalInvertsTheCorners) {
    // Local (0, 0) maps to tl, (1, 1) to br and (1, 0) to tr, even with slightly skewed corners.
    Rect r = makeRect(Point(12, 20), Point(212, 24), Point(8, 170), Point(208, 174));
    Point a(0, 0, 0.0f, 0.0f), b(0, 0, 1.0f, 1.0f), c(0, 0, 1.0f, 0.0f);
    r.localToGlobal(a);
    r.localToGlobal(b);
    r.localToGlobal(c);
    EXPECT_EQ(a.x, 12);
    EXPECT_EQ(a.y, 20);
    EXPECT_EQ(b.x, 208);
    EXPECT_EQ(b.y, 174);
    EXPECT_EQ(c.x, 212);
    EXPECT_EQ(c.y, 24);
}

TEST(Rect, DegenerateCornersNeverGiveUndefinedPixels) {
    // All four corners coincide, so the sides have zero length. Results must still be set, and not
    // even the corner point counts as overlapping.
    Rect r = makeRect(Point(5, 5), Point(5, 5), Point(5, 5), Point(5, 5));
    Point p(0, 0, 0.5f, 0.5f);
    r.localToGlobal(p);
    EXPECT_TRUE(p.set);
    Point q(7, 7);
    r.globalToLocal(q, true, true);
    EXPECT_TRUE(q.set);
    EXPECT_FALSE(r.overlap(Point(5, 5), 0));
}

TEST(Rect, AreaOfSquareAndSkewedQuadrilateral) {
    EXPECT_FLOAT_EQ(square100().getArea(), 10000.0f);
    // The parallel sides are 10 and 20 long, 10 apart: (10 + 20) / 2 * 10 = 150.
    EXPECT_FLOAT_EQ(makeRect(Point(0, 0), Point(10, 0), Point(0, 10), Point(20, 10)).getArea(), 150.0f);
}

TEST(Rect, OverlapGrowsByTheMargin) {
    Rect r = square100();
    // The margin widens every side. The right edge at 110 reaches 115, so 113 is inside and 116 is
    // not; the other three sides work the same way.
    const struct {
        Point p;
        int margin;
        bool inside;
    } cases[] = {
        {Point(60, 60), 0, true},   {Point(10, 10), 0, true},  // corner, ends included
        {Point(113, 60), 5, true},  {Point(116, 60), 5, false},
        {Point(60, 7), 5, true},    {Point(60, 4), 5, false},
        {Point(7, 60), 5, true},    {Point(4, 60), 5, false},
        {Point(60, 113), 5, true},  {Point(60, 116), 5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(r.overlap(c.p, c.margin), c.inside) << c.p.x << "," << c.p.y;

    // Moving only br within 5 of the square is enough for the clip to overlap; moving it far away
    // makes it not overlap.
    Clip clip;
    clip.tl = Point(200, 200);
    clip.bl = Point(200, 250);
    clip.br = Point(113, 60);  // only the last corner is near the rectangle
    EXPECT_TRUE(r.overlap(clip, 5));
    clip.br = Point(300, 250);
    EXPECT_FALSE(r.overlap(clip, 5));
}
