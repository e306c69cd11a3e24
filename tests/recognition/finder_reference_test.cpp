// The finder's labelling against a plain, unhurried version of it: four
// whole-box passes (provisional labels, equivalences, condensing,
// relabelling) and one raster pass per level for the extreme points. The
// fast labelling joins labels during its first pass and visits only the
// runs it labelled; every label, table entry, region and result must still
// come out the same, level by level, on varied pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

// The box a region's erosion works in: the whole image for a root.
struct Box {
    int x0, y0, x1, y1;
};

// For a root the box is the whole image (x1 and y1 equal width and height), and labelRegion clips
// it to the interior. For any other region the box is the bounding box of its extreme points,
// taken as inclusive bounds.
Box boxOf(const Feature& f, const FeatureFinder& finder) {
    if (f.root) return {0, 0, finder.width, finder.height};
    return {f.left.x, f.top.y, f.right.x, f.bottom.y};
}

// Drives a FeatureFinder (its map, table, levels and decoders) with the
// plain labelling.
class PlainFinder {
public:
    explicit PlainFinder(FeatureFinder& f) : f_(f) {}

    // Levels come from the Otsu threshold raised to at least 41. With t = 41 that gives start 1,
    // detail 31 and stop 71, so erosion runs at 1, 4, ..., 70.
    void findAll() {
        f_.t = std::max(otsuThreshold(f_.image), 41);
        f_.startLevel = f_.t - 40;
        f_.detailLevel = f_.t - 10;
        f_.stopLevel = f_.t + 30;
        erode(Feature::ROOT_ALL_FEATURE, f_.startLevel);
        // Every clip is checked against the original list, so two clips that overlap each other
        // within 5 are both dropped. A clip overlapping any rect is dropped too.
        std::vector<Clip> kept;
        for (size_t i = 0; i < f_.clips.size(); ++i) {
            bool drop = false;
            for (const Rect& r : f_.rects) drop = drop || r.overlap(f_.clips[i], 5);
            for (size_t j = 0; j < f_.clips.size(); ++j) drop = drop || (j != i && f_.clips[j].overlap(f_.clips[i], 5));
            if (!drop) kept.push_back(f_.clips[i]);
        }
        f_.clips = kept;
    }

    // The threshold is not raised here. The detail level sits below the start level, so every
    // level counts samples and centroids whenever rect or clip is still undecided.
    void findRectsOnly() {
        f_.t = otsuThreshold(f_.image);
        f_.startLevel = f_.t - 10;
        f_.detailLevel = f_.t - 20;
        f_.stopLevel = f_.t + 10;
        erode(Feature::ROOT_NOBUBS_FEATURE, f_.startLevel);
    }

    // Depth first: each child is labelled and eroded 3 levels higher before its next sibling.
    // nextLabel is shared, so this order fixes which label numbers every region gets.
    void erode(const Feature& feature, int level) {
        if (level > f_.stopLevel) return;
        // Only labels handed out from here on belong to this step. Older labels in the box are
        // ignored when building features.
        const int first = f_.nextLabel;
        const Box b = boxOf(feature, f_);
        labelRegion(b.x0, b.y0, b.x1, b.y1, feature.label, level);
        for (const Feature& child : labelsToFeatures(feature.status, b.x0, b.x1, b.y0, b.y1, first, f_.nextLabel, level))
            erode(child, level + 3);
    }

    void labelRegion(int x0, int y0, int x1, int y1, int parent, int level) {
        // End bounds are exclusive and at most width-1 and height-1, so row 0, column 0 and the
        // last row and column are never written. Reading the x-1, x+1, y-1 and y+1 neighbours also
        // stays inside the map.
        const int xs = std::max(1, x0), xe = std::min(x1 + 1, f_.width - 1);
        const int ys = std::max(1, y0), ye = std::min(y1 + 1, f_.height - 1);
        const int first = f_.nextLabel;
        LabelMap& map = *f_.labelMap;
        for (int y = ys; y < ye; ++y) {
            for (int x = xs; x < xe; ++x) {
                // Inside a parent only that parent's samples are relabelled; other regions sharing
                // the box are left alone.
                if (parent != 0 && map.at(x, y) != static_cast<unsigned int>(parent)) continue;
                if (f_.image->at(x, y) >= level) {
                    // Takes the largest of the four neighbours already visited in this raster pass
                    // (left, up-left, up, up-right). Labels from this pass exceed all older ones,
                    // so they win over stale labels next to the box.
                    unsigned int l = std::max(std::max(map.at(x - 1, y), map.at(x - 1, y - 1)),
                                              std::max(map.at(x, y - 1), map.at(x + 1, y - 1)));
                    // New labels stop one short of LABEL_BUDGET-1. After that a sample with no
                    // labelled neighbour keeps label 0 and stays unlabelled.
                    if (l == 0 && f_.nextLabel < FeatureFinder::LABEL_BUDGET - 1) l = f_.nextLabel++;
                    map.at(x, y) = l;
                } else if (parent != 0) {
                    map.at(x, y) = 0;
                }
            }
        }
        int* table = f_.equivalents;
        // Follows table links down to a label that points to itself. Unions always link a larger
        // root to a smaller one, so every chain ends at the region's least label.
        auto root = [table](int l) {
            while (table[l] != l) l = table[l];
            return l;
        };
        for (int y = ys; y < ye; ++y) {
            for (int x = xs; x < xe; ++x) {
                const int a = static_cast<int>(map.at(x, y));
                if (a < first) continue;
                // Left, up-left, up and down-left. The up-right pair is covered when the scan
                // reaches that neighbour and looks down-left, so each 8-neighbour pair is joined
                // at least once.
                const unsigned int nb[4] = {map.at(x - 1, y), map.at(x - 1, y - 1), map.at(x, y - 1), map.at(x - 1, y + 1)};
                for (unsigned int ub : nb) {
                    const int b = static_cast<int>(ub);
                    if (b == 0 || b == a) continue;
                    // The U test shows this: arms labelled 1 and 2 meet at the bottom row, root(2)
                    // = 2 is greater than root(1) = 1, so table[2] = 1.
                    const int ra = root(a), rb = root(b);
                    if (ra > rb) table[ra] = rb;
                    if (rb > ra) table[rb] = ra;
                }
            }
        }
        // Flattens each new label to point straight at its root. The relabel pass then needs one
        // lookup, and the saved table is what the fast finder must match entry for entry.
        for (int i = first; i < f_.nextLabel; ++i) table[i] = root(i);
        for (int y = ys; y < ye; ++y) {
            for (int x = xs; x < xe; ++x) {
                // Only labels from this step are rewritten. A label merged away keeps its table
                // entry but has no samples left.
                if (static_cast<int>(map.at(x, y)) >= first) map.at(x, y) = table[map.at(x, y)];
            }
        }
    }

    std::vector<Feature> labelsToFeatures(Feature::DecodeStatus status, int x0, int x1, int y0, int y1, int first,
                                          int end, int level) {
        const int w = f_.width, h = f_.height;
        // Same clipped exclusive ends as labelRegion. The start is not clipped, but row 0 and
        // column 0 carry no labels from this pass anyway.
        const int xe = std::min(x1 + 1, w - 1), ye = std::min(y1 + 1, h - 1);
        // At least 10 slots of 8 keys each, even when no label was handed out.
        const int n = std::max(10, end - first);
        // 100000 exceeds any key, since the largest possible is width plus height. Any sample
        // therefore replaces it.
        std::vector<int> keys(n * 8, 100000);
        std::vector<Feature::XY> points(n * 8);
        const LabelMap& map = *f_.labelMap;
        for (int y = y0; y < ye; ++y) {
            for (int x = x0; x < xe; ++x) {
                const int l = static_cast<int>(map.at(x, y));
                if (l < first || l >= end) continue;
                // Smaller is better for each key: y for top, h-y for bottom, x for left, w-x for
                // right, and the sums for the four corners. For the 101 x 3 bar, h-y is least on
                // row 7 and the first of that row is (10,7).
                const int k[8] = {y, h - y, x, w - x, x + y, w - x + y, x + h - y, w + h - x - y};
                for (int j = 0; j < 8; ++j) {
                    // Strict less-than keeps the first sample in raster order on a tie.
                    if (k[j] < keys[(l - first) * 8 + j]) {
                        keys[(l - first) * 8 + j] = k[j];
                        points[(l - first) * 8 + j] = {x, y};
                    }
                }
            }
        }
        std::vector<Feature> children;
        for (int label = first; label < end; ++label) {
            const Feature::XY* p = &points[(label - first) * 8];
            // A label that was merged away, or never used, leaves its points default-constructed.
            // Column 0 never holds a label, so x == 0 marks it as absent.
            if (p[0].x == 0) continue;
            Feature f;
            f.status = status;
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
            // Counting scans the extremes' bounding box for samples of exactly this label. The bar
            // has 101 * 3 = 303 samples, centroid (60, 6).
            if (level > f_.detailLevel && (status.rect == 0 || status.clip == 0)) {
                long long count = 0, sx = 0, sy = 0;
                for (int y = f.top.y; y <= f.bottom.y; ++y) {
                    for (int x = f.left.x; x <= f.right.x; ++x) {
                        if (map.at(x, y) != static_cast<unsigned int>(label)) continue;
                        ++count;
                        sx += x;
                        sy += y;
                    }
                }
                f.count = static_cast<int>(count);
                f.cx = static_cast<float>(static_cast<double>(sx) / count);
                f.cy = static_cast<float>(static_cast<double>(sy) / count);
            }
            // Only decoders still at status 0 are called, in the order rect, clip, bubble,
            // barcode.
            if (f.status.rect == 0) f.status.rect = f_.decodeRect(f);
            if (f.status.clip == 0) f.status.clip = f_.decodeClip(f);
            if (f.status.bubble == 0) f.status.bubble = f_.decodeBubble(f);
            if (f.status.barcode == 0) f.status.barcode = f_.decodeBarCode(f);
            const int s[4] = {f.status.rect, f.status.clip, f.status.bubble, f.status.barcode};
            // A region is eroded further only if no decoder returned 2 and at least one decoder is
            // still at 0.
            if (std::count(s, s + 4, 2) == 0 && std::count(s, s + 4, 0) > 0) children.push_back(f);
        }
        return children;
    }

private:
    FeatureFinder& f_;
};

std::string describe(const Feature& f) {
    // Statuses are written as four digits. The whole description is compared as one string, so a
    // mismatch prints every field at once.
    std::string s = "label " + std::to_string(f.label) + " level " + std::to_string(f.level) + " status " +
                    std::to_string(f.status.rect) + std::to_string(f.status.clip) + std::to_string(f.status.bubble) +
                    std::to_string(f.status.barcode) + " n " + std::to_string(f.count) + " c " + std::to_string(f.cx) +
                    "," + std::to_string(f.cy) + " pts";
    for (const Feature::XY* p : {&f.top, &f.bottom, &f.left, &f.right, &f.tl, &f.tr, &f.bl, &f.br})
        s += " " + std::to_string(p->x) + "," + std::to_string(p->y);
    return s;
}

std::string describe(const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Everything a search leaves behind: the map, the table, the next label
// and the four lists.
void expectSameSearch(const FeatureFinder& fast, const FeatureFinder& plain, const std::string& what) {
    // Asserted first: with different label counts, the map and table comparisons below would not
    // line up.
    ASSERT_EQ(fast.nextLabel, plain.nextLabel) << what;
    const long samples = static_cast<long>(fast.width) * fast.height;
    long mismatches = 0;
    // Counts mismatching samples over the whole map instead of failing once per sample.
    for (long i = 0; i < samples; ++i) mismatches += fast.labelMap->labels[i] != plain.labelMap->labels[i];
    EXPECT_EQ(mismatches, 0) << what;
    // Compares the full table of LABEL_BUDGET entries, including ones neither search touched.
    EXPECT_EQ(0, std::memcmp(fast.equivalents, plain.equivalents, sizeof(int) * FeatureFinder::LABEL_BUDGET)) << what;
    ASSERT_EQ(fast.rects.size(), plain.rects.size()) << what;
    for (size_t i = 0; i < fast.rects.size(); ++i) {
        EXPECT_EQ(describe(fast.rects[i].tl) + describe(fast.rects[i].tr) + describe(fast.rects[i].bl) +
                      describe(fast.rects[i].br),
                  describe(plain.rects[i].tl) + describe(plain.rects[i].tr) + describe(plain.rects[i].bl) +
                      describe(plain.rects[i].br))
            << what;
    }
    ASSERT_EQ(fast.clips.size(), plain.clips.size()) << what;
    for (size_t i = 0; i < fast.clips.size(); ++i) {
        EXPECT_EQ(describe(fast.clips[i].tl) + describe(fast.clips[i].bl) + describe(fast.clips[i].br) + " " +
                      std::to_string(fast.clips[i].blur),
                  describe(plain.clips[i].tl) + describe(plain.clips[i].bl) + describe(plain.clips[i].br) + " " +
                      std::to_string(plain.clips[i].blur))
            << what;
    }
    ASSERT_EQ(fast.bubbles.size(), plain.bubbles.size()) << what;
    for (size_t i = 0; i < fast.bubbles.size(); ++i) {
        EXPECT_EQ(describe(fast.bubbles[i].position), describe(plain.bubbles[i].position)) << what;
        EXPECT_EQ(describe(fast.bubbles[i].feature), describe(plain.bubbles[i].feature)) << what;
        EXPECT_EQ(fast.bubbles[i].score, plain.bubbles[i].score) << what;
    }
    ASSERT_EQ(fast.barCodes.size(), plain.barCodes.size()) << what;
    for (size_t i = 0; i < fast.barCodes.size(); ++i) {
        EXPECT_EQ(describe(fast.barCodes[i].l) + describe(fast.barCodes[i].r),
                  describe(plain.barCodes[i].l) + describe(plain.barCodes[i].r))
            << what;
        EXPECT_EQ(fast.barCodes[i].digits, plain.barCodes[i].digits) << what;
    }
}

// The two labellings side by side, level by level: after every step the
// box, the new table entries and the regions handed to the decoders must
// agree. Returns the number of steps compared.
class Lockstep {
public:
    Lockstep(FeatureFinder& fast, FeatureFinder& plain, std::string what)
        : fast_(fast), plain_(plain), ref_(plain), what_(std::move(what)) {}

    long steps = 0;

    void run(const Feature& feature, int level) {
        // An ASSERT inside a recursive call only leaves that call. Checking HasFatalFailure stops
        // the rest of the tree after the first failure.
        if (::testing::Test::HasFatalFailure() || level > fast_.stopLevel) return;
        ++steps;
        const int first = fast_.nextLabel;
        // Both finders must start the step at the same next label.
        ASSERT_EQ(first, plain_.nextLabel) << what_;
        const Box box = boxOf(feature, fast_);
        const int x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        fast_.labelRegion(x0, y0, x1, y1, feature.label, level);
        // ref_ drives plain_ with the plain labelling, so fast_ and plain_ each change only their
        // own map and table.
        ref_.labelRegion(x0, y0, x1, y1, feature.label, level);
        ASSERT_EQ(fast_.nextLabel, plain_.nextLabel) << what_ << " level " << level;
        // The box plus a one-sample ring, clipped to the image, is checked. This also catches a
        // write just outside the box.
        for (int y = std::max(0, y0 - 1); y <= std::min(fast_.height - 1, y1 + 1); ++y)
            for (int x = std::max(0, x0 - 1); x <= std::min(fast_.width - 1, x1 + 1); ++x)
                ASSERT_EQ(fast_.labelMap->at(x, y), plain_.labelMap->at(x, y))
                    << what_ << " level " << level << " at " << x << "," << y;
        // Only entries for labels handed out in this step are compared here. expectSameSearch
        // covers the whole table.
        for (int i = first; i < fast_.nextLabel; ++i) ASSERT_EQ(fast_.equivalents[i], plain_.equivalents[i]) << what_;
        const std::vector<Feature> a =
            fast_.labelsToFeatures(feature.status, x0, x1, y0, y1, first, fast_.nextLabel, level);
        const std::vector<Feature> b = ref_.labelsToFeatures(feature.status, x0, x1, y0, y1, first, plain_.nextLabel, level);
        ASSERT_EQ(a.size(), b.size()) << what_ << " level " << level;
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(describe(a[i]), describe(b[i])) << what_;
        // The children of both lists were shown equal above, so recursing on the fast ones drives
        // both finders alike.
        for (const Feature& child : a) run(child, level + 3);
    }

private:
    FeatureFinder& fast_;
    FeatureFinder& plain_;
    PlainFinder ref_;
    std::string what_;
};

// The fast search three ways (lock-stepped, findAll and, on a fresh finder
// each, the plain search) must all agree. Returns the next label.
int compareFullSearch(Image* image, const std::string& what) {
    // Each side gets a fresh finder, so neither sees labels or table entries left by the other.
    FeatureFinder fast(image, 1), plain(image, 1);
    PlainFinder ref(plain);
    ref.findAll();
    fast.findAll();
    expectSameSearch(fast, plain, what + " (findAll)");

    // Lockstep sets no levels itself, so the step finders copy the threshold and levels the fast
    // findAll chose.
    FeatureFinder stepFast(image, 1), stepPlain(image, 1);
    for (FeatureFinder* f : {&stepFast, &stepPlain}) {
        f->t = fast.t;
        f->startLevel = fast.startLevel;
        f->detailLevel = fast.detailLevel;
        f->stopLevel = fast.stopLevel;
    }
    Lockstep lockstep(stepFast, stepPlain, what);
    lockstep.run(Feature::ROOT_ALL_FEATURE, stepFast.startLevel);
    EXPECT_GT(lockstep.steps, 0) << what;
    return fast.nextLabel;
}

std::unique_ptr<Image> blank(int w, int h) {
    std::unique_ptr<Image> img(new Image(w, h));
    std::memset(img->data, 0, static_cast<size_t>(w) * h);
    return img;
}

// Discs, rings, bars and strokes of mixed strength, with soft edges and
// faint bridges, so that regions touch at low levels and part higher up.
std::unique_ptr<Image> shapes(unsigned seed, int w, int h) {
    // Seeded generator: each seed always draws the same picture.
    std::mt19937 rng(seed);
    auto img = blank(w, h);
    auto uni = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Out-of-image samples are ignored, so shapes may run past the edges. Overlaps keep the
    // brighter value.
    auto put = [&](int x, int y, int v) {
        if (x >= 0 && y >= 0 && x < w && y < h) img->at(x, y) = static_cast<unsigned char>(std::max<int>(img->at(x, y), v));
    };
    for (int s = 0; s < 60; ++s) {
        // Centres reach 10 samples beyond each edge, so some shapes are cut off by the border.
        const int kind = uni(0, 3), cx = uni(-10, w + 10), cy = uni(-10, h + 10), peak = uni(30, 255);
        if (kind == 0 || kind == 1) {  // disc or ring, brightest at its middle line
            const int r = uni(2, 30), inner = kind == 1 ? r / 2 : -1;
            for (int y = cy - r - 2; y <= cy + r + 2; ++y)
                for (int x = cx - r - 2; x <= cx + r + 2; ++x) {
                    const double d = std::hypot(x - cx, y - cy);
                    if (d > r + 2 || d < inner) continue;
                    // Distance to the nearest edge: the outer edge at r+2 and, for a ring, the
                    // inner radius. The value ramps to full peak over 3 samples; at 1.5 from the
                    // edge it is half the peak.
                    const double edge = std::min(r + 2 - d, inner < 0 ? 99.0 : d - inner);
                    put(x, y, static_cast<int>(peak * std::min(1.0, edge / 3)));
                }
        } else if (kind == 2) {  // bar, at times long and thin
            const int bw = uni(1, 160), bh = uni(1, 40);
            // Each sample falls up to 30 below the peak, giving a rough top that parts at some
            // levels.
            for (int y = cy; y < cy + bh; ++y)
                for (int x = cx; x < cx + bw; ++x) put(x, y, peak - uni(0, 30));
        } else {  // slanted stroke with a ramp along it
            const int len = uni(10, 200), dx = uni(-3, 3), dy = uni(-3, 3);
            for (int i = 0; i < len; ++i)
                for (int t = 0; t < 2; ++t) put(cx + i * dx / 3 + t, cy + i * dy / 3, peak * i / len);
        }
    }
    // One random speckle per 40 samples, for example 1500 on a 300 x 200 picture.
    for (int i = 0; i < w * h / 40; ++i) put(uni(0, w - 1), uni(0, h - 1), uni(0, 255));  // speckle
    return img;
}

std::unique_ptr<ImageSet> sheet(sheetgen::PictureSpec spec, int w, int h, double rotation, double noise,
                                int scale = 1) {
    spec.width = w;
    spec.height = h;
    spec.camera.rotation = rotation;
    spec.camera.noise = noise;
    const sheetgen::Picture pic = sheetgen::render(spec);
    // The rendered picture is wrapped in an ImageSet at the given scale. process() builds its
    // derived images, which the tests fetch with get("hdome").
    std::unique_ptr<ImageSet> set(new ImageSet(pic.width, pic.height, pic.pixels.data(), scale));
    set->process();
    return set;
}

}  // namespace

TEST(FinderReference, GeneratedSheets) {
    struct Case {
        const char* name;
        sheetgen::PictureSpec spec;
        int w, h;
        double rotation, noise;
    };
    const Case cases[] = {
        {"standard upright", sheetgen::standardPicture(), 800, 600, 0, 0},
        {"standard turned, noisy", sheetgen::standardPicture(), 800, 600, 7, 6},
        {"two sheets", sheetgen::twoSheetPicture(), 800, 600, -4, 3},
        {"two spacings", sheetgen::twoSpacingPicture(), 640, 480, 2, 2},
    };
    for (const Case& c : cases) {
        auto set = sheet(c.spec, c.w, c.h, c.rotation, c.noise);
        compareFullSearch(set->get("hdome"), c.name);
        // Stops at the first fatal mismatch instead of piling failures from later cases.
        if (HasFatalFailure()) return;
    }
}

TEST(FinderReference, ShapesAndTextures) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // Picture sizes grow with the seed: seed 1 gives 317 x 211.
        auto img = shapes(seed, 300 + 17 * seed, 200 + 11 * seed);
        compareFullSearch(img.get(), "shapes " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
    struct Texture {
        const char* name;
        int (*value)(int, int);
    };
    // Captureless lambdas convert to the plain function pointers the struct holds.
    const Texture textures[] = {
        {"checkerboard ramp", [](int x, int y) { return (x / 4 + y / 4) % 2 ? (x + 2 * y) % 256 : 0; }},
        {"diagonal stripes", [](int x, int y) { return (x + y) % 5 < 2 ? 200 : 0; }},
        {"anti-diagonal stripes", [](int x, int y) { return (x - y + 1000) % 4 < 2 ? 180 : 20; }},
        {"rings", [](int x, int y) { return static_cast<int>(127 + 127 * std::sin(std::hypot(x - 90, y - 70) / 2)); }},
        {"saddle", [](int x, int y) { return std::min(255, std::abs((x - 100) * (y - 80)) / 8); }},
    };
    for (const Texture& t : textures) {
        auto img = blank(211, 163);
        for (int y = 0; y < 163; ++y)
            for (int x = 0; x < 211; ++x) img->at(x, y) = static_cast<unsigned char>(t.value(x, y));
        compareFullSearch(img.get(), t.name);
        if (HasFatalFailure()) return;
    }
}

// With the label budget spent, later regions stay unlabelled in both.
TEST(FinderReference, LabelBudgetSpent) {
    auto img = blank(900, 700);
    // Dots on odd coordinates are two samples apart, so none touch and each needs its own label.
    // The rows above 600 alone hold 300 * 449 dots, more than the budget.
    for (int y = 1; y < 699; y += 2)
        for (int x = 1; x < 899; x += 2) img->at(x, y) = static_cast<unsigned char>(60 + (x * 7 + y * 13) % 190);
    for (int y = 600; y < 660; ++y)
        for (int x = 100; x < 500; ++x) img->at(x, y) = 255;  // a bar after the budget ran out
    // New labels stop when nextLabel reaches LABEL_BUDGET-1, so that is where both searches end.
    EXPECT_EQ(compareFullSearch(img.get(), "budget"), FeatureFinder::LABEL_BUDGET - 1);
}

// The quick search on an input reduced by 4.
TEST(FinderReference, QuickSearch) {
    // The sheet is reduced by 4, and both finders are built with 4 to match.
    auto set = sheet(sheetgen::standardPicture(), 800, 600, 5, 3, 4);
    Image* small = set->get("hdome");
    FeatureFinder fast(small, 4), plain(small, 4);
    fast.findRectsOnly();
    PlainFinder(plain).findRectsOnly();
    expectSameSearch(fast, plain, "quick");
    EXPECT_FALSE(fast.rects.empty());
}

// A second search on the same finder starts from the labels, table and
// next label the first one left.
TEST(FinderReference, SecondSearchOnOneFinder) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        auto img = shapes(seed, 300 + 17 * seed, 200 + 11 * seed);
        FeatureFinder fast(img.get(), 1), plain(img.get(), 1);
        PlainFinder ref(plain);
        // Each finder runs two searches. The second starts from the map, table and next label the
        // first left behind.
        ref.findAll();
        fast.findAll();
        ref.findAll();
        fast.findAll();
        expectSameSearch(fast, plain, "second " + std::to_string(seed));
    }
    auto set = sheet(sheetgen::standardPicture(), 800, 600, 3, 3);
    FeatureFinder fast(set->get("hdome"), 1), plain(set->get("hdome"), 1);
    PlainFinder ref(plain);
    ref.findAll();
    fast.findAll();
    ref.findAll();
    fast.findAll();
    expectSameSearch(fast, plain, "second sheet");
}
