// Sheet geometry: pixel ("global") positions, their place inside a
// quadrilateral ("local", 0 to 1 across it), grids of points and the
// quadrilateral with its mapping.
#pragma once

#include <vector>

#include <json/value.h>

namespace SVIPTypes {

class Clip;

// A position in pixels of the analysed image and, once mapped, in local
// coordinates of some Rect. The unset point is (-999, -999) with local
// coordinates -999 and `set` false; a local coordinate below 0 means "not
// mapped" and is never written to JSON.
class Point {
public:
    static constexpr int UNSET = -999;

    int x;
    int y;
    float localX;
    float localY;
    bool set;

    Point();                                          // the unset point
    Point(int x, int y);                              // local -999, set
    Point(int x, int y, float localX, float localY);  // set

    // 2 p1 - p0 in every coordinate; the unset point unless both are set.
    static Point extrapolate(const Point& p0, const Point& p1);
    // p1 + p2 - p0 in every coordinate; the unset point unless all are set.
    static Point extrapolate(const Point& p0, const Point& p1, const Point& p2);
    // Mean of the set points (pixels rounded to nearest, ties to even);
    // the unset point when none is set.
    static Point average(const std::vector<Point>& points);

    // {"global_x", "global_y"[, "local_x"][, "local_y"]}; locals only when >= 0.
    Json::Value toJSON() const;
};

// A rows x cols grid of points stored column by column: cell (r, k) is
// element r + k * rows. A new array holds unset points.
class PointArray {
public:
    int rows;
    int cols;

    PointArray(int rows, int cols);  // negative sizes count as 0

    Point& at(int r, int k) { return points_[r + k * rows]; }
    const Point& at(int r, int k) const { return points_[r + k * rows]; }
    bool inside(int r, int k) const { return r >= 0 && k >= 0 && r < rows && k < cols; }

    // A new (r1 - r0 + 1) x (c1 - c0 + 1) array, cell (r, k) a copy of
    // (r0 + r, c0 + k); source cells outside this array give unset points.
    // The caller owns the result.
    PointArray* subset(int r0, int r1, int c0, int c1) const;

private:
    std::vector<Point> points_;
};

// A quadrilateral (corners in image pixels) and the mapping between pixels
// and local coordinates. The coefficients are valid after calculateTransform.
class Rect {
public:
    Point tl, tr, bl, br;

    // top edge y = mT x + cT, bottom y = mB x + cB,
    // left edge x = mL y + cL, right x = mR y + cR
    float mT = 0, cT = 0, mB = 0, cB = 0, mL = 0, cL = 0, mR = 0, cR = 0;
    // slopes of the line families between the edges: m = a * intercept + b
    float bX = 0, aX = 0, bY = 0, aY = 0;
    // perspective cubic for local x
    float k1 = 0, k2 = 0, k3 = 0;

    Rect();  // four unset corners

    void calculateTransform();
    // Sets p's local coordinates (and its flag) from its pixels. With clip,
    // a point outside gets local -999; with uniform both axes are divided
    // by the larger of width and height.
    void globalToLocal(Point& p, bool clip, bool uniform) const;
    // Sets p's pixels from its local coordinates (straight inverse, no cubic).
    void localToGlobal(Point& p) const;
    float getArea() const;
    bool overlap(const Point& p, int margin) const;
    bool overlap(const Clip& c, int margin) const;

    // {"tl", "tr", "bl", "br"} as point objects.
    Json::Value toJSON() const;
};

// Barycentric test shared by Rect and Clip: whether p lies in triangle
// g0 g1 g2 or in triangle g0 g3 g2 (integer corners).
bool insideQuad(const Point& p, int g0x, int g0y, int g1x, int g1y, int g2x, int g2y, int g3x, int g3y);

}  // namespace SVIPTypes
