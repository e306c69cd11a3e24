#include "Bubble.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "SVIPImage.h"

namespace SVIPTypes {

int Bubble::sqrtTable[Bubble::SQRT_TABLE_SIZE];
int Bubble::normTable[Bubble::NORM_TABLE_SIZE];

namespace {

inline bool squareInside(const Image* image, int x, int y, int half) {
    return x - half >= 0 && y - half >= 0 && x + half < image->width && y + half < image->height;
}

constexpr int SPAN = 2 * Bubble::MAX_SCORE_RADIUS + 1;  // 51

// Built with the public tables, read-only afterwards:
// ringOf[(dy + 25) * 51 + dx + 25] = sqrtTable[dx^2 + dy^2];
// reachOf[R][dy + 25] = the largest |dx| whose ring is at most R (-1: none),
// so a disc is walked row by row without testing every pixel of its square;
// weightOf[r] = the intensity weights of radius r over its square, row by row.
int ringOf[SPAN * SPAN];
int reachOf[Bubble::MAX_SCORE_RADIUS + 1][SPAN];
std::vector<float> weightOf[Bubble::MAX_SCORE_RADIUS + 1];

// Weight of a sample at (dx, dy) for the intensity measures: peaks on the
// circle of half the radius, 0 two pixels away from it.
inline float ringWeight(int dx, int dy, float halfRadius) {
    float w = 2.0f - std::fabs(std::sqrt(static_cast<float>(dx * dx + dy * dy)) - halfRadius);
    return w > 0 ? w : 0.0f;
}

inline int intensityHalf(int r) { return std::max(r - 1, 1); }

}  // namespace

Bubble::Bubble() : position(0, 0) {}

void Bubble::buildLookup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < SQRT_TABLE_SIZE; ++i) sqrtTable[i] = static_cast<int>(std::lround(std::sqrt(i)));
        std::fill(normTable, normTable + NORM_TABLE_SIZE, 0);
        for (int dy = -MAX_SCORE_RADIUS; dy <= MAX_SCORE_RADIUS; ++dy)
            for (int dx = -MAX_SCORE_RADIUS; dx <= MAX_SCORE_RADIUS; ++dx) {
                int d = sqrtTable[dx * dx + dy * dy];
                if (d < NORM_TABLE_SIZE) ++normTable[d];
                ringOf[(dy + MAX_SCORE_RADIUS) * SPAN + dx + MAX_SCORE_RADIUS] = d;
            }
        for (int R = 0; R <= MAX_SCORE_RADIUS; ++R)
            for (int dy = -MAX_SCORE_RADIUS; dy <= MAX_SCORE_RADIUS; ++dy) {
                int reach = -1;
                while (reach < MAX_SCORE_RADIUS && sqrtTable[(reach + 1) * (reach + 1) + dy * dy] <= R) ++reach;
                reachOf[R][dy + MAX_SCORE_RADIUS] = reach;
            }
        for (int r = 1; r <= MAX_SCORE_RADIUS; ++r) {
            const int h = intensityHalf(r);
            const float hr = static_cast<float>(r) / 2;
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx) weightOf[r].push_back(ringWeight(dx, dy, hr));
        }
    });
}

int Bubble::getBubbleScore(const Image* image, int x, int y, int r) {
    if (r < 1 || r > MAX_SCORE_RADIUS) return 0;
    buildLookup();
    const int R = std::min(r + 5, MAX_SCORE_RADIUS);

    int ringSum[NORM_TABLE_SIZE] = {0};
    if (squareInside(image, x, y, R)) {
        // Integer sums: walking only the disc, row by row, sums the same.
        for (int dy = -R; dy <= R; ++dy) {
            const unsigned char* row = image->data + static_cast<long>(y + dy) * image->width + x;
            const int* ring = ringOf + (dy + MAX_SCORE_RADIUS) * SPAN + MAX_SCORE_RADIUS;
            const int reach = reachOf[R][dy + MAX_SCORE_RADIUS];
            for (int dx = -reach; dx <= reach; ++dx) ringSum[ring[dx]] += row[dx];
        }
    } else {
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                int d = sqrtTable[dx * dx + dy * dy];
                if (d <= R) ringSum[d] += image->atOr(x + dx, y + dy, 0);
            }
    }
    int ringMean[NORM_TABLE_SIZE];
    for (int d = 0; d <= R; ++d) ringMean[d] = ringSum[d] / normTable[d];

    // The ring's outer edge: where the profile stops falling.
    int j = r - 1;
    while (j < R - 1 && j < r + 3 && ringMean[j + 1] < ringMean[j]) ++j;

    auto side3 = [&](int x0, int y0, int sx, int sy) {
        int sum = image->atOr(x0 - sx, y0 - sy, 0) + image->atOr(x0, y0, 0) + image->atOr(x0 + sx, y0 + sy, 0);
        return static_cast<float>(sum) / 3;
    };
    const float L = side3(x - j, y, 0, 1);
    const float Rt = side3(x + j, y, 0, 1);
    const float T = side3(x, y - j, 1, 0);
    const float B = side3(x, y + j, 1, 0);
    // The background: mean of the three lowest sides.
    const float m = std::min(std::min((Rt + T + B) / 3, (L + T + B) / 3), std::min((L + Rt + T) / 3, (L + Rt + B) / 3));

    const float score = static_cast<float>(r) * (static_cast<float>(ringMean[r]) - m);
    return score > 0 ? static_cast<int>(score) : 0;
}

namespace {

// The weights of radius r, row by row over its square: from the table for
// the radii callers use, else computed (the same values either way).
const float* intensityWeights(int r, std::vector<float>& scratch) {
    if (r >= 1 && r <= Bubble::MAX_SCORE_RADIUS) {
        Bubble::buildLookup();
        return weightOf[r].data();
    }
    const int h = intensityHalf(r);
    const float hr = static_cast<float>(r) / 2;
    scratch.clear();
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) scratch.push_back(ringWeight(dx, dy, hr));
    return scratch.data();
}

}  // namespace

float Bubble::getBubbleIntensity(const Image* image, int x, int y, int r) {
    const int h = intensityHalf(r);
    std::vector<float> scratch;
    const float* w = intensityWeights(r, scratch);
    const bool inside = squareInside(image, x, y, h);
    long long S = 0;
    long long N = 0;
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            const int sample = inside ? image->data[x + dx + static_cast<long>(y + dy) * image->width]
                                      : image->atOr(x + dx, y + dy, 0);
            long long v = static_cast<long long>(*w++ * static_cast<float>(sample));
            S += v * v;
            ++N;
        }
    // Exact integer sums; their quotient is taken as a fraction, not truncated.
    return std::sqrt(static_cast<float>(S) / static_cast<float>(N));
}

float Bubble::getBubbleIntensityAlt1(const Image* image, int x, int y, int r) {
    const int h = intensityHalf(r);
    std::vector<float> scratch;
    const float* w = intensityWeights(r, scratch);
    // The neighbours read reach one further.
    const bool inside = squareInside(image, x, y, h + 1);
    const int width = image->width;
    float S = 0;
    float W = 0;
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            const int px = x + dx;
            const int py = y + dy;
            // Not the sample above: the darkest of the sample, its sides and below.
            int q;
            if (inside) {
                const unsigned char* s = image->data + px + static_cast<long>(py) * width;
                q = std::min(std::min<int>(s[0], s[1]), std::min<int>(s[-1], s[width]));
            } else {
                q = std::min(std::min(image->atOr(px, py, 0), image->atOr(px + 1, py, 0)),
                             std::min(image->atOr(px - 1, py, 0), image->atOr(px, py + 1, 0)));
            }
            const float wt = *w++;
            S += wt * static_cast<float>(q * q);
            W += wt;
        }
    return W > 0 ? std::sqrt(S / W) : 0.0f;
}

void Bubble::createBubble(const Image* image, Bubble& bubble, int x, int y, int radius) {
    bubble.radius = static_cast<float>(radius);
    bubble.score = static_cast<float>(getBubbleScore(image, x, y, radius));
    bubble.position = Point(x, y);
    static const int step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& s : step) {
        int score = getBubbleScore(image, x + s[0], y + s[1], radius);
        if (static_cast<float>(score) > bubble.score) {
            bubble.score = static_cast<float>(score);
            bubble.position = Point(x + s[0], y + s[1]);
        }
    }
    bubble.intensity = getBubbleIntensity(image, bubble.position.x, bubble.position.y, radius);
    bubble.intensity_alt1 = getBubbleIntensityAlt1(image, bubble.position.x, bubble.position.y, radius);
}

float Bubble::stddev8(float a, float b, float c, float d, float e, float f, float g, float h) {
    const float sum = a + b + c + d + e + f + g + h;
    const float sumSq = a * a + b * b + c * c + d * d + e * e + f * f + g * g + h * h;
    const float mean = sum / 8;
    const float var = sumSq / 8 - mean * mean;
    return std::sqrt(std::max(var, 0.0f));
}

BubbleFilter::BubbleFilter(const std::vector<Bubble>& list) : bubbles(list) {}

namespace {

// The kept bubbles by cell of their current centre, so a candidate is only
// compared with the kept bubbles near it: a page of dense dots would
// otherwise cost a comparison per pair.
class CentreIndex {
public:
    static constexpr int CELL = 8;

    static long cellOf(int v) { return v >= 0 ? v / CELL : -((-static_cast<long>(v) + CELL - 1) / CELL); }
    static unsigned long long key(long cx, long cy) {
        return (static_cast<unsigned long long>(cx) << 32) ^ (static_cast<unsigned long long>(cy) & 0xffffffffULL);
    }

    void add(size_t i, const Point& p) { cells_[key(cellOf(p.x), cellOf(p.y))].push_back(i); }
    void move(size_t i, const Point& from, const Point& to) {
        const unsigned long long a = key(cellOf(from.x), cellOf(from.y));
        const unsigned long long b = key(cellOf(to.x), cellOf(to.y));
        if (a == b) return;
        std::vector<size_t>& old = cells_[a];
        old.erase(std::find(old.begin(), old.end(), i));
        cells_[b].push_back(i);
    }
    // Every index whose centre lies within reach on both axes (and maybe a
    // few more), into out.
    void near(const Point& p, long reach, std::vector<size_t>& out) const {
        out.clear();
        for (long cy = cellOf(p.y) - (reach / CELL + 1); cy <= cellOf(p.y) + (reach / CELL + 1); ++cy)
            for (long cx = cellOf(p.x) - (reach / CELL + 1); cx <= cellOf(p.x) + (reach / CELL + 1); ++cx) {
                auto it = cells_.find(key(cx, cy));
                if (it == cells_.end()) continue;
                out.insert(out.end(), it->second.begin(), it->second.end());
            }
    }

private:
    std::unordered_map<unsigned long long, std::vector<size_t>> cells_;
};

}  // namespace

void BubbleFilter::duplicateFilter() {
    // Each kept bubble's update depends only on the candidate and itself, so
    // visiting the near ones in any order gives the result of visiting the
    // whole list in order.
    std::vector<Bubble> kept;
    kept.reserve(bubbles.size());
    CentreIndex index;
    std::vector<size_t> nearby;
    for (const Bubble& a : bubbles) {
        bool duplicate = false;
        auto test = [&](size_t i) {
            Bubble& p = kept[i];
            const double dx = static_cast<double>(a.position.x) - p.position.x;
            const double dy = static_cast<double>(a.position.y) - p.position.y;
            // The radius itself against the squared distance: only
            // candidates a pixel or two apart count as the same bubble.
            if (a.radius > static_cast<float>(dx * dx + dy * dy)) {
                duplicate = true;
                if (a.score > p.score) {
                    index.move(i, p.position, a.position);
                    p = a;
                }
            }
        };
        const double reach = a.radius > 0 ? std::ceil(std::sqrt(static_cast<double>(a.radius))) : 0;
        if (reach <= 64) {
            if (a.radius > 0) {
                index.near(a.position, static_cast<long>(reach), nearby);
                for (size_t i : nearby) test(i);
            }
        } else {
            for (size_t i = 0; i < kept.size(); ++i) test(i);
        }
        if (!duplicate) {
            index.add(kept.size(), a.position);
            kept.push_back(a);
        }
    }
    bubbles.swap(kept);
}

namespace {

template <typename Keep>
void partitionInto(std::vector<Bubble>& bubbles, std::vector<Bubble>& rejected, Keep keep) {
    std::vector<Bubble> kept;
    kept.reserve(bubbles.size());
    for (const Bubble& b : bubbles) (keep(b) ? kept : rejected).push_back(b);
    bubbles.swap(kept);
}

}  // namespace

void BubbleFilter::radiusFilter() {
    if (bubbles.empty()) return;
    float sum = 0;
    for (const Bubble& b : bubbles) sum += b.radius;
    const float mean = sum / static_cast<float>(bubbles.size());
    const float lower = 0.66f * mean;
    const float upper = 1.5f * mean;
    partitionInto(bubbles, rejected, [&](const Bubble& b) { return lower < b.radius && b.radius < upper; });
}

void BubbleFilter::scoreFilter() {
    if (bubbles.empty()) return;
    float sum = 0;
    for (const Bubble& b : bubbles) sum += b.score;
    const float bound = 0.5f * (sum / static_cast<float>(bubbles.size()));
    partitionInto(bubbles, rejected, [&](const Bubble& b) { return b.score > bound; });
}

Image* BubbleFilter::getBubbleImage(const Image* reference) const {
    Image* out = new Image(reference->width, reference->height, nullptr);
    for (const Bubble& b : bubbles) fillSquare(out, b.position.x, b.position.y, 3, 255);
    for (const Bubble& b : rejected) fillSquare(out, b.position.x, b.position.y, 2, 80);
    return out;
}

void fillSquare(Image* image, int cx, int cy, int half, unsigned char value) {
    // long: a point mapped far outside may carry a large coordinate.
    const long x0 = std::max<long>(0, static_cast<long>(cx) - half);
    const long x1 = std::min<long>(image->width - 1, static_cast<long>(cx) + half);
    const long y0 = std::max<long>(0, static_cast<long>(cy) - half);
    const long y1 = std::min<long>(image->height - 1, static_cast<long>(cy) + half);
    for (long y = y0; y <= y1; ++y)
        for (long x = x0; x <= x1; ++x) image->data[x + y * image->width] = value;
}

}  // namespace SVIPTypes
