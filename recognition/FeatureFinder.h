// The feature finder: labels the connected regions of the "hdome" image
// (ink bright, paper 0) and erodes each one level by level, offering every
// region to the four decoders (registration rectangles, clip brackets,
// bubbles, bar codes).
//
// Ownership: the finder owns its label map and equivalence table; the
// searched image stays the caller's and must outlive the finder. Images
// returned by getBubbleImage and getRectImage belong to the caller.
// A finder serves one search on one thread; finders share no state.
#pragma once

#include <memory>
#include <vector>

#include "BarCode.h"
#include "Clip.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

class Image;
class Bubble;  // Bubble.h; it holds a Feature, so this header cannot include it

// One unsigned label per sample of the searched image, 0 = no label.
class LabelMap {
public:
    unsigned int* labels;
    long bytes;  // width * height * 4
    int width;
    int height;

    LabelMap(int width, int height);  // zero-filled
    ~LabelMap();
    LabelMap(const LabelMap&) = delete;
    LabelMap& operator=(const LabelMap&) = delete;

    unsigned int& at(int x, int y) { return labels[x + static_cast<long>(y) * width]; }
    unsigned int at(int x, int y) const { return labels[x + static_cast<long>(y) * width]; }
};

// One labelled region at one level.
class Feature {
public:
    enum { UNDECIDED = 0, REJECTED = 1, DECODED = 2 };

    // One entry per kind: UNDECIDED (try again deeper), REJECTED (never try
    // this kind again in this region or inside it), DECODED.
    struct DecodeStatus {
        int rect = UNDECIDED;
        int clip = UNDECIDED;
        int bubble = UNDECIDED;
        int barcode = UNDECIDED;
    };

    struct XY {
        int x = 0;
        int y = 0;
    };

    DecodeStatus status;
    int count = 0;  // pixel count; 0 when not counted
    bool root = false;
    // Extreme points: least y, greatest y, least x, greatest x, least x + y,
    // greatest x - y, least x - y, greatest x + y.
    XY top, bottom, left, right, tl, tr, bl, br;
    int label = 0;
    int level = 0;
    float cx = 0;  // centroid; 0 when not counted
    float cy = 0;

    static const Feature ROOT_ALL_FEATURE;     // every kind open
    static const Feature ROOT_NOBUBS_FEATURE;  // bubbles and bar codes rejected
};

class FeatureFinder {
public:
    static constexpr int LABEL_BUDGET = 128000;

    Image* image;  // searched, not owned
    LabelMap* labelMap;
    std::vector<Bubble> bubbles;
    std::vector<Rect> rects;
    std::vector<Clip> clips;
    std::vector<BarCode> barCodes;
    int width;
    int height;
    int t = 0;
    int startLevel = 0;
    int detailLevel = 0;
    int stopLevel = 0;
    int* equivalents;  // LABEL_BUDGET entries, entry i = i at construction
    int nextLabel = 1;
    int mode;  // 1 full reading, 4 quick search on an input reduced by 4

    FeatureFinder(Image* image, int mode);
    ~FeatureFinder();
    FeatureFinder(const FeatureFinder&) = delete;
    FeatureFinder& operator=(const FeatureFinder&) = delete;

    // Rectangles, clips (filtered against rectangles and each other),
    // bubbles and bar codes.
    void findAll();
    // Rectangles and clips only, no clip filtering.
    void findRectsOnly();

    const std::vector<Bubble>& getBubbles() const { return bubbles; }
    const std::vector<Rect>& getRects() const { return rects; }
    const std::vector<Clip>& getClips() const { return clips; }
    const std::vector<BarCode>& getBarCodes() const { return barCodes; }

    void erodeFeature(const Feature& feature, int level);
    void labelRegion(int x0, int y0, int x1, int y1, int parentLabel, int level);
    std::vector<Feature> labelsToFeatures(Feature::DecodeStatus status, int x0, int x1, int y0, int y1,
                                          int firstLabel, int endLabel, int level);
    void condense_equivalents(int first, int end);
    // Diagnostic, unused by the search: cuts an elongated region at its thin
    // necks in the label map and prints its width profile.
    void featureSplitter(const Feature& feature);

    // Decoders: 0 undecided, 1 not this kind, 2 decoded (item appended).
    int decodeRect(const Feature& feature);
    int decodeClip(const Feature& feature);
    int decodeBubble(const Feature& feature);
    int decodeBarCode(const Feature& feature);

    // Line measurements; samples outside the image or map count 0.
    int labeledPixelsNearLine(int label, int half, int x1, int y1, int x2, int y2) const;
    unsigned int intensityNearLine(int half, int x1, int y1, int x2, int y2) const;
    int measureLineWidth(int label, int maxWidth, int x1, int y1, int x2, int y2) const;
    int measureLineBlur(int half, int x1, int y1, int x2, int y2) const;
    int measureSliceBlur(int x, int y, int half) const;
    // Mean intensity profile along (x1, y1)-(x2, y2); the first two
    // arguments are unused. Empty when x1 >= x2.
    std::shared_ptr<std::vector<int>> getBarCodeIntensities(int, int, int x1, int y1, int x2, int y2,
                                                            int halfAlong, int halfAcross) const;

    // Debug drawings the size of the searched image, owned by the caller.
    Image* getBubbleImage() const;
    Image* getRectImage() const;

private:
    // Runs of samples along rows (label map indices, end exclusive) that
    // the last labelRegion labelled, with the labels and box it used, so
    // that the passes after it visit ink only instead of the whole box.
    struct LabelRun {
        long start;
        long end;
    };
    // erodeFeature and labelRegion over the region's own samples when its
    // runs (raster order) are known, else over its whole box.
    void erodeOver(const Feature& feature, int level, const LabelRun* own, size_t ownCount);
    void labelOver(int x0, int y0, int x1, int y1, int parentLabel, int level, const LabelRun* own,
                   size_t ownCount);
    std::vector<LabelRun> runs_;
    // The stretches of one label each that the last labelsToFeatures met
    // in those runs (raster order); valid when it walked the runs.
    struct LabelPiece {
        unsigned int label;
        long start;
        long end;
    };
    std::vector<LabelPiece> pieces_;
    bool piecesValid_ = false;
    int runsFirst_ = 0;
    int runsEnd_ = 0;
    int runsBox_[4] = {0, 0, 0, 0};
};

// Two-sample-thick lines in 255: x-stepped (H) and y-stepped (V). The int
// arguments are unused; samples outside the image are skipped.
void drawHLine(Image* image, int, int, const Point& p, const Point& q);
void drawVLine(Image* image, int, int, const Point& p, const Point& q);

int ___min2(int a, int b);
int ___min4(int a, int b, int c, int d);
int ___max2(int a, int b);

}  // namespace SVIPTypes
