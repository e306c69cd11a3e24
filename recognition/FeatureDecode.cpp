// The four decoders of the feature finder, the line measurements they take
// on the label map and on "hdome", and the debug drawings.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

// Gives the Euclidean distance as a float. Callers compare it with 50 / mode and 15 / mode, which
// are integer divisions: mode 3 makes them 16 and 5.
float dist(const Feature::XY& a, const Feature::XY& b) {
    const float dx = static_cast<float>(b.x - a.x);
    const float dy = static_cast<float>(b.y - a.y);
    return std::sqrt(dx * dx + dy * dy);
}

// Truncates toward zero, so a side of 100.9 samples counts as 100 in the bar-code length test.
int idist(const Feature::XY& a, const Feature::XY& b) { return static_cast<int>(dist(a, b)); }

// Calls step(x, y, alongX) for every unit step of the line from (x1, y1)
// towards (x2, y2) along its longer axis (y on a tie); (x, y) is the point
// on the line. Returns the number of steps.
template <typename Step>
int walkLine(int x1, int y1, int x2, int y2, Step step) {
    int steps = 0;
    // The loops only count upward, so the end with the larger stepping coordinate must come
    // second. The other order takes no steps, and the end point itself is never visited.
    if (std::abs(y2 - y1) < std::abs(x2 - x1)) {
        const float slope = static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
        const float intercept = y1 - x1 * slope;
        for (int x = x1; x < x2; ++x, ++steps) step(x, static_cast<int>(slope * x + intercept), true);
    } else {
        // A line of zero length has no axis to step along, and the slope below would divide by
        // zero.
        if (y1 == y2) return 0;
        const float slope = static_cast<float>(x2 - x1) / static_cast<float>(y2 - y1);
        const float intercept = x1 - y1 * slope;
        for (int y = y1; y < y2; ++y, ++steps) step(static_cast<int>(slope * y + intercept), y, false);
    }
    return steps;
}

// The band's samples at one step that lie inside a width x height raster:
// the offsets d in [from, to) across the line, and the index step between
// them. Empty when the step's line point is off the raster along the band.
struct BandCut {
    long start = 0;
    long stride = 0;
    int count = 0;
};

// Across the line the band covers offsets from -half to half - 1, clipped to the raster. Example:
// half 10 at across 3 on a raster 100 high gives from 0, to 13 and count 13. Steps along x read
// down a column (stride width); steps along y read along a row (stride 1).
BandCut bandCut(int x, int y, bool alongX, int half, int width, int height) {
    BandCut cut;
    const int along = alongX ? x : y, across = alongX ? y : x;
    const int alongSize = alongX ? width : height, acrossSize = alongX ? height : width;
    if (along < 0 || along >= alongSize) return cut;
    const int from = std::max(across - half, 0), to = std::min(across + half, acrossSize);
    if (from >= to) return cut;
    cut.count = to - from;
    cut.stride = alongX ? width : 1;
    cut.start = alongX ? x + static_cast<long>(from) * width : from + static_cast<long>(y) * width;
    return cut;
}

}  // namespace

// Each step reads only its own slice, so no sample is counted twice for one line.
int FeatureFinder::labeledPixelsNearLine(int label, int half, int x1, int y1, int x2, int y2) const {
    const unsigned int ul = static_cast<unsigned int>(label);
    const unsigned int* labels = labelMap->labels;
    int count = 0;
    walkLine(x1, y1, x2, y2, [&](int x, int y, bool alongX) {
        const BandCut cut = bandCut(x, y, alongX, half, width, height);
        const unsigned int* p = labels + cut.start;
        for (int i = 0; i < cut.count; ++i, p += cut.stride) count += *p == ul;
    });
    return count;
}

// Uses the same band as labeledPixelsNearLine but sums "hdome" values whatever their label.
unsigned int FeatureFinder::intensityNearLine(int half, int x1, int y1, int x2, int y2) const {
    const unsigned char* pixels = image->data;
    unsigned int sum = 0;
    walkLine(x1, y1, x2, y2, [&](int x, int y, bool alongX) {
        const BandCut cut = bandCut(x, y, alongX, half, width, height);
        const unsigned char* p = pixels + cut.start;
        for (int i = 0; i < cut.count; ++i, p += cut.stride) sum += *p;
    });
    return sum;
}

// Returns the modal width of the labelled run that crosses the line. At each step the first
// labelled offset from -maxWidth is found and its run length is binned. A step with no labelled
// sample bins 0, and runs of maxWidth or more are dropped. Example: widths 3, 3, 4 give 3; on a
// tie the smaller width wins.
int FeatureFinder::measureLineWidth(int label, int maxWidth, int x1, int y1, int x2, int y2) const {
    if (maxWidth <= 0) return 0;
    const unsigned int ul = static_cast<unsigned int>(label);
    std::vector<int> histogram(maxWidth, 0);
    const int steps = walkLine(x1, y1, x2, y2, [&](int x, int y, bool alongX) {
        auto labelled = [&](int d) {
            const int sx = alongX ? x : x + d;
            const int sy = alongX ? y + d : y;
            return sx >= 0 && sy >= 0 && sx < width && sy < height && labelMap->at(sx, sy) == ul;
        };
        int d = -maxWidth;
        while (d < maxWidth && !labelled(d)) ++d;
        int w = 0;
        while (d < maxWidth && labelled(d)) {
            ++w;
            ++d;
        }
        if (w < maxWidth) ++histogram[w];
    });
    if (steps == 0) return 0;
    return static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// The loop needs y1 < y2. If the line runs upward, no slice is counted and the result is 0.
int FeatureFinder::measureLineBlur(int half, int x1, int y1, int x2, int y2) const {
    if (y1 == y2 || half <= 0) return 0;
    const float slope = static_cast<float>(x2 - x1) / static_cast<float>(y2 - y1);
    const float intercept = x1 - y1 * slope;
    std::vector<int> histogram(half, 0);
    int counted = 0;
    for (int y = y1; y <= y2; ++y) {
        const int v = measureSliceBlur(static_cast<int>(slope * y + intercept), y, half);
        // Flat slices, which score 10 when half is 10, and negative scores stay out of the median.
        if (v >= 0 && v < half) {
            ++histogram[v];
            ++counted;
        }
    }
    if (counted == 0) return 0;
    // Takes the lower median: the first blur at which the running count reaches half of the
    // counted slices. Example: blurs 2, 3, 3, 7 give 3, since the running count is 3 of 4 there.
    int running = 0;
    for (int j = 0; j < half; ++j) {
        running += histogram[j];
        if (2 * running >= counted) return j;
    }
    return half - 1;
}

// Returns 10 minus the steepest step between neighbouring samples, measured in tenths of the
// window's range. Example: a jump from 0 to 200 gives r = 201 and g = 2000 / 201 = 9, so the
// result is 1 (sharp). A ramp of 40 per sample gives g = 1, so the result is 9.
int FeatureFinder::measureSliceBlur(int x, int y, int half) const {
    if (half < 0) return 10;
    auto sample = [&](int sx) -> int {
        if (sx < 0 || y < 0 || sx >= width || y >= height) return 0;
        return image->at(sx, y);
    };
    int m = 1000, M = 1;
    for (int i = x - half; i <= x + half; ++i) {
        m = std::min(m, sample(i));
        M = std::max(M, sample(i));
    }
    const int r = M + 1 - m;
    int g = 0;
    // The pairs start at x - half - 1, one sample left of the min/max window. A jump there can
    // make g 10 or more, and the result 0 or negative.
    for (int i = x - half - 1; i <= x + half - 1; ++i) g = std::max(g, std::abs((sample(i + 1) - sample(i)) * 10 / r));
    return 10 - g;
}

// The first two arguments are not read. For each x from x1 to x2 - 1, this averages a patch of (2
// halfAcross + 1) rows by (2 halfAlong + 1) samples. Each row is shifted along x by its offset
// times the slope. Off-raster samples add 0 but still count in the divisor. The profile is empty
// unless x1 < x2.
std::shared_ptr<std::vector<int>> FeatureFinder::getBarCodeIntensities(int, int, int x1, int y1, int x2, int y2,
                                                                       int halfAlong, int halfAcross) const {
    auto profile = std::make_shared<std::vector<int>>();
    if (x1 >= x2) return profile;
    const float slope = static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
    const float intercept = y1 - x1 * slope;
    profile->reserve(x2 - x1);
    for (int x = x1; x < x2; ++x) {
        const int yc = static_cast<int>(slope * x + intercept);
        long sum = 0;
        long count = 0;
        for (int i = yc - halfAcross; i <= yc + halfAcross; ++i) {
            const int xo = static_cast<int>((i - yc) * slope + x);
            for (int j = xo - halfAlong; j <= xo + halfAlong; ++j) {
                if (j >= 0 && i >= 0 && j < width && i < height) sum += image->at(j, i);
            }
            count += 2 * halfAlong + 1;
        }
        profile->push_back(count > 0 ? static_cast<int>(static_cast<float>(sum) / count) : 0);
    }
    return profile;
}

int FeatureFinder::decodeRect(const Feature& f) {
    // Each size limit is divided by mode. A REJECTED status is inherited by every child, so no
    // deeper level tries the region as a rectangle again.
    if (f.right.x - f.left.x <= 50 / mode || f.bottom.y - f.top.y <= 50 / mode) return Feature::REJECTED;
    // Shallow features stay undecided so that their more eroded children can be tried.
    if (f.level <= detailLevel) return Feature::UNDECIDED;

    // A thin outline: few samples per unit of perimeter, most of them on the
    // four sides.
    const float bottom = dist(f.bl, f.br), top = dist(f.tl, f.tr), left = dist(f.tl, f.bl), right = dist(f.tr, f.br);
    const int perimeter =
        static_cast<int>(left) + static_cast<int>(top) + static_cast<int>(right) + static_cast<int>(bottom);
    if (perimeter <= 0 || f.count <= 0) return Feature::UNDECIDED;
    // More than 7 samples per unit of perimeter means a filled shape rather than an outline.
    // Example: a 100 x 100 outline 3 wide has about 1200 samples over a perimeter of 400, a ratio
    // of 3.
    if (static_cast<float>(f.count) / perimeter > 7) return Feature::UNDECIDED;
    const int onSides = labeledPixelsNearLine(f.label, 10, f.tl.x, f.tl.y, f.bl.x, f.bl.y) +
                        labeledPixelsNearLine(f.label, 10, f.tl.x, f.tl.y, f.tr.x, f.tr.y) +
                        labeledPixelsNearLine(f.label, 10, f.tr.x, f.tr.y, f.br.x, f.br.y) +
                        labeledPixelsNearLine(f.label, 10, f.bl.x, f.bl.y, f.br.x, f.br.y);
    // Each side gets a band 20 wide. Corner samples fall in two bands, so the ratio can exceed 1.
    if (static_cast<float>(onSides) / f.count < 0.5f) return Feature::UNDECIDED;

    // The margin is the smallest gap between a corner and its nearest image border.
    const int margin = std::min(std::min(std::min(f.tl.y, f.tr.y), height - 1 - std::max(f.bl.y, f.br.y)),
                                std::min(std::min(f.tl.x, f.bl.x), width - 1 - std::max(f.tr.x, f.br.x)));
    if (margin < 3) return Feature::REJECTED;

    Rect rect;
    rect.tl = Point(f.tl.x, f.tl.y);
    rect.tr = Point(f.tr.x, f.tr.y);
    rect.bl = Point(f.bl.x, f.bl.y);
    rect.br = Point(f.br.x, f.br.y);
    const float minSide = 50 / mode;
    if (bottom < minSide || top < minSide || left < minSide || right < minSide) return Feature::UNDECIDED;
    float lr = left / right, tb = top / bottom;
    if (lr < 1) lr = 1 / lr;
    if (tb < 1) tb = 1 / tb;
    // Opposite sides may differ by at most a factor of 2; each ratio is first flipped to be at
    // least 1.
    if (lr > 2 || tb > 2) return Feature::UNDECIDED;

    rect.calculateTransform();
    rects.push_back(rect);
    return Feature::DECODED;
}

int FeatureFinder::decodeClip(const Feature& f) {
    if (f.right.x - f.left.x <= 50 / mode) return Feature::REJECTED;
    const int H = f.bottom.y - f.top.y;
    if (H <= 15 / mode) return Feature::REJECTED;
    if (f.level <= detailLevel) return Feature::UNDECIDED;

    Clip clip;
    clip.tl = Point(f.tl.x, f.tl.y);
    clip.bl = Point(f.bl.x, f.bl.y);
    clip.br = Point(f.br.x, f.br.y);
    if (dist(f.bl, f.br) < 50 / mode || dist(f.tl, f.bl) < 15 / mode) return Feature::REJECTED;

    // This is the modal stroke width of the bottom line. A result of 0 means no run of 1 to 9
    // samples dominated.
    const int w = measureLineWidth(f.label, 10, f.bl.x, f.bl.y, f.br.x, f.br.y);
    if (w <= 0) return Feature::REJECTED;
    // The band half-width is five stroke widths: a stroke of 3 gives bands 30 wide for the
    // coverage and ink sums.
    const int u = 5 * w;
    if (f.count <= 0) return Feature::UNDECIDED;

    const float coverage = static_cast<float>(labeledPixelsNearLine(f.label, u, f.tl.x, f.tl.y, f.bl.x, f.bl.y) +
                                              labeledPixelsNearLine(f.label, u, f.bl.x, f.bl.y, f.br.x, f.br.y)) /
                           f.count;
    // third is minus the mean y of the three corners. vert is therefore how far the centroid lies
    // below that mean, in units of box height.
    const float third = static_cast<float>((f.tl.y + f.bl.y + f.br.y) / -3.0);
    const float vert = (f.cy + third) / H;
    const float I1 = static_cast<float>(intensityNearLine(u, f.tl.x, f.tl.y, f.bl.x, f.bl.y));
    const float I2 = static_cast<float>(intensityNearLine(u, f.bl.x, f.bl.y, f.br.x, f.br.y));
    const int off = u + 2;
    // outside measures the ink in bands 4 wide, placed u + 2 samples left of the left line and
    // below the bottom line. Ink on the bottom line weighs 12 times that on the left line in
    // contrast.
    const float outside = static_cast<float>(
        (intensityNearLine(2, f.tl.x - off, f.tl.y, f.bl.x - off, f.bl.y) +
         intensityNearLine(2, f.bl.x, f.bl.y + off, f.br.x, f.br.y + off)) /
        5.0);
    const float contrast = (10.0f * w + 1) / (I1 + 12 * I2 + 11) * outside;

    const float ax = static_cast<float>(f.tl.x - f.bl.x), ay = static_cast<float>(f.tl.y - f.bl.y);
    const float bx = static_cast<float>(f.br.x - f.bl.x), by = static_cast<float>(f.br.y - f.bl.y);
    const float lengths = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
    // cosTerm is the |cos| of the angle at bl: 0 for a right angle, and 1 when either arm has zero
    // length.
    const float cosTerm = lengths == 0 ? 1.0f : std::fabs(ax * bx + ay * by) / lengths;

    // Example: with a right angle, vert 0 and coverage 0.5, the score is 2.5 contrast + 0.05, so
    // any positive contrast passes. A cosTerm of 0.2 costs 4.6.
    const float score = static_cast<float>(2.5 * contrast + (0.5 * vert + (5.7 * coverage + (-23.0 * cosTerm))) - 2.8);
    if (score < 0) return Feature::UNDECIDED;

    clip.blur = measureLineBlur(10, f.tl.x, f.tl.y, f.bl.x, f.bl.y);
    clips.push_back(clip);
    return Feature::DECODED;
}

int FeatureFinder::decodeBubble(const Feature& f) {
    const int W = f.right.x - f.left.x, H = f.bottom.y - f.top.y;
    // Large regions stay undecided so that deeper levels can try their parts.
    if (W >= 40 / mode || H >= 40 / mode) return Feature::UNDECIDED;
    // d1 and d2 are the extents along the two diagonals: the differences of x + y and of x - y,
    // times 0.7071. Example: a 10 x 10 square gives 20 * 7071 / 10000 = 14.
    const int d1 = (std::abs((f.tl.x + f.tl.y) - (f.br.x + f.br.y)) * 7071) / 10000;
    const int d2 = (std::abs((f.tr.x - f.tr.y) - (f.bl.x - f.bl.y)) * 7071) / 10000;
    // s is 2 for mode 1, 1 for mode 2, and 0 from mode 3 on.
    const int s = 2 / mode;
    if (d1 <= s || d2 <= s || W <= s || H <= s) return Feature::REJECTED;
    const int hi = std::max(std::max(W, H), std::max(d1, d2));
    const int lo = std::min(std::min(W, H), std::min(d1, d2));
    // A circle gives four nearly equal extents and a square gives a ratio of 1.4, both of which
    // pass. A 20 x 10 bar gives 2 and stays undecided.
    if (static_cast<float>(hi) / lo > 1.5f) return Feature::UNDECIDED;

    // The centroid is weighted by "hdome" over the whole box, including any other region inside
    // it. An all-zero box is rejected before the division.
    long sum = 0, sx = 0, sy = 0;
    for (int y = f.top.y; y <= f.bottom.y; ++y) {
        for (int x = f.left.x; x <= f.right.x; ++x) {
            const int v = image->at(x, y);
            sum += v;
            sx += static_cast<long>(x) * v;
            sy += static_cast<long>(y) * v;
        }
    }
    if (sum == 0) return Feature::REJECTED;

    Bubble bubble;
    // The radius is half the mean of the four extents, rounded: four extents of 10 give 44 / 8 =
    // 5.
    Bubble::createBubble(image, bubble, static_cast<int>(sx / sum), static_cast<int>(sy / sum), (d1 + d2 + W + H + 4) / 8);
    if (bubble.score < 100) return Feature::UNDECIDED;
    bubble.feature = f;
    bubbles.push_back(bubble);
    return Feature::DECODED;
}

int FeatureFinder::decodeBarCode(const Feature& f) {
    const int L = idist(f.bl, f.br);
    if (L <= 100 / mode) return Feature::REJECTED;
    const int T = idist(f.tl, f.bl);
    if (T <= 5 / mode) return Feature::REJECTED;
    // The test needs height at most 50 / mode, and a length of at least 10 heights by integer
    // division. Length 250 with height 26 gives 9, so that feature stays undecided.
    if (T > 50 / mode || f.level <= detailLevel - 100 || L / T < 10) return Feature::UNDECIDED;

    // The middle of the left and right ends.
    const Point p1((f.bl.x + f.tl.x) / 2, (f.bl.y + f.tl.y) / 2);
    const Point p2((f.br.x + f.tr.x) / 2, (f.br.y + f.tr.y) / 2);
    // Each profile value is the mean of 5 samples across the centre line at one x. The line must
    // run left to right.
    const std::shared_ptr<std::vector<int>> profile = getBarCodeIntensities(0, 0, p1.x, p1.y, p2.x, p2.y, 0, 2);
    std::vector<int> digits = BarCode::decodeBarCode(*profile);
    if (digits.empty()) return Feature::UNDECIDED;
    BarCode code;
    code.l = p1;
    code.r = p2;
    code.digits = std::move(digits);
    barCodes.push_back(code);
    return Feature::DECODED;
}

namespace {

// The debug drawings' background: 80 where a sample is labelled, else 0.
Image* labelShadow(const LabelMap& map) {
    // The image is allocated here and returned; the caller of each drawing owns it.
    Image* out = new Image(map.width, map.height);
    for (long i = 0; i < static_cast<long>(map.width) * map.height; ++i) out->data[i] = map.labels[i] ? 80 : 0;
    return out;
}

}  // namespace

Image* FeatureFinder::getBubbleImage() const {
    Image* out = labelShadow(*labelMap);
    // Each bubble centre becomes a 3 x 3 square of 255.
    for (const Bubble& b : bubbles) fillSquare(out, b.position.x, b.position.y, 1, 255);
    return out;
}

Image* FeatureFinder::getRectImage() const {
    Image* out = labelShadow(*labelMap);
    for (const Rect& r : rects) {
        drawHLine(out, 0, 0, r.tl, r.tr);
        drawHLine(out, 0, 0, r.bl, r.br);
        drawVLine(out, 0, 0, r.tl, r.bl);
        drawVLine(out, 0, 0, r.tr, r.br);
    }
    return out;
}

namespace {

void plot(Image* image, int x, int y) {
    if (x >= 0 && y >= 0 && x < image->width && y < image->height) image->at(x, y) = 255;
}

}  // namespace

// Steps x from the smaller to the larger end, excluding the last. Each step paints the line's
// sample and the one above, so lines are two samples thick. A vertical segment draws nothing, and
// the int arguments are not read.
void drawHLine(Image* image, int, int, const Point& p, const Point& q) {
    if (image == nullptr || p.x == q.x) return;
    const float slope = static_cast<float>(q.y - p.y) / static_cast<float>(q.x - p.x);
    const float intercept = p.y - p.x * slope;
    for (int x = std::min(p.x, q.x); x < std::max(p.x, q.x); ++x) {
        const int y = static_cast<int>(slope * x + intercept);
        plot(image, x, y - 1);
        plot(image, x, y);
    }
}

// Steps y instead and paints the sample to the left of each line sample. A horizontal segment
// draws nothing.
void drawVLine(Image* image, int, int, const Point& p, const Point& q) {
    if (image == nullptr || p.y == q.y) return;
    const float slope = static_cast<float>(q.x - p.x) / static_cast<float>(q.y - p.y);
    const float intercept = p.x - p.y * slope;
    for (int y = std::min(p.y, q.y); y < std::max(p.y, q.y); ++y) {
        const int x = static_cast<int>(slope * y + intercept);
        plot(image, x - 1, y);
        plot(image, x, y);
    }
}

}  // namespace SVIPTypes
