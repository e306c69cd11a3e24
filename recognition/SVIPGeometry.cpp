/*
 * Implements the point, point-grid and quadrilateral types declared in SVIPGeometry.h. A Rect fits
 * a line to each edge through its corners. calculateTransform turns those lines into two families
 * of lines that run between opposite edges, plus a perspective cubic, and must run before
 * globalToLocal or localToGlobal. globalToLocal finds the line of each family through a pixel;
 * localToGlobal intersects the two lines that local coordinates select. insideQuad splits a
 * quadrilateral into two triangles on one diagonal, and overlap uses it with corners pushed
 * outward by a margin.
 */
#include "SVIPGeometry.h"

#include <algorithm>
#include <cmath>

#include "Clip.h"

namespace SVIPTypes {

namespace {

// Nearest integer of a float; a value that no int holds (a degenerate
// quadrilateral gives infinities) becomes the unset coordinate instead of
// an undefined conversion.
int roundToInt(float v) {
    // Written as a negated comparison so that NaN fails it as well; the 2e9 limit stays below the
    // largest int.
    if (!(std::fabs(v) < 2.0e9f)) return Point::UNSET;
    return static_cast<int>(std::lround(v));
}

}  // namespace

Point::Point() : x(UNSET), y(UNSET), localX(UNSET), localY(UNSET), set(false) {}
Point::Point(int x, int y) : x(x), y(y), localX(UNSET), localY(UNSET), set(true) {}
Point::Point(int x, int y, float localX, float localY) : x(x), y(y), localX(localX), localY(localY), set(true) {}

Point Point::extrapolate(const Point& p0, const Point& p1) {
    if (!p0.set || !p1.set) return Point();
    // Continues the step from p0 to p1: p0 (10, 20) and p1 (15, 22) give (20, 24).
    return Point(2 * p1.x - p0.x, 2 * p1.y - p0.y, 2 * p1.localX - p0.localX, 2 * p1.localY - p0.localY);
}

Point Point::extrapolate(const Point& p0, const Point& p1, const Point& p2) {
    if (!p0.set || !p1.set || !p2.set) return Point();
    // The fourth corner of the parallelogram whose corner p0 lies opposite it: p0 (0, 0), p1 (10,
    // 0), p2 (0, 10) give (10, 10).
    return Point(p1.x + p2.x - p0.x, p1.y + p2.y - p0.y, p1.localX + p2.localX - p0.localX,
                 p1.localY + p2.localY - p0.localY);
}

Point Point::average(const std::vector<Point>& points) {
    long sx = 0, sy = 0;
    float slx = 0, sly = 0;
    int n = 0;
    for (const Point& p : points) {
        // Skipping unset points keeps their -999 out of the sums.
        if (!p.set) continue;
        sx += p.x;
        sy += p.y;
        slx += p.localX;
        sly += p.localY;
        ++n;
    }
    if (n == 0) return Point();
    const float fn = static_cast<float>(n);
    // rint: nearest, ties to even
    return Point(static_cast<int>(std::rint(static_cast<float>(sx) / fn)),
                 static_cast<int>(std::rint(static_cast<float>(sy) / fn)), slx / fn, sly / fn);
}

// ---------------------------------------------------------------------------

PointArray::PointArray(int rows, int cols)
    : rows(rows > 0 && cols > 0 ? rows : 0),
      cols(rows > 0 && cols > 0 ? cols : 0),
      points_(static_cast<size_t>(this->rows) * this->cols) {}

PointArray* PointArray::subset(int r0, int r1, int c0, int c1) const {
    // When r1 < r0 or c1 < c0 the constructor makes an empty 0 x 0 array.
    PointArray* out = new PointArray(r1 - r0 + 1, c1 - c0 + 1);
    for (int k = 0; k < out->cols; ++k)
        for (int r = 0; r < out->rows; ++r)
            if (inside(r0 + r, c0 + k)) out->at(r, k) = at(r0 + r, c0 + k);
    return out;
}

// ---------------------------------------------------------------------------

Rect::Rect() {}

void Rect::calculateTransform() {
    const int x0 = tl.x, y0 = tl.y, x1 = tr.x, y1 = tr.y, x2 = bl.x, y2 = bl.y, x3 = br.x, y3 = br.y;
    auto ratio = [](int num, int den) { return static_cast<float>(num) / static_cast<float>(den); };
    // The top and bottom edges take slopes as dy/dx; the left and right edges take them as dx/dy.
    mT = ratio(y1 - y0, x1 - x0);
    cT = y1 - mT * x1;
    mB = ratio(y3 - y2, x3 - x2);
    cB = y3 - mB * x3;
    mL = ratio(x2 - x0, y2 - y0);
    cL = x0 - mL * y0;
    mR = ratio(x3 - x1, y3 - y1);
    cR = x1 - mR * y1;
    // The slope of a line between left and right varies linearly with its intercept, through (cL,
    // mL) and (cR, mR).
    aX = (mL - mR) / (cL - cR);
    bX = mL - aX * cL;
    aY = (mT - mB) / (cT - cB);
    bY = mT - aY * cT;

    auto length = [](int dx, int dy) {
        return static_cast<float>(std::sqrt(static_cast<double>(static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy)));
    };
    const float L = length(x2 - x0, y2 - y0);
    const float R = length(x3 - x1, y3 - y1);
    // Slopes p at the left edge and q at the right one: the longer edge is
    // nearer the camera, so local x grows more slowly there.
    float p = (L + R) / (2 * L);
    p = p * p;
    float q = (L + R) / (2 * R);
    q = q * q;
    k1 = p;
    k2 = 3 - 2 * p - q;
    k3 = 1 - k1 - k2;
}

void Rect::globalToLocal(Point& p, bool clip, bool uniform) const {
    const float X = static_cast<float>(p.x), Y = static_cast<float>(p.y);
    // Solves X = (aX c + bX) Y + c for the intercept c of the family line through the pixel, then
    // measures it from the left edge.
    const float u = (X - bX * Y) / (aX * Y + 1) - cL;
    const float v = (Y - bY * X) / (aY * X + 1) - cT;
    float W = cR - cL, H = cB - cT;
    // The point counts as set even when clipping marks it with local -999.
    p.set = true;
    if (clip && (u < 0 || v < 0 || u > W || v > H)) {
        p.localX = p.localY = Point::UNSET;
        return;
    }
    // Dividing both axes by the same length keeps the aspect ratio.
    if (uniform) W = H = std::max(W, H);
    const float s = u / W;
    p.localX = k1 * s + k2 * s * s + k3 * s * s * s;
    p.localY = v / H;
}

void Rect::localToGlobal(Point& p) const {
    const float W = cR - cL, H = cB - cT;
    const float a = cL + W * p.localX;
    const float b = cT + H * p.localY;
    const float m1 = aX * a + bX;
    const float m2 = aY * b + bY;
    // This intersects x = m1 y + a with y = m2 x + b. When the lines are parallel, det is 0 and
    // roundToInt yields UNSET.
    const float det = 1 - m1 * m2;
    p.x = roundToInt((m1 * b + a) / det);
    p.y = roundToInt((m2 * a + b) / det);
    p.set = true;
}

float Rect::getArea() const {
    const long long x0 = tl.x, y0 = tl.y, x1 = tr.x, y1 = tr.y, x2 = bl.x, y2 = bl.y, x3 = br.x, y3 = br.y;
    // Twice the areas of triangles tl-tr-bl and tr-bl-br, computed in 64 bits so the products
    // cannot overflow.
    const long long a1 = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    const long long a2 = (x1 - x3) * (y2 - y3) - (y1 - y3) * (x2 - x3);
    return static_cast<float>(std::llabs(a1) + std::llabs(a2)) / 2;
}

bool Rect::overlap(const Point& p, int m) const {
    // The corners are listed around the boundary so that tl and br form the diagonal.
    return insideQuad(p, tl.x - m, tl.y - m, bl.x - m, bl.y + m, br.x + m, br.y + m, tr.x + m, tr.y - m);
}

bool Rect::overlap(const Clip& c, int margin) const {
    // Only the clip's tl, bl and br corners are tested.
    return overlap(c.tl, margin) || overlap(c.bl, margin) || overlap(c.br, margin);
}

namespace {

bool insideTriangle(long long px, long long py, long long g0x, long long g0y, long long g1x, long long g1y, long long g2x,
                    long long g2y) {
    // d is twice the signed area of the triangle.
    const long long d = (g1y - g2y) * (g0x - g2x) + (g2x - g1x) * (g0y - g2y);
    if (d == 0) return false;  // degenerate: the weights would not be finite
    const float w0 = static_cast<float>((g1y - g2y) * (px - g2x) + (g2x - g1x) * (py - g2y)) / static_cast<float>(d);
    const float w1 = static_cast<float>((g2y - g0y) * (px - g2x) + (g0x - g2x) * (py - g2y)) / static_cast<float>(d);
    const float w2 = 1 - w0 - w1;
    // Inclusive bounds count points on an edge as inside.
    auto unit = [](float w) { return w >= 0 && w <= 1; };
    return unit(w0) && unit(w1) && unit(w2);
}

}  // namespace

bool insideQuad(const Point& p, int g0x, int g0y, int g1x, int g1y, int g2x, int g2y, int g3x, int g3y) {
    return insideTriangle(p.x, p.y, g0x, g0y, g1x, g1y, g2x, g2y) || insideTriangle(p.x, p.y, g0x, g0y, g3x, g3y, g2x, g2y);
}

}  // namespace SVIPTypes
