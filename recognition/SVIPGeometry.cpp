#include "SVIPGeometry.h"

namespace SVIPTypes {

Point::Point() : x(UNSET), y(UNSET), localX(UNSET), localY(UNSET), set(false) {}
Point::Point(int x, int y) : x(x), y(y), localX(UNSET), localY(UNSET), set(true) {}
Point::Point(int x, int y, float localX, float localY) : x(x), y(y), localX(localX), localY(localY), set(true) {}
Point Point::extrapolate(const Point&, const Point&) { return Point(); }
Point Point::extrapolate(const Point&, const Point&, const Point&) { return Point(); }
Point Point::average(const std::vector<Point>&) { return Point(); }

PointArray::PointArray(int rows, int cols)
    : rows(rows > 0 && cols > 0 ? rows : 0), cols(rows > 0 && cols > 0 ? cols : 0),
      points_(static_cast<size_t>(this->rows) * this->cols) {}
PointArray* PointArray::subset(int r0, int r1, int c0, int c1) const { return new PointArray(r1 - r0 + 1, c1 - c0 + 1); }

Rect::Rect() {}
void Rect::calculateTransform() {}
void Rect::globalToLocal(Point&, bool, bool) const {}
void Rect::localToGlobal(Point&) const {}
float Rect::getArea() const { return 0; }
bool Rect::overlap(const Point&, int) const { return false; }
bool Rect::overlap(const Clip&, int) const { return false; }

bool insideQuad(const Point&, int, int, int, int, int, int, int, int) { return false; }

}  // namespace SVIPTypes
