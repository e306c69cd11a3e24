// Bubble candidates: the record of one printed answer circle, the three
// measures taken of a circle in "hdome" (255 darkest ink, 0 clean paper),
// and the filter that thins one sheet's candidate list.
//
// Thread safety: the two lookup tables are shared by every reading of the
// process; they are built once (buildLookup, safe to call from any thread)
// and only read afterwards. Everything else works on the caller's data.
#pragma once

#include <vector>

#include "FeatureFinder.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

class Image;

class Bubble {
public:
    static constexpr int SQRT_TABLE_SIZE = 1251;  // 25^2 + 25^2 + 1
    static constexpr int NORM_TABLE_SIZE = 26;
    static constexpr int MAX_SCORE_RADIUS = 25;

    Point position;  // pixels; local coordinates once mapped into a sheet
    Feature feature;  // the region it came from; default for grid-made bubbles
    float radius = 0;
    float score = 0;
    float intensity = 0;  // first darkness measure; normalised in a finished grid
    float intensity_alt1 = 0;  // second darkness measure, never normalised

    Bubble();  // position (0, 0) with local -999, set

    // sqrtTable[i] = round(sqrt(i)); normTable[d] = pixels of the -25..25
    // square whose rounded distance is d. Valid after buildLookup().
    static int sqrtTable[SQRT_TABLE_SIZE];
    static int normTable[NORM_TABLE_SIZE];
    // Fills both tables once per process; cheap after the first call.
    static void buildLookup();

    // Measures a circle of the given radius at (x, y) or at the best of its
    // four neighbours; fills radius, score, position and both intensities.
    // The feature is left as it is.
    static void createBubble(const Image* image, Bubble& bubble, int x, int y, int radius);
    // Ring-profile score, 0 or more. Defined for radii 1 to 25; any other
    // radius scores 0. Samples outside the image read as 0.
    static int getBubbleScore(const Image* image, int x, int y, int radius);
    static float getBubbleIntensity(const Image* image, int x, int y, int radius);
    static float getBubbleIntensityAlt1(const Image* image, int x, int y, int radius);
    // Population standard deviation of eight values.
    static float stddev8(float a, float b, float c, float d, float e, float f, float g, float h);
};

// Thins a sheet's candidates; each filter keeps the list order and rewrites
// the kept list in place. Apply duplicate, radius, score in that order.
class BubbleFilter {
public:
    std::vector<Bubble> bubbles;   // kept
    std::vector<Bubble> rejected;

    explicit BubbleFilter(const std::vector<Bubble>& bubbles);

    void duplicateFilter();
    void radiusFilter();
    void scoreFilter();
    // Kept bubbles as 7 x 7 squares of 255, rejected as 5 x 5 of 80, on a
    // new black image the size of reference; the caller owns it.
    Image* getBubbleImage(const Image* reference) const;
};

// Sets the (2 half + 1)-square centred on (cx, cy) to value, skipping
// samples outside the image. Used by the debug drawings.
void fillSquare(Image* image, int cx, int cy, int half, unsigned char value);

}  // namespace SVIPTypes
