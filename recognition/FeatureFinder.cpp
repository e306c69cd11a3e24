#include "FeatureFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Bubble.h"
#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

Feature makeRoot(int bubbleStatus, int barcodeStatus) {
    Feature f;
    f.root = true;
    f.status.bubble = bubbleStatus;
    f.status.barcode = barcodeStatus;
    return f;
}

// The last label handed out; the table is never indexed beyond it.
constexpr int kLabelLimit = FeatureFinder::LABEL_BUDGET - 1;

}  // namespace

const Feature Feature::ROOT_ALL_FEATURE = makeRoot(Feature::UNDECIDED, Feature::UNDECIDED);
const Feature Feature::ROOT_NOBUBS_FEATURE = makeRoot(Feature::REJECTED, Feature::REJECTED);

LabelMap::LabelMap(int w, int h)
    : labels(nullptr), bytes(static_cast<long>(std::max(w, 0)) * std::max(h, 0) * 4), width(std::max(w, 0)),
      height(std::max(h, 0)) {
    labels = new unsigned int[static_cast<size_t>(width) * height]();
}

LabelMap::~LabelMap() { delete[] labels; }

FeatureFinder::FeatureFinder(Image* img, int m)
    : image(img), labelMap(nullptr), width(img ? img->width : 0), height(img ? img->height : 0),
      equivalents(nullptr), mode(m < 1 ? 1 : m) {
    labelMap = new LabelMap(width, height);
    equivalents = new int[LABEL_BUDGET];
    for (int i = 0; i < LABEL_BUDGET; ++i) equivalents[i] = i;
}

FeatureFinder::~FeatureFinder() {
    delete labelMap;
    delete[] equivalents;
}

void FeatureFinder::findAll() {
    if (image == nullptr) return;
    t = std::max(otsuThreshold(image), 41);
    startLevel = t - 40;
    detailLevel = t - 10;
    stopLevel = t + 30;
    erodeFeature(Feature::ROOT_ALL_FEATURE, startLevel);

    // Brackets drawn inside a sheet, or crossing each other, are not clips
    // the page asked for; overlapping ones are both dropped.
    std::vector<Clip> kept;
    for (size_t i = 0; i < clips.size(); ++i) {
        bool drop = false;
        for (const Rect& r : rects) {
            if (r.overlap(clips[i], 5)) {
                drop = true;
                break;
            }
        }
        for (size_t j = 0; j < clips.size() && !drop; ++j) {
            if (j != i && clips[j].overlap(clips[i], 5)) drop = true;
        }
        if (!drop) kept.push_back(clips[i]);
    }
    clips.swap(kept);
}

void FeatureFinder::findRectsOnly() {
    if (image == nullptr) return;
    t = otsuThreshold(image);
    startLevel = t - 10;
    detailLevel = t - 20;
    stopLevel = t + 10;
    erodeFeature(Feature::ROOT_NOBUBS_FEATURE, startLevel);
}

void FeatureFinder::erodeFeature(const Feature& feature, int level) { erodeOver(feature, level, nullptr, 0); }

void FeatureFinder::erodeOver(const Feature& feature, int level, const LabelRun* own, size_t ownCount) {
    if (level > stopLevel) return;
    const int first = nextLabel;
    int x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (!feature.root) {
        x0 = feature.left.x;
        y0 = feature.top.y;
        x1 = feature.right.x;
        y1 = feature.bottom.y;
    }
    labelOver(x0, y0, x1, y1, feature.label, level, own, ownCount);
    const int end = nextLabel;
    const std::vector<Feature> children = labelsToFeatures(feature.status, x0, x1, y0, y1, first, end, level);
    if (children.empty()) return;
    if (level + 3 > stopLevel) return;  // the children would stop at once

    // A child's samples are the runs of its label in this level's runs: sort
    // them out per child (raster order kept) before the deeper levels
    // overwrite them, so each child's labelling visits its own samples only.
    if (!piecesValid_) {
        for (const Feature& child : children) erodeOver(child, level + 3, nullptr, 0);
        return;
    }
    std::vector<int> slot(static_cast<size_t>(end - first), -1);
    for (size_t i = 0; i < children.size(); ++i) slot[children[i].label - first] = static_cast<int>(i);
    std::vector<size_t> begin(children.size() + 1, 0);
    for (const LabelPiece& piece : pieces_) {
        if (slot[piece.label - first] >= 0) ++begin[slot[piece.label - first] + 1];
    }
    for (size_t i = 1; i < begin.size(); ++i) begin[i] += begin[i - 1];
    std::vector<LabelRun> theirs(begin.back());
    std::vector<size_t> fill(begin.begin(), begin.end() - 1);
    for (const LabelPiece& piece : pieces_) {
        const int child = slot[piece.label - first];
        if (child >= 0) theirs[fill[child]++] = {piece.start, piece.end};
    }

    for (size_t i = 0; i < children.size(); ++i)
        erodeOver(children[i], level + 3, theirs.data() + begin[i], begin[i + 1] - begin[i]);
}

namespace {

inline int findRoot(const int* table, int label) {
    while (table[label] != label) label = table[label];
    return label;
}

// The first x from `from` (before `to`) whose sample is at least level, or
// `to`: paper is most of a picture, so it is passed sixteen samples at once.
inline int skipBelow(const unsigned char* src, int from, int to, int level) {
    int x = from;
    if (level <= 0) return x;
#if defined(__SSE2__)
    if (level <= 255) {
        const __m128i floor = _mm_set1_epi8(static_cast<char>(level));
        for (; x + 16 <= to; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            const int atLeast = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, floor), v));
            if (atLeast != 0) return x + __builtin_ctz(static_cast<unsigned int>(atLeast));
        }
    }
#endif
    while (x < to && src[x] < level) ++x;
    return x;
}

}  // namespace

void FeatureFinder::labelRegion(int x0, int y0, int x1, int y1, int parent, int level) {
    labelOver(x0, y0, x1, y1, parent, level, nullptr, 0);
}

void FeatureFinder::labelOver(int x0, int y0, int x1, int y1, int parent, int level, const LabelRun* own,
                              size_t ownCount) {
    const int xs = std::max(1, x0), xe = std::min(x1 + 1, width - 1);
    const int ys = std::max(1, y0), ye = std::min(y1 + 1, height - 1);
    runs_.clear();
    runsFirst_ = runsEnd_ = nextLabel;
    if (xs >= xe || ys >= ye) return;
    const int first = nextLabel;
    const unsigned int uparent = static_cast<unsigned int>(parent);
    const unsigned char* pixels = image->data;
    unsigned int* map = labelMap->labels;
    const long w = width;

    // Pass 1: provisional labels from the four neighbours already visited.
    // Touching labels are joined as they meet, which puts every 8-connected
    // pair in one set, as a separate second pass would. The runs of
    // labelled samples are noted so the relabelling pass visits ink only.
    int* table = equivalents;
    std::vector<LabelRun>& runs = runs_;
    bool merged = false;
    int next = nextLabel;  // kept local: the label stores below could alias the member
    auto join = [table, &merged](unsigned int a, unsigned int b) {
        // Larger root points to the smaller: a root is its set's least label.
        const int ra = findRoot(table, static_cast<int>(a));
        const int rb = findRoot(table, static_cast<int>(b));
        if (ra < rb)
            table[rb] = ra;
        else if (rb < ra)
            table[ra] = rb;
        merged = merged || ra != rb;
    };
    const int lv = level;
    // One stretch of a row, compiled apart for the root (every sample takes
    // part) and for a parent region. The captured values are copied into
    // locals: the label stores could otherwise alias them.
    auto stretch = [&](auto rootTag, int y, int from, int to) {
        constexpr bool rooted = decltype(rootTag)::value;
        const unsigned int up = uparent;
        const int lvl = lv;
        int fresh = next;
        unsigned int* row = map + y * w;
        const unsigned int* above = row - w;
        const unsigned char* src = pixels + y * w;
        long open = -1;  // start of the run of labelled samples being noted
        auto close = [&](int x) {
            if (open >= 0) runs.push_back({open, y * w + x});
            open = -1;
        };
        for (int x = from; x < to; ++x) {
            if (!rooted && row[x] != up) {
                close(x);
                continue;
            }
            if (src[x] < lvl) {
                close(x);
                if (rooted) {
                    x = skipBelow(src, x, to, lvl) - 1;  // a root sample below the level keeps its value
                } else {
                    row[x] = 0;  // eroded away at this level
                }
                continue;
            }
            const unsigned int left = row[x - 1], nw = above[x - 1], n = above[x], ne = above[x + 1];
            unsigned int l = std::max(std::max(left, nw), std::max(n, ne));
            if (l == 0) {
                if (fresh < kLabelLimit) l = static_cast<unsigned int>(fresh++);
            } else if (left != 0) {
                // The left sample was joined with its upper neighbours, which
                // are this one's upper-left and upper: only the upper-right
                // can bring a new set.
                if (ne != 0 && ne != left) join(left, ne);
            } else {
                if (nw != 0 && nw != l) join(l, nw);
                if (n != 0 && n != l) join(l, n);
                if (ne != 0 && ne != l) join(l, ne);
            }
            row[x] = l;
            if (l == 0) {
                close(x);
            } else if (open < 0) {
                open = y * w + x;
            }
        }
        close(to);
        next = fresh;
    };
    if (parent == 0) {
        if (lv <= 255) {
            for (int y = ys; y < ye; ++y) stretch(std::true_type(), y, xs, xe);
        }
    } else if (own != nullptr) {
        // Only the parent's samples take part, and these are all of them.
        for (size_t r = 0; r < ownCount; ++r) {
            const int y = static_cast<int>(own[r].start / w);
            const int from = static_cast<int>(own[r].start - y * w);
            stretch(std::false_type(), y, std::max(from, xs),
                    std::min(from + static_cast<int>(own[r].end - own[r].start), xe));
        }
    } else {
        for (int y = ys; y < ye; ++y) stretch(std::false_type(), y, xs, xe);
    }
    nextLabel = next;
    runsEnd_ = nextLabel;
    runsBox_[0] = x0;
    runsBox_[1] = x1;
    runsBox_[2] = y0;
    runsBox_[3] = y1;
    if (nextLabel == first || !merged) return;  // every label is already its region's least

    // Pass 3 and 4: every new region takes its smallest label.
    condense_equivalents(first, nextLabel);
    const unsigned int ufirst = static_cast<unsigned int>(first);
    for (const LabelRun& run : runs) {
        for (long i = run.start; i < run.end; ++i) {
            if (map[i] >= ufirst) map[i] = static_cast<unsigned int>(table[map[i]]);
        }
    }
}

void FeatureFinder::condense_equivalents(int first, int end) {
    for (int i = std::max(first, 0); i < end && i < LABEL_BUDGET; ++i) equivalents[i] = findRoot(equivalents, i);
}

std::vector<Feature> FeatureFinder::labelsToFeatures(Feature::DecodeStatus status, int x0, int x1, int y0, int y1,
                                                     int first, int end, int level) {
    std::vector<Feature> children;
    const int xs = std::max(x0, 0), xe = std::min(x1 + 1, width - 1);
    const int ys = std::max(y0, 0), ye = std::min(y1 + 1, height - 1);
    if (end <= first || xs >= xe || ys >= ye) return children;

    // Flat per-label arrays: eight keys and eight points per label, and the
    // sample count and coordinate sums. A sample replaces a stored extreme
    // only when its key is strictly smaller, so on ties the first sample in
    // raster order stays. Within a run of one label along a row, the first
    // sample holds the best top, bottom, left, top-left and bottom-left keys
    // and the last one the best right, top-right and bottom-right keys, so
    // only those two are compared.
    const int n = std::max(10, end - first);
    std::vector<int> keys(static_cast<size_t>(n) * 8, 100000);
    std::vector<Feature::XY> points(static_cast<size_t>(n) * 8);
    // Only the rectangle and clip decoders read the count and centroid.
    const bool counting =
        level > detailLevel && (status.rect == Feature::UNDECIDED || status.clip == Feature::UNDECIDED);
    std::vector<long> counts(counting ? n : 0, 0);
    std::vector<double> sums(counting ? static_cast<size_t>(n) * 2 : 0, 0.0);
    const unsigned int* map = labelMap->labels;
    const unsigned int ufirst = static_cast<unsigned int>(first), uend = static_cast<unsigned int>(end);
    const bool runsCover = first == runsFirst_ && end == runsEnd_ && x0 == runsBox_[0] && x1 == runsBox_[1] &&
                           y0 == runsBox_[2] && y1 == runsBox_[3];
    pieces_.clear();
    piecesValid_ = runsCover;
    auto offer = [](int* k, Feature::XY* p, int i, int key, int x, int y) {
        if (key < k[i]) {
            k[i] = key;
            p[i].x = x;
            p[i].y = y;
        }
    };
    // One stretch of a row: sub-runs of one label are offered as above.
    auto scan = [&](int y, int from, int to) {
        const unsigned int* row = map + static_cast<long>(y) * width;
        for (int x = from; x < to; ++x) {
            const unsigned int l = row[x];
            if (l < ufirst || l >= uend) continue;
            int last = x;
            while (last + 1 < to && row[last + 1] == l) ++last;
            const size_t i = l - ufirst;
            int* k = &keys[i * 8];
            Feature::XY* p = &points[i * 8];
            offer(k, p, 0, y, x, y);
            offer(k, p, 1, height - y, x, y);
            offer(k, p, 2, x, x, y);
            offer(k, p, 3, width - last, last, y);
            offer(k, p, 4, x + y, x, y);
            offer(k, p, 5, width - last + y, last, y);
            offer(k, p, 6, x + height - y, x, y);
            offer(k, p, 7, width + height - last - y, last, y);
            if (runsCover) pieces_.push_back({l, static_cast<long>(y) * width + x, static_cast<long>(y) * width + last + 1});
            if (counting) {
                const long runLength = last - x + 1;
                counts[i] += runLength;
                sums[i * 2] += static_cast<double>(x + last) * runLength / 2;
                sums[i * 2 + 1] += static_cast<double>(y) * runLength;
            }
            x = last;
        }
    };
    if (runsCover) {
        // Labels from first to end exist only where that labelling put
        // them; its runs are in raster order.
        for (const LabelRun& run : runs_) {
            const int y = static_cast<int>(run.start / width);
            const int from = static_cast<int>(run.start - static_cast<long>(y) * width);
            scan(y, std::max(from, xs), std::min(from + static_cast<int>(run.end - run.start), xe));
        }
    } else {
        for (int y = ys; y < ye; ++y) scan(y, xs, xe);
    }

    for (int label = first; label < end; ++label) {
        const size_t i = static_cast<size_t>(label - first);
        const Feature::XY* p = &points[i * 8];
        if (p[0].x == 0) continue;  // merged into a smaller label
        Feature f;
        f.status = status;
        f.root = false;
        f.level = level;
        f.label = label;
        f.top = p[0];
        f.bottom = p[1];
        f.left = p[2];
        f.right = p[3];
        f.tl = p[4];
        f.tr = p[5];
        f.bl = p[6];
        f.br = p[7];
        if (counting && counts[i] > 0) {
            f.count = static_cast<int>(counts[i]);
            f.cx = static_cast<float>(sums[i * 2] / counts[i]);
            f.cy = static_cast<float>(sums[i * 2 + 1] / counts[i]);
        }

        if (f.status.rect == Feature::UNDECIDED) f.status.rect = decodeRect(f);
        if (f.status.clip == Feature::UNDECIDED) f.status.clip = decodeClip(f);
        if (f.status.bubble == Feature::UNDECIDED) f.status.bubble = decodeBubble(f);
        if (f.status.barcode == Feature::UNDECIDED) f.status.barcode = decodeBarCode(f);

        const int s[4] = {f.status.rect, f.status.clip, f.status.bubble, f.status.barcode};
        const bool decoded = std::count(s, s + 4, static_cast<int>(Feature::DECODED)) > 0;
        const bool open = std::count(s, s + 4, static_cast<int>(Feature::UNDECIDED)) > 0;
        if (!decoded && open) children.push_back(f);
    }
    return children;
}

void FeatureFinder::featureSplitter(const Feature& feature) {
    const unsigned int ul = static_cast<unsigned int>(feature.label);
    const int xs = std::max(feature.left.x, 0), xe = std::min(feature.right.x, width - 1);
    const int ys = std::max(feature.top.y, 0), ye = std::min(feature.bottom.y, height - 1);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (int y = ys; y <= ye; ++y) {
        for (int x = xs; x <= xe; ++x) {
            if (labelMap->at(x, y) != ul) continue;
            n += 1;
            sx += x;
            sy += y;
            sxx += static_cast<double>(x) * x;
            sxy += static_cast<double>(x) * y;
            syy += static_cast<double>(y) * y;
        }
    }
    if (n < 2) return;
    const double mx = sx / n, my = sy / n;
    const double vxx = sxx / n - mx * mx, vxy = sxy / n - mx * my, vyy = syy / n - my * my;
    // Regress along the longer axis so a steep region still fits.
    double dx, dy;
    if (vxx >= vyy) {
        if (vxx < 0.01) return;
        dx = 1;
        dy = vxy / vxx;
    } else {
        if (vyy < 0.01) return;
        dx = vxy / vyy;
        dy = 1;
    }
    const double norm = std::sqrt(dx * dx + dy * dy);
    dx /= norm;
    dy /= norm;

    double minA = 1e30, maxA = -1e30, minC = 1e30, maxC = -1e30;
    for (int y = ys; y <= ye; ++y) {
        for (int x = xs; x <= xe; ++x) {
            if (labelMap->at(x, y) != ul) continue;
            const double a = (x - mx) * dx + (y - my) * dy;
            const double c = -(x - mx) * dy + (y - my) * dx;
            minA = std::min(minA, a);
            maxA = std::max(maxA, a);
            minC = std::min(minC, c);
            maxC = std::max(maxC, c);
        }
    }
    const double along = maxA - minA, across = maxC - minC;
    if (along < 2 * across) return;

    // Samples per unit step along the line: the region's width there.
    const int bins = static_cast<int>(along) + 1;
    std::vector<int> profile(bins, 0);
    auto binOf = [&](int x, int y) {
        const double a = (x - mx) * dx + (y - my) * dy - minA;
        return std::min(bins - 1, std::max(0, static_cast<int>(a)));
    };
    for (int y = ys; y <= ye; ++y) {
        for (int x = xs; x <= xe; ++x) {
            if (labelMap->at(x, y) == ul) ++profile[binOf(x, y)];
        }
    }
    std::printf("Profile: ");
    for (int v : profile) std::printf(" %d", v);
    std::printf("\nMask: ");
    for (int v : profile) std::printf(" %d", v > 3 ? 1 : 0);
    std::printf("\n");
    for (int y = ys; y <= ye; ++y) {
        for (int x = xs; x <= xe; ++x) {
            if (labelMap->at(x, y) == ul && profile[binOf(x, y)] <= 3) labelMap->at(x, y) = 0;
        }
    }
}

int ___min2(int a, int b) { return a < b ? a : b; }
int ___min4(int a, int b, int c, int d) { return ___min2(___min2(a, b), ___min2(c, d)); }
int ___max2(int a, int b) { return a > b ? a : b; }

}  // namespace SVIPTypes
