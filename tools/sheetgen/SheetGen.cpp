// Drawing: shapes in design units are rasterised at `supersample` times the
// output size straight through the camera's projective map (straight marks as
// mapped quadrilaterals, round ones by mapping each sub-sample back), so
// rotation and perspective never resample an already drawn picture.
#include "SheetGen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace sheetgen {

namespace {

// All shapes are laid out in this design frame; forwardMap scales it to the output size.
constexpr double kDesignW = 800.0;
constexpr double kDesignH = 600.0;
constexpr double kPi = 3.14159265358979323846;

// ---- projective map -------------------------------------------------------

using Mat3 = std::array<double, 9>;

// Row-major 3x3 product; in mul(a, b) the matrix b acts on a point first.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}

// Inverse by cofactors over the determinant; A, B and C are the cofactors of the first row, which
// also give the determinant.
Mat3 inverse(const Mat3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6],
                 h = m[7], i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (std::fabs(det) < 1e-12) throw SpecError("camera transform is singular");
    const double k = 1.0 / det;
    return {A * k, -(b * i - c * h) * k, (b * f - c * e) * k,
            B * k, (a * i - c * g) * k,  -(a * f - c * d) * k,
            C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

// Homogeneous map, divided by w; rasterise checks the sign of w itself before trusting the result.
Vec2 apply(const Mat3& m, Vec2 p) {
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// Design units -> output pixels, camera included.
Mat3 forwardMap(const PictureSpec& spec) {
    // Applied right to left: design units to output pixels, frame centre to the origin, rotation
    // and scale about it, keystone, then back to the centre.
    const double W = spec.width, H = spec.height;
    const double sx = W / kDesignW, sy = H / kDesignH;
    // Pixel (x, y) of the design frame covers the same area as output pixel
    // ((x + 0.5) sx - 0.5, ...): pixel centres, not pixel corners, line up.
    const Mat3 design = {sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1};
    // Centre of the pixel grid, e.g. 399.5 for width 800.
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    const Mat3 toCentre = {1, 0, -cx, 0, 1, -cy, 0, 0, 1};
    const Mat3 fromCentre = {1, 0, cx, 0, 1, cy, 0, 0, 1};
    const double a = spec.camera.rotation * kPi / 180.0;
    const double s = spec.camera.scale;
    const Mat3 rotScale = {s * std::cos(a), -s * std::sin(a), 0, s * std::sin(a), s * std::cos(a), 0,
                           0, 0, 1};
    // w = 1 + kx x' + ky y' with x', y' normalised to [-1, 1] over the frame.
    const Mat3 keystone = {1, 0, 0, 0, 1, 0, spec.camera.perspectiveX / (W / 2.0),
                           spec.camera.perspectiveY / (H / 2.0), 1};
    return mul(fromCentre, mul(keystone, mul(rotScale, mul(toCentre, design))));
}

// ---- shapes in design units ------------------------------------------------

enum Ink : std::uint8_t { kPaper = 0, kFill = 1, kPrint = 2 };

// One of three kinds, which share a and b with different meanings per kind.
struct Shape {
    enum Kind { Box, Ring, Disc } kind;
    Vec2 c;          // centre
    Vec2 u;          // box: unit axis along its length
    double a, b;     // box: half length, half width; ring: inner, outer radius; disc: radius
    Ink ink;

    bool contains(Vec2 p) const {
        const double dx = p.x - c.x, dy = p.y - c.y;
        switch (kind) {
        case Box: {
            // Coordinates in the box's own frame: along its axis u and along the normal to it.
            const double along = dx * u.x + dy * u.y, across = -dx * u.y + dy * u.x;
            return std::fabs(along) <= a && std::fabs(across) <= b;
        }
        case Ring: {
            const double d2 = dx * dx + dy * dy;
            // Squared distances spare a square root.
            return d2 >= a * a && d2 <= b * b;
        }
        case Disc:
            return dx * dx + dy * dy <= a * a;
        }
        return false;
    }
    // The four corners of the box, or of the square around a round shape,
    // in order around it.
    std::array<Vec2, 4> corners() const {
        // A round shape is bounded by the square around its outer radius: b for a ring, a for a
        // disc.
        if (kind != Box) {
            const double r = kind == Ring ? b : a;
            return {Vec2{c.x - r, c.y - r}, Vec2{c.x + r, c.y - r}, Vec2{c.x + r, c.y + r},
                    Vec2{c.x - r, c.y + r}};
        }
        // Consecutive corners share an edge, which the span fill in rasterise relies on.
        const Vec2 n{-u.y, u.x};
        return {Vec2{c.x + u.x * a + n.x * b, c.y + u.y * a + n.y * b},
                Vec2{c.x + u.x * a - n.x * b, c.y + u.y * a - n.y * b},
                Vec2{c.x - u.x * a - n.x * b, c.y - u.y * a - n.y * b},
                Vec2{c.x - u.x * a + n.x * b, c.y - u.y * a + n.y * b}};
    }
};

// A stroke from p to q of the given thickness, with square ends that reach
// half the thickness past both points (so two strokes meet in a full corner).
Shape stroke(Vec2 p, Vec2 q, double thickness, Ink ink) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double len = std::hypot(dx, dy);
    Vec2 u{1, 0};
    if (len > 0) u = {dx / len, dy / len};
    // Example: from (0, 0) to (10, 0) with thickness 2 gives centre (5, 0), half length 6 and half
    // width 1, i.e. x from -1 to 11; with p equal to q the axis stays (1, 0) and the stroke is a
    // square of side thickness.
    return {Shape::Box, {(p.x + q.x) / 2, (p.y + q.y) / 2}, u, len / 2 + thickness / 2,
            thickness / 2, ink};
}

Shape box(double x0, double y0, double x1, double y1, Ink ink) {
    return {Shape::Box, {(x0 + x1) / 2, (y0 + y1) / 2}, {1, 0}, (x1 - x0) / 2, (y1 - y0) / 2, ink};
}

void requireFinite(double v, const char* what) {
    if (!std::isfinite(v)) throw SpecError(std::string(what) + " is not finite");
}

// Layout values live near the 800 x 600 frame; the bound keeps every mapped
// coordinate and every loop over a mark far from overflow.
constexpr double kLayoutBound = 1e5;

void requireCoord(double v, const char* what) {
    requireFinite(v, what);
    // requireCoord first rejects NaN and infinities, then anything beyond the layout bound.
    if (std::fabs(v) > kLayoutBound) throw SpecError(std::string(what) + " is out of range");
}

void requirePositive(double v, const char* what) {
    requireCoord(v, what);
    // Zero is refused as well as negative values.
    if (v <= 0) throw SpecError(std::string(what) + " must be positive");
}

void checkDigits(const std::string& digits) {
    if (digits.empty()) throw SpecError("bar code without digits");
    if (digits.size() > 999) throw SpecError("bar code with too many digits");
    for (char ch : digits)
        if (ch < '0' || ch > '9') throw SpecError("bar code digit is not 0-9: " + digits);
    // Interleaved 2 of 5 codes digits in pairs, so the data plus the check digit must be even in
    // count; nine data digits give five pairs.
    if (digits.size() % 2 == 0)
        throw SpecError("bar code needs an odd number of data digits (the check digit makes it even): " +
                        digits);
}

// ---- seeded numbers --------------------------------------------------------

std::uint64_t splitmix(std::uint64_t& state) {
    // The state advances by a fixed step on every call, so the same seed always gives the same
    // sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Standard normal numbers by the polar method on our own generator, so the
// same seed gives the same picture whatever the standard library; each
// accepted pair gives two numbers.
class Gaussian {
public:
    explicit Gaussian(std::uint64_t seed) : state_(seed) {}
    // Polar method: picks points in the square [-1, 1]² until one falls inside the unit disc, away
    // from the origin, then scales both coordinates into a pair of normal numbers.
    double next() {
        // The second number of the last pair is handed out before a new pair is drawn.
        if (spare_) {
            spare_ = false;
            return second_;
        }
        double u, v, s;
        do {
            u = uniform() * 2 - 1;
            v = uniform() * 2 - 1;
            s = u * u + v * v;
        } while (s >= 1 || s == 0);
        const double f = std::sqrt(-2 * std::log(s) / s);
        second_ = v * f;
        spare_ = true;
        return u * f;
    }

private:
    // The top 53 bits, shifted by half a step and scaled, give a value strictly inside (0, 1),
    // never either end.
    double uniform() { return (static_cast<double>(splitmix(state_) >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    std::uint64_t state_;
    double second_ = 0;
    bool spare_ = false;
};

// ---- drawing ---------------------------------------------------------------

void addSheetShapes(const SheetSpec& sheet, std::vector<Shape>& shapes) {
    requirePositive(sheet.width, "sheet width");
    requirePositive(sheet.height, "sheet height");
    requirePositive(sheet.line, "sheet line");
    requireCoord(sheet.x, "sheet x");
    requireCoord(sheet.y, "sheet y");
    const Vec2 tl{sheet.x, sheet.y}, tr{sheet.x + sheet.width, sheet.y};
    const Vec2 bl{sheet.x, sheet.y + sheet.height}, br{sheet.x + sheet.width, sheet.y + sheet.height};
    // The four borders are strokes with square ends, so they meet in full corners.
    shapes.push_back(stroke(tl, tr, sheet.line, kPrint));
    shapes.push_back(stroke(bl, br, sheet.line, kPrint));
    shapes.push_back(stroke(tl, bl, sheet.line, kPrint));
    shapes.push_back(stroke(tr, br, sheet.line, kPrint));
    for (const GridSpec& g : sheet.grids) {
        if (g.rows < 1 || g.cols < 1 || g.rows > 1000 || g.cols > 1000)
            throw SpecError("grid rows and columns must lie in 1..1000");
        // An empty fill list is allowed and means no cell is filled.
        if (!g.filled.empty() && g.filled.size() != static_cast<std::size_t>(g.rows) * g.cols)
            throw SpecError("grid fill list must hold rows * cols entries");
        requirePositive(g.radius, "bubble radius");
        requirePositive(g.ring, "bubble ring");
        requireCoord(g.x, "grid x");
        requireCoord(g.y, "grid y");
        requireCoord(g.dx, "grid dx");
        requireCoord(g.dy, "grid dy");
        // The ring spans the radius plus or minus half the ring width, e.g. radius 8 and ring 2
        // give 7 to 9; the inner radius does not go below 0.
        const double r0 = std::max(0.0, g.radius - g.ring / 2), r1 = g.radius + g.ring / 2;
        for (int row = 0; row < g.rows; ++row)
            for (int col = 0; col < g.cols; ++col) {
                const Vec2 c{g.x + col * g.dx, g.y + row * g.dy};
                // The disc reaches the outer radius in fill ink; the ring over it wins where they
                // overlap because rasterise keeps the higher ink code, whichever comes first.
                if (g.isFilled(row, col)) shapes.push_back({Shape::Disc, c, {1, 0}, r1, 0, kFill});
                shapes.push_back({Shape::Ring, c, {1, 0}, r0, r1, kPrint});
            }
    }
}

void addBarCodeShapes(const BarCodeSpec& code, std::vector<Shape>& shapes) {
    // The digits are checked here, before any of the other values.
    const std::string widths = itfWidths(code.digits);
    requirePositive(code.narrow, "bar code narrow width");
    requirePositive(code.ratio, "bar code ratio");
    requirePositive(code.height, "bar code height");
    requireCoord(code.bearer, "bar code bearer");
    requireCoord(code.quiet, "bar code quiet zone");
    requireCoord(code.cx, "bar code cx");
    requireCoord(code.cy, "bar code cy");
    // Both bearer bars together must leave some of the height free.
    if (code.bearer < 0 || code.quiet < 0 || 2 * code.bearer >= code.height)
        throw SpecError("bar code bearers or quiet zone out of range");
    const double len = code.length();
    const double x0 = code.cx - len / 2, y0 = code.cy - code.height / 2, y1 = code.cy + code.height / 2;
    if (code.bearer > 0) {
        shapes.push_back(box(x0, y0, x0 + len, y0 + code.bearer, kPrint));
        shapes.push_back(box(x0, y1 - code.bearer, x0 + len, y1, kPrint));
    }
    // The quiet zone is counted in narrow widths, e.g. quiet 10 with narrow 2 leaves 20 design
    // units before the first bar.
    double x = x0 + code.quiet * code.narrow;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const double w = widths[i] == 'W' ? code.narrow * code.ratio : code.narrow;
        // Even positions are bars and odd positions spaces, since the pattern starts with a bar;
        // only bars are drawn.
        if (i % 2 == 0) shapes.push_back(box(x, y0, x + w, y1, kPrint));
        x += w;
    }
}

void validate(const PictureSpec& spec) {
    if (spec.width < 1 || spec.height < 1 || spec.width > 10000 || spec.height > 10000)
        throw SpecError("output size must lie in 1..10000 on each axis");
    if (spec.supersample < 1 || spec.supersample > 8) throw SpecError("supersample must lie in 1..8");
    // Example: 10000 x 10000 at supersample 1 gives 1e8 sub-samples and passes; at supersample 2
    // it gives 4e8 and is refused.
    const double cells = double(spec.width) * spec.height * spec.supersample * spec.supersample;
    if (cells > 2e8) throw SpecError("output size times supersample is too large");
    const Camera& c = spec.camera;
    requireFinite(c.rotation, "rotation");
    requirePositive(c.scale, "scale");
    requireFinite(c.perspectiveX, "perspective");
    requireFinite(c.perspectiveY, "perspective");
    // This bound keeps w positive over the frame.
    if (std::fabs(c.perspectiveX) + std::fabs(c.perspectiveY) >= 0.9)
        throw SpecError("perspective too strong (|kx| + |ky| must stay below 0.9)");
    requireFinite(c.blur, "blur");
    requireFinite(c.noise, "noise");
    requireFinite(c.lighting, "lighting");
    if (c.blur < 0 || c.blur > 20) throw SpecError("blur must lie in 0..20");
    if (c.noise < 0) throw SpecError("noise must not be negative");
    if (c.lighting < 0 || c.lighting > 1) throw SpecError("lighting must lie in 0..1");
    for (double g : {spec.paper, spec.ink, spec.fillInk})
        if (!(g >= 0 && g <= 255)) throw SpecError("grey levels must lie in 0..255");
}

// Separable gaussian, borders clamped.
void gaussianBlur(std::vector<float>& img, int w, int h, double sigma) {
    if (sigma <= 0) return;
    // Example: sigma 1 gives radius 3 and a kernel of 7 taps.
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Normalised to sum 1, so an even area keeps its grey.
    for (float& k : kernel) k = float(k / sum);
    std::vector<float> tmp(img.size());
    // Horizontal pass into tmp, then vertical pass back into img; the clamped index repeats the
    // edge pixel past the border.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] * img[std::size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[std::size_t(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] * tmp[std::size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            img[std::size_t(y) * w + x] = acc;
        }
}

// Local scale of the map at p: the mean stretch of a unit step along x and y.
double scaleAt(const Mat3& m, Vec2 p) {
    // Finite difference with a step of one design unit.
    const Vec2 o = apply(m, p), ax = apply(m, {p.x + 1, p.y}), ay = apply(m, {p.x, p.y + 1});
    return (std::hypot(ax.x - o.x, ax.y - o.y) + std::hypot(ay.x - o.x, ay.y - o.y)) / 2;
}

Truth makeTruth(const PictureSpec& spec, const Mat3& m) {
    Truth t;
    t.width = spec.width;
    t.height = spec.height;
    for (const SheetSpec& s : spec.sheets) {
        TruthSheet ts;
        ts.tl = apply(m, {s.x, s.y});
        ts.tr = apply(m, {s.x + s.width, s.y});
        ts.bl = apply(m, {s.x, s.y + s.height});
        ts.br = apply(m, {s.x + s.width, s.y + s.height});
        for (const GridSpec& g : s.grids) {
            TruthGrid tg;
            tg.rows = g.rows;
            tg.cols = g.cols;
            // The grid radius is scaled at the middle cell only, where perspective can stretch the
            // grid unevenly.
            const Vec2 mid{g.x + (g.cols - 1) * g.dx / 2, g.y + (g.rows - 1) * g.dy / 2};
            tg.radius = g.radius * scaleAt(m, mid);
            for (int row = 0; row < g.rows; ++row)
                for (int col = 0; col < g.cols; ++col) {
                    // Centres are kept row by row, in the same order as filled.
                    tg.centres.push_back(apply(m, {g.x + col * g.dx, g.y + row * g.dy}));
                    tg.filled.push_back(g.isFilled(row, col));
                }
            ts.grids.push_back(std::move(tg));
        }
        t.sheets.push_back(std::move(ts));
    }
    for (const BarCodeSpec& b : spec.barcodes) {
        TruthBarCode tb;
        tb.digits = b.digits;
        tb.check = itfCheckDigit(b.digits);
        const double len = b.length();
        // The two ends of the whole code, quiet zones included, on its centre line.
        tb.l = apply(m, {b.cx - len / 2, b.cy});
        tb.r = apply(m, {b.cx + len / 2, b.cy});
        tb.narrow = b.narrow * scaleAt(m, {b.cx, b.cy});
        t.barcodes.push_back(std::move(tb));
    }
    for (const ClipSpec& c : spec.clips)
        t.clips.push_back({apply(m, c.tl), apply(m, c.bl), apply(m, c.br)});
    return t;
}

// Marks the sub-samples of `ink` (SW x SH, S per output pixel and axis)
// that the shape covers, keeping the darker ink where marks overlap.
void rasterise(const Shape& shape, const Mat3& fwd, const Mat3& inv, int S, int SW, int SH,
               std::vector<std::uint8_t>& ink) {
    // Output pixel x covers [x - 0.5, x + 0.5); sub-sample i sits at
    // (i + 0.5) / S - 0.5.
    auto subX = [S](int i) { return (i + 0.5) / S - 0.5; };
    // Sub-sample index of an output coordinate, clamped in floating point
    // first: marks may lie far off the frame.
    auto index = [S](double v, int last) { return int(std::clamp((v + 0.5) * S, -1.0, last + 1.0)); };
    // Without this check a shape past the horizon would be given a wrong outline.
    const std::array<Vec2, 4> corners = shape.corners();
    // Where every corner lies in front of the camera the mapped outline is a
    // convex quadrilateral; otherwise the shape reaches past the horizon,
    // off the frame, and the whole frame is searched.
    bool inFront = true;
    std::array<Vec2, 4> q;
    for (int k = 0; k < 4; ++k) {
        // w is affine in design coordinates, so if it is positive at all four corners it is
        // positive over the whole convex shape.
        inFront = inFront && fwd[6] * corners[k].x + fwd[7] * corners[k].y + fwd[8] > 0;
        q[k] = apply(fwd, corners[k]);
    }
    // The fallback search covers the whole frame.
    double ox0 = -0.5, oy0 = -0.5, ox1 = SW / double(S), oy1 = SH / double(S);
    if (inFront) {
        ox0 = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
        ox1 = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
        oy0 = std::min({q[0].y, q[1].y, q[2].y, q[3].y});
        oy1 = std::max({q[0].y, q[1].y, q[2].y, q[3].y});
    }
    // The range is widened by one sub-sample on each side and then clamped into the buffer.
    const int i0 = std::max(0, index(ox0, SW) - 1);
    const int j0 = std::max(0, index(oy0, SH) - 1);
    const int i1 = std::min(SW - 1, index(ox1, SW) + 1);
    const int j1 = std::min(SH - 1, index(oy1, SH) + 1);
    for (int j = j0; j <= j1; ++j) {
        const double oy = subX(j);
        std::uint8_t* row = &ink[std::size_t(j) * SW];
        if (inFront && shape.kind == Shape::Box) {
            // Straight edges stay straight: fill the row's span inside the
            // quadrilateral without mapping every sub-sample back.
            double xa = 1e300, xb = -1e300;
            for (int k = 0; k < 4; ++k) {
                const Vec2 p = q[k], r = q[(k + 1) % 4];
                // The half-open test counts a shared corner once and skips horizontal edges, so
                // r.y - p.y is never zero below.
                if ((p.y <= oy && oy < r.y) || (r.y <= oy && oy < p.y)) {
                    const double x = p.x + (oy - p.y) * (r.x - p.x) / (r.y - p.y);
                    xa = std::min(xa, x);
                    xb = std::max(xb, x);
                }
            }
            // No edge crossed: this row misses the box.
            if (xa > xb) continue;
            // ia is the first sub-sample whose centre lies at or right of xa: with S 2 and xa 1.0,
            // (1.5 * 2) - 0.5 = 2.5 rounds up to 3, whose centre 1.25 is inside, while sub-sample
            // 2 sits at 0.75.
            const int ia = std::max(i0, int(std::ceil(std::clamp((xa + 0.5) * S - 0.5, -1.0, SW + 1.0))));
            const int ib = std::min(i1, int(std::floor(std::clamp((xb + 0.5) * S - 0.5, -1.0, SW + 1.0))));
            for (int i = ia; i <= ib; ++i) row[i] = std::max(row[i], std::uint8_t(shape.ink));
            continue;
        }
        // Round shapes and outlines past the horizon map each sub-sample back to design units and
        // test it there.
        for (int i = i0; i <= i1; ++i) {
            // A sub-sample already holding this ink or a higher one is skipped, since it cannot
            // change.
            if (row[i] >= shape.ink) continue;
            if (shape.contains(apply(inv, {subX(i), oy}))) row[i] = shape.ink;
        }
    }
}

} // namespace

// ---- specs -------------------------------------------------------------------

bool GridSpec::isFilled(int row, int col) const {
    // The index is used only after every bound has held; a fill list shorter than rows * cols
    // leaves the rest of the cells unfilled.
    const std::size_t i = std::size_t(row) * cols + col;
    return row >= 0 && col >= 0 && row < rows && col < cols && i < filled.size() && filled[i];
}

void GridSpec::setFilled(int row, int col, bool on) {
    if (row < 0 || col < 0 || row >= rows || col >= cols) throw SpecError("cell outside the grid");
    // An empty fill list grows to the full grid on the first call.
    filled.resize(std::size_t(rows) * cols, false);
    filled[std::size_t(row) * cols + col] = on;
}

double BarCodeSpec::length() const {
    // Example: digits "1" with narrow 1, ratio 3 and quiet 10 give 20 for the quiet zones plus 12
    // narrow and 5 wide elements, 47 in all.
    double len = 2 * quiet * narrow;
    // itfWidths validates; an invalid spec has no length.
    for (char ch : itfWidths(digits)) len += ch == 'W' ? narrow * ratio : narrow;
    return len;
}

// ---- bar code symbol ----------------------------------------------------------

int itfCheckDigit(const std::string& digits) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') throw SpecError("bar code digit is not 0-9: " + digits);
        // Weights alternate 1, 3 from the first digit: "123456789" sums to 85, giving check digit
        // 5; the outer % 10 turns a sum ending in 0 into 0.
        sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return (10 - sum % 10) % 10;
}

std::string itfWidths(const std::string& digits) {
    checkDigits(digits);
    static const char* const kSymbols[10] = {"nnWWn", "WnnnW", "nWnnW", "WWnnn", "nnWnW",
                                             "WnWnn", "nWWnn", "nnnWW", "WnnWn", "nWnWn"};
    // The check digit completes the last pair.
    const std::string all = digits + char('0' + itfCheckDigit(digits));
    std::string out = "nnnn";
    // In each pair the first digit's pattern sets the five bars and the second's the five spaces
    // between them, taken alternately.
    for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
        const char* bars = kSymbols[all[i] - '0'];
        const char* spaces = kSymbols[all[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            out += bars[k];
            out += spaces[k];
        }
    }
    // "nnnn" starts the code and "Wnn" ends it, so "1" with its check digit 9 gives 4 + 10 + 3 =
    // 17 elements.
    return out + "Wnn";
}

// ---- layout helpers --------------------------------------------------------------

GridSpec makeGrid(double x, double y, int rows, int cols, double dx, double dy, double radius) {
    GridSpec g;
    g.x = x;
    g.y = y;
    g.rows = rows;
    g.cols = cols;
    g.dx = dx;
    g.dy = dy;
    g.radius = radius;
    // Negative counts give an empty fill list.
    g.filled.assign(std::size_t(std::max(rows, 0)) * std::max(cols, 0), false);
    return g;
}

void fillOnePerRow(GridSpec& grid, std::uint64_t seed) {
    grid.filled.assign(std::size_t(std::max(grid.rows, 0)) * std::max(grid.cols, 0), false);
    if (grid.cols < 1) return; // no column to pick; render refuses such a grid
    std::uint64_t state = seed;
    // One cell per row is filled, in a column chosen from the seeded sequence, so the same seed
    // repeats the pattern.
    for (int row = 0; row < grid.rows; ++row)
        grid.setFilled(row, int(splitmix(state) % std::uint64_t(grid.cols)));
}

void addFrameCodes(PictureSpec& spec, const SheetSpec& sheet, const std::string& top,
                   const std::string& bottom, double gap) {
    BarCodeSpec code;
    code.cx = sheet.x + sheet.width / 2;
    code.digits = top;
    // The top code's lower edge sits gap above the outer edge of the sheet's top line; the bottom
    // code sits the same distance below the bottom line.
    code.cy = sheet.y - sheet.line / 2 - gap - code.height / 2;
    spec.barcodes.push_back(code);
    code.digits = bottom;
    code.cy = sheet.y + sheet.height + sheet.line / 2 + gap + code.height / 2;
    spec.barcodes.push_back(code);
}

SheetSpec makeSheet(double x, double y, double width, double height) {
    SheetSpec sheet;
    sheet.x = x;
    sheet.y = y;
    sheet.width = width;
    sheet.height = height;
    return sheet;
}

PictureSpec standardPicture() {
    PictureSpec spec;
    SheetSpec sheet = makeSheet(150, 110, 480, 310);
    GridSpec grid = makeGrid(200, 150, 10, 5);
    fillOnePerRow(grid, 7);
    sheet.grids.push_back(grid);
    spec.sheets.push_back(sheet);
    addFrameCodes(spec, sheet, "123456789", "987654321");
    ClipSpec clip;
    clip.tl = {290, 475};
    clip.bl = {290, 520};
    clip.br = {510, 520};
    spec.clips.push_back(clip);
    return spec;
}

PictureSpec twoSheetPicture() {
    PictureSpec spec;
    for (int k = 0; k < 2; ++k) {
        SheetSpec sheet = makeSheet(70 + 340 * k, 120, 320, 340);
        GridSpec grid = makeGrid(sheet.x + 50, 155, 10, 4, 24, 22);
        fillOnePerRow(grid, 11 + k);
        sheet.grids.push_back(grid);
        spec.sheets.push_back(sheet);
    }
    SheetSpec both = spec.sheets[0];
    // The frame codes are centred over both sheets together: 410 + 320 - 70 gives a width of 660
    // starting at x 70.
    both.width = spec.sheets[1].x + spec.sheets[1].width - both.x;
    addFrameCodes(spec, both, "135792468", "864297531");
    return spec;
}

PictureSpec twoSpacingPicture() {
    PictureSpec spec;
    SheetSpec sheet = makeSheet(110, 110, 580, 320);
    GridSpec fine = makeGrid(160, 150, 10, 4, 22, 20);
    fillOnePerRow(fine, 3);
    GridSpec wide = makeGrid(400, 160, 5, 5, 40, 34);
    fillOnePerRow(wide, 5);
    sheet.grids.push_back(fine);
    sheet.grids.push_back(wide);
    spec.sheets.push_back(sheet);
    addFrameCodes(spec, sheet, "246813579", "975318642");
    return spec;
}

// ---- render ----------------------------------------------------------------------

Picture render(const PictureSpec& spec) {
    // The spec and the camera are checked first, and inverse throws if the map cannot be undone.
    validate(spec);
    const Mat3 fwd = forwardMap(spec);
    const Mat3 inv = inverse(fwd);

    std::vector<Shape> shapes;
    for (const SheetSpec& s : spec.sheets) addSheetShapes(s, shapes);
    for (const BarCodeSpec& b : spec.barcodes) addBarCodeShapes(b, shapes);
    for (const ClipSpec& c : spec.clips) {
        requirePositive(c.thickness, "clip thickness");
        for (Vec2 p : {c.tl, c.bl, c.br}) {
            requireCoord(p.x, "clip x");
            requireCoord(p.y, "clip y");
        }
        shapes.push_back(stroke(c.tl, c.bl, c.thickness, kPrint));
        shapes.push_back(stroke(c.bl, c.br, c.thickness, kPrint));
    }

    const int S = spec.supersample;
    const int SW = spec.width * S, SH = spec.height * S;
    // One ink code per sub-sample, all paper at first.
    std::vector<std::uint8_t> ink(std::size_t(SW) * SH, kPaper);
    for (const Shape& shape : shapes) rasterise(shape, fwd, inv, S, SW, SH, ink);

    // Ink codes index this table: paper, fill, print.
    const float grey[3] = {float(spec.paper), float(spec.fillInk), float(spec.ink)};
    const int W = spec.width, H = spec.height;
    std::vector<float> img(std::size_t(W) * H);
    const float norm = 1.0f / float(S * S);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float acc = 0;
            for (int j = 0; j < S; ++j) {
                const std::uint8_t* row = &ink[std::size_t(y * S + j) * SW + std::size_t(x) * S];
                // Example: S 2 with three of four sub-samples at ink 0 and one at paper 255
                // averages to 63.75.
                for (int i = 0; i < S; ++i) acc += grey[row[i]];
            }
            img[std::size_t(y) * W + x] = acc * norm;
        }
    // The sub-sample buffer is freed before the blur allocates its own.
    ink.clear();
    ink.shrink_to_fit();

    if (spec.camera.lighting > 0) {
        // Light falls off linearly from 1 at the top left to 1 - lighting at the bottom right; the
        // factors are 0 for a one-pixel axis, so nothing divides by zero.
        const double fx = W > 1 ? 1.0 / (W - 1) : 0, fy = H > 1 ? 1.0 / (H - 1) : 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                img[std::size_t(y) * W + x] *= float(1 - spec.camera.lighting * (x * fx + y * fy) / 2);
    }
    gaussianBlur(img, W, H, spec.camera.blur);

    Picture pic;
    pic.width = W;
    pic.height = H;
    pic.pixels.resize(img.size());
    // The seeded generator draws one number per pixel in order, and only when noise is positive.
    Gaussian noise(spec.camera.seed);
    for (std::size_t k = 0; k < img.size(); ++k) {
        double v = img[k];
        if (spec.camera.noise > 0) v += spec.camera.noise * noise.next();
        pic.pixels[k] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    // The truth goes through the same forward map as the drawing, so it matches the pixels.
    pic.truth = makeTruth(spec, fwd);
    return pic;
}

} // namespace sheetgen
