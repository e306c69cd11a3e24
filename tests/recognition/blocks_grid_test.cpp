/*
 * Tests how candidate bubbles become blocks: neighbour links and their tolerance, the spacing
 * estimate, the rules that rule candidates out, the growth and numbering of a block, the
 * completion of missing cells, and the ScanBuilder that runs the whole path. Most tests draw rings
 * on a 400 x 400 "hdome" whose registration rectangle covers the whole image, so local coordinates
 * are pixels divided by 400; others wire BubbleWithNeighbors nodes by hand with link() to reach
 * one rule directly. The neighbour sweep and the block's growth and numbering are each compared
 * with a plain reference, a pairwise loop or the recursive RefGraph, on random inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Block.h"
#include "BlockFinder.h"
#include "Bubble.h"
#include "SVIPImage.h"
#include "ScanBuilder.h"

using namespace SVIPTypes;

namespace {

// A drawn "hdome" (ink bright on 0) with thin rings where bubbles are, an
// axis-aligned square registration rectangle over the whole image, and the
// candidates measured at the rings with local coordinates set.
struct Sheet {
    // With the corners on the image corners, local coordinates are pixel / 400 on both axes;
    // calculateTransform runs only after all four corners are set.
    static constexpr int SIZE = 400;
    std::unique_ptr<Image> hdome{new Image(SIZE, SIZE, nullptr)};
    Rect rect;
    std::vector<Bubble> bubbles;

    Sheet() {
        rect.tl = Point(0, 0);
        rect.tr = Point(SIZE, 0);
        rect.bl = Point(0, SIZE);
        rect.br = Point(SIZE, SIZE);
        rect.calculateTransform();
    }

    // The ring is clipped to the image; createBubble then measures at (cx, cy) and may move the
    // centre to a neighbouring pixel, and globalToLocal fills in the local coordinates that the
    // block finder works in.
    void ring(int cx, int cy, unsigned char v = 200, int r = 5) {
        for (int y = cy - r - 1; y <= cy + r + 1; ++y)
            for (int x = cx - r - 1; x <= cx + r + 1; ++x)
                if (x >= 0 && y >= 0 && x < SIZE && y < SIZE && std::lround(std::hypot(x - cx, y - cy)) == r)
                    hdome->at(x, y) = v;
        Bubble b;
        Bubble::createBubble(hdome.get(), b, cx, cy, r);
        rect.globalToLocal(b.position, true, true);
        bubbles.push_back(b);
    }

    // rows x cols rings from (x0, y0); skip(r, k) leaves a cell empty and
    // value(r, k) gives its ink.
    void grid(int x0, int y0, int rows, int cols, int dx = 20, int dy = 20,
              std::function<bool(int, int)> skip = nullptr, std::function<unsigned char(int, int)> value = nullptr) {
        // Row index r steps down by dy and column k across by dx; cells are drawn row by row, so
        // the bubbles are listed in that order.
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k)
                if (!skip || !skip(r, k)) ring(x0 + k * dx, y0 + r * dy, value ? value(r, k) : 200);
    }
};

// For example 24 pixels is 0.06.
float local(int pixel) { return static_cast<float>(pixel) / Sheet::SIZE; }

// A node at a local position, for the link rules.
std::unique_ptr<BubbleWithNeighbors> node(float x, float y, float score = 100, float radius = 5) {
    Bubble b;
    b.position = Point(0, 0, x, y);
    b.score = score;
    b.radius = radius;
    return std::unique_ptr<BubbleWithNeighbors>(new BubbleWithNeighbors(b));
}

// Plain pointers for the finder's calls; the unique_ptrs keep ownership, so this list is valid
// only while they live.
std::vector<BubbleWithNeighbors*> raw(const std::vector<std::unique_ptr<BubbleWithNeighbors>>& list) {
    std::vector<BubbleWithNeighbors*> out;
    for (const auto& n : list) out.push_back(n.get());
    return out;
}

}  // namespace

TEST(Neighbor, RelateRoundsOffsetsAndAppliesTolerance) {
    struct Case {
        float nx, ny;
        bool related;
        int colOffset, rowOffset;
        float error;
    };
    // Offsets are divided by the spacing (0.25 across, 0.125 down) and rounded to the nearest
    // cell, and the error is the distance from that cell in spacing units. (0.6, 0.2) rounds to
    // (1, 0) with error sqrt(0.16 + 0.04) = 0.447, above the 0.3 tolerance, while (0.8, 0.1) gives
    // 0.2236. A cell two away is never related, whatever its error.
    const Case cases[] = {
        {0.6f, 0.2f, false, 1, 0, 0.4472f},   // beyond the tolerance
        {0.8f, 0.1f, true, 1, 0, 0.2236f},
        {-1.0f, 1.0f, true, -1, 1, 0.0f},     // a diagonal neighbour
        {0.0f, -0.9f, true, 0, -1, 0.1f},
        {1.5f, 0.0f, false, 2, 0, 0.0f},      // two cells away (1.5 ties to even 2)
        {2.5f, 0.0f, false, 2, 0, 0.0f},
    };
    for (const Case& c : cases) {
        auto a = node(0.5f, 0.5f);
        auto b = node(0.5f + c.nx * 0.25f, 0.5f + c.ny * 0.125f);
        Neighbor link(a.get(), b.get());
        EXPECT_EQ(link.relate(0.25f, 0.125f, 0.3f), c.related) << c.nx << "," << c.ny;
        EXPECT_EQ(link.colOffset, c.colOffset) << c.nx << "," << c.ny;
        EXPECT_EQ(link.rowOffset, c.rowOffset) << c.nx << "," << c.ny;
        if (std::abs(c.colOffset) <= 1) {
            EXPECT_NEAR(link.error, c.error, 1e-3) << c.nx << "," << c.ny;
        }
        // relate leaves both nodes valid when they fall in different cells.
        EXPECT_TRUE(a->valid && b->valid);
    }
}

TEST(Neighbor, SameCellRulesOutTheWeaker) {
    struct Case {
        float from, to;
        bool fromValid, toValid;
    };
    // Both nodes round to cell (0, 0), so one must go: the stronger survives only when its score
    // is above twice the weaker's. 120 against 50 keeps it; 80, and exactly 100, against 50 lose
    // both.
    const Case cases[] = {{50, 120, false, true}, {50, 80, false, false}, {120, 50, true, false}, {50, 100, false, false}};
    for (const Case& c : cases) {
        auto a = node(0.5f, 0.5f, c.from);
        auto b = node(0.55f, 0.5125f, c.to);  // nx 0.2, ny 0.1 at spacing 0.25 x 0.125
        Neighbor link(a.get(), b.get());
        EXPECT_FALSE(link.relate(0.25f, 0.125f, 0.3f));
        EXPECT_NEAR(link.error, 0.2236f, 1e-3);
        EXPECT_EQ(a->valid, c.fromValid) << c.from << " vs " << c.to;
        EXPECT_EQ(b->valid, c.toValid) << c.from << " vs " << c.to;
    }
}

TEST(BlockFinderSteps, NeighbourWindowFollowsTheNodeCount) {
    // 100 nodes: the window is sqrt(0.015) = 0.1225 local units on each axis.
    std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
    nodes.push_back(node(0.5f, 0.5f));
    nodes.push_back(node(0.622f, 0.6f));  // inside on both axes
    nodes.push_back(node(0.38f, 0.623f));  // just outside
    nodes.push_back(node(0.5f, 0.5f));    // same place: distance 0 is ignored
    while (nodes.size() < 100) nodes.push_back(node(0.95f, 0.95f));
    // The window is sqrt(1.5 / n) for n nodes; the 96 fillers share one spot, so they link to
    // nothing, not even to each other.
    auto list = raw(nodes);
    BlockFinder finder;
    finder.findBubbleNeighbors(list);
    ASSERT_EQ(nodes[0]->neighbors.size(), 1u);
    EXPECT_EQ(nodes[0]->neighbors[0].to, nodes[1].get());
    // nearest holds the distance to the closest linked node, and -1 when there is none.
    EXPECT_FLOAT_EQ(nodes[0]->nearest, std::hypot(0.122f, 0.1f));
    ASSERT_EQ(nodes[1]->neighbors.size(), 2u);  // nodes 0 and 3, in node order
    EXPECT_EQ(nodes[1]->neighbors[0].to, nodes[0].get());
    EXPECT_EQ(nodes[1]->neighbors[1].to, nodes[3].get());
    EXPECT_TRUE(nodes[2]->neighbors.empty());
    EXPECT_EQ(nodes[2]->nearest, -1.0f);
    EXPECT_TRUE(nodes[99]->neighbors.empty());
}

TEST(BlockFinderSteps, SmallNeighbourMoreThanTwoPixelsSmallerIsRuledOut) {
    struct Case {
        float big, small;
        bool smallValid;
    };
    // Each pair sits 0.05 apart, well inside the window for two nodes; the smaller radius is ruled
    // out when it is more than 2 below the other (8 against 5), kept at exactly 2 (8 against 6),
    // and the order of the pair does not matter.
    for (const Case& c : {Case{8, 5, false}, Case{8, 6, true}, Case{5, 8, false}}) {
        std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
        nodes.push_back(node(0.5f, 0.5f, 100, c.big));
        nodes.push_back(node(0.55f, 0.5f, 100, c.small));
        auto list = raw(nodes);
        BlockFinder finder;
        finder.findBubbleNeighbors(list);
        finder.invalidateBadBubbles(list);
        const bool smallerIsSecond = c.small < c.big;
        EXPECT_EQ(nodes[smallerIsSecond ? 1 : 0]->valid, c.smallValid) << c.big << " vs " << c.small;
        EXPECT_TRUE(nodes[smallerIsSecond ? 0 : 1]->valid);
    }
}

TEST(BlockFinderSteps, ScalesAreTheMedianStraightNeighbourDistances) {
    Sheet s;
    // A spacing of 24 x 16 pixels, 0.06 x 0.04 in local units.
    s.grid(50, 60, 5, 4, 24, 16);
    std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
    for (const Bubble& b : s.bubbles) nodes.emplace_back(new BubbleWithNeighbors(b));
    auto list = raw(nodes);
    BlockFinder finder;
    finder.findBubbleNeighbors(list);
    float xs = 0, ys = 0;
    ASSERT_TRUE(finder.findScales(list, xs, ys));
    EXPECT_NEAR(xs, local(24), 1e-4);
    EXPECT_NEAR(ys, local(16), 1e-4);

    // Three nodes give no spacing; a single row gives none across (100).
    std::vector<BubbleWithNeighbors*> three(list.begin(), list.begin() + 3);
    xs = ys = -1;
    // On failure xs is left as it was.
    EXPECT_FALSE(finder.findScales(three, xs, ys));
    EXPECT_EQ(xs, -1.0f);
    Sheet line;
    line.grid(50, 60, 1, 4, 24, 16);
    std::vector<std::unique_ptr<BubbleWithNeighbors>> rowNodes;
    for (const Bubble& b : line.bubbles) rowNodes.emplace_back(new BubbleWithNeighbors(b));
    auto row = raw(rowNodes);
    finder.findBubbleNeighbors(row);
    ASSERT_TRUE(finder.findScales(row, xs, ys));
    EXPECT_NEAR(xs, local(24), 1e-4);
    // With no pair above one another the spacing down is given as 100, far beyond the unit
    // rectangle.
    EXPECT_EQ(ys, 100.0f);
}

TEST(BlockFinderSteps, ScalesRuleOutPairsCloserThanHalfTheSpacing) {
    Sheet s;
    s.grid(50, 60, 4, 4);
    std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
    for (const Bubble& b : s.bubbles) nodes.emplace_back(new BubbleWithNeighbors(b));
    // Half the 20 pixel spacing is 10 and this pair is 4 apart: the test expects both to be ruled
    // out while the spacing stays 20 pixels, 0.05.
    nodes.push_back(node(local(54), local(60)));  // 4 px beside (0, 0)
    auto list = raw(nodes);
    BlockFinder finder;
    finder.findBubbleNeighbors(list);
    float xs = 0, ys = 0;
    ASSERT_TRUE(finder.findScales(list, xs, ys));
    EXPECT_FALSE(nodes[0]->valid);
    EXPECT_FALSE(nodes.back()->valid);
    EXPECT_TRUE(nodes[1]->valid);
    EXPECT_NEAR(xs, local(20), 1e-4);
}

TEST(BlockFinder, ThreeBubblesMakeNoBlock) {
    Sheet s;
    s.grid(50, 50, 1, 3);
    BlockFinder finder;
    // makeBlocks reports success even though no block comes of it.
    EXPECT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    EXPECT_TRUE(finder.blocks.empty());
}

TEST(BlockFinder, FullGridCompletesWithNothingCreated) {
    Sheet s;
    s.grid(60, 80, 3, 4, 22, 18);
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    ASSERT_EQ(finder.blocks.size(), 1u);
    const Block& b = *finder.blocks[0];
    ASSERT_EQ(b.rows, 3);
    ASSERT_EQ(b.cols, 4);
    EXPECT_EQ(b.id, 50);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) {
            const Bubble& cell = b.grid->at(r, k);
            EXPECT_EQ(cell.position.x, 60 + 22 * k);
            EXPECT_EQ(cell.position.y, 80 + 18 * r);
            EXPECT_EQ(cell.score, s.bubbles[r * 4 + k].score);  // the detected bubble itself
        }
    // The bounds come from the corner cells: 60 + 3 * 22 = 126 on the right and 80 + 2 * 18 = 116
    // at the bottom, in local units.
    EXPECT_FLOAT_EQ(b.left, local(60));
    EXPECT_FLOAT_EQ(b.top, local(80));
    EXPECT_FLOAT_EQ(b.right, local(60 + 66));
    EXPECT_FLOAT_EQ(b.bottom, local(80 + 36));
}

TEST(BlockFinder, MissingCellsAreMeasuredWhereTheyShouldBe) {
    struct Case {
        const char* name;
        int rows, cols, missingRow, missingCol;
    };
    const Case cases[] = {{"centre of 5 x 5", 5, 5, 2, 2}, {"corner of 4 x 4", 4, 4, 0, 0}, {"edge of 4 x 5", 4, 5, 3, 2}};
    for (const Case& c : cases) {
        Sheet s;
        s.grid(100, 90, c.rows, c.cols, 20, 20, [&](int r, int k) { return r == c.missingRow && k == c.missingCol; });
        BlockFinder finder;
        ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect)) << c.name;
        ASSERT_EQ(finder.blocks.size(), 1u) << c.name;
        const Block& b = *finder.blocks[0];
        ASSERT_EQ(b.rows, c.rows) << c.name;
        ASSERT_EQ(b.cols, c.cols) << c.name;
        // The centre, a corner and an edge cell are each left out in turn; the test expects the 20
        // pixel grid position, radius 5 like its neighbours, and score 0 because no ring is drawn
        // there.
        const Bubble& made = b.grid->at(c.missingRow, c.missingCol);
        // Nothing is drawn there, so no neighbouring centre scores better.
        EXPECT_EQ(made.position.x, 100 + 20 * c.missingCol) << c.name;
        EXPECT_EQ(made.position.y, 90 + 20 * c.missingRow) << c.name;
        EXPECT_EQ(made.radius, 5.0f) << c.name;
        EXPECT_EQ(made.score, 0.0f) << c.name;
        EXPECT_NEAR(made.position.localX, local(made.position.x), 1e-5) << c.name;
        // An empty cell measures as paper: the lowest normalised darkness.
        EXPECT_EQ(made.intensity, 0.0f) << c.name;
    }
}

TEST(BlockFinder, WeakOuterRowIsTrimmed) {
    Sheet s;
    // Row 3 is drawn at 60 instead of 200; the test expects it removed, so the bottom becomes 100
    // + 2 * 20 = 140.
    s.grid(100, 100, 4, 4, 20, 20, nullptr, [](int r, int) { return r == 3 ? 60 : 200; });
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    ASSERT_EQ(finder.blocks.size(), 1u);
    const Block& b = *finder.blocks[0];
    EXPECT_EQ(b.rows, 3);
    EXPECT_EQ(b.cols, 4);
    EXPECT_FLOAT_EQ(b.bottom, local(140));  // the new last row's right-most cell
    EXPECT_FLOAT_EQ(b.right, local(160));
}

TEST(BlockFinder, WeakColumnSplitsTwoGridsOneColumnApart) {
    Sheet s;
    // Columns 0-2 and 4-6 of four rows; column 3 holds one faint ring.
    s.grid(60, 100, 4, 7, 20, 20, [](int r, int k) { return k == 3 && r != 1; },
           [](int, int k) { return k == 3 ? 40 : 200; });
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    // Column 3 lies at x = 60 + 3 * 20 = 120 and holds only the ring of row 1, at 40; the test
    // expects that node ruled out and the 4 x 7 drawing split into two 4 x 3 blocks.
    ASSERT_EQ(finder.blocks.size(), 2u);
    for (const Block* b : finder.blocks) {
        EXPECT_EQ(b->rows, 4);
        EXPECT_EQ(b->cols, 3);
    }
    EXPECT_FLOAT_EQ(finder.blocks[0]->left, local(60));
    EXPECT_FLOAT_EQ(finder.blocks[1]->left, local(140));  // former column 4 is column 0
    for (const BubbleWithNeighbors* n : finder.nodes)
        if (n->bubble.position.x == 120) {
            EXPECT_FALSE(n->valid);
        }
}

TEST(BlockFinder, TwoSpacingsOnOneSheetMakeTwoBlocks) {
    Sheet s;
    s.grid(40, 40, 5, 4, 20, 20);
    s.grid(200, 200, 4, 4, 40, 36);
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    ASSERT_EQ(finder.blocks.size(), 2u);
    // rows * 10 + cols packs a shape into one number: 5 x 4 is 54 and 4 x 4 is 44, and the test
    // expects the blocks in this order.
    EXPECT_EQ(finder.blocks[0]->rows * 10 + finder.blocks[0]->cols, 54);
    EXPECT_EQ(finder.blocks[1]->rows * 10 + finder.blocks[1]->cols, 44);
}

TEST(BlockFinder, SmallGroupIsDroppedAndItsNodesSeedNothing) {
    Sheet s;
    s.grid(40, 40, 4, 4);
    s.grid(250, 250, 1, 3, 60, 20);  // three in a row at a spacing of their own
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    ASSERT_EQ(finder.blocks.size(), 1u);
    // Only the 4 x 4 grid's 16 cells remain; the three-bubble row forms no block.
    EXPECT_EQ(finder.blocks[0]->rows * finder.blocks[0]->cols, 16);
}

TEST(Block, IntensityRangeAndNormalisation) {
    struct Case {
        std::vector<float> intensities;
        float hi, lo;
    };
    // The range behaves as if hi began at 0 and lo at 100: 20 to 140 gives 140 and 20, 120 to 140
    // keeps lo at 100, and no cells give 0 and 100.
    const Case cases[] = {{{20, 40, 140}, 140, 20}, {{120, 140}, 140, 100}, {{}, 0, 100}};
    for (const Case& c : cases) {
        auto seed = node(0.5f, 0.5f);
        Block b(seed.get());
        b.rows = 1;
        b.cols = static_cast<int>(c.intensities.size());
        b.grid = new BubbleArray(1, b.cols);
        for (int k = 0; k < b.cols; ++k) b.grid->at(0, k).intensity = c.intensities[k];
        float hi = -1, lo = -1;
        b.getIntensityRange(hi, lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(lo, c.lo);
        b.normalizeIntensities(hi, lo);
        for (int k = 0; k < b.cols; ++k)
            EXPECT_FLOAT_EQ(b.grid->at(0, k).intensity, (c.intensities[k] - lo) / (hi - lo));
        // One darkness over the whole sheet: 0, never NaN.
        b.normalizeIntensities(7, 7);
        for (int k = 0; k < b.cols; ++k) EXPECT_EQ(b.grid->at(0, k).intensity, 0.0f);
    }
}

TEST(Block, CompletionAndValidationFailures) {
    // A valid node that the numbering never reached.
    auto seed = node(0.5f, 0.5f);
    auto stray = node(0.7f, 0.7f);
    Block b(seed.get());
    b.numberBubbles();
    // The seed is the only node, so numbering puts it at row 0, column 0.
    EXPECT_EQ(seed->row, 0);
    EXPECT_EQ(seed->col, 0);
    stray->row = -1;
    b.nodes.push_back(stray.get());
    // A node in the list without a row makes completion fail before the image, null here, would be
    // needed.
    EXPECT_FALSE(b.interpolateBubbles(nullptr, Rect()));

    // Grids beyond 100 rows or columns are refused before they are sized.
    auto other = node(0.5f, 0.5f);
    Block big(other.get());
    big.rows = 5000;
    big.cols = 5000;
    // Sizes above 100 are refused: completion, validate and consistent all report failure.
    EXPECT_FALSE(big.interpolateBubbles(nullptr, Rect()));
    EXPECT_FALSE(big.validate());
    EXPECT_FALSE(big.consistent);
}

TEST(BlockFinder, DebugDrawingsMarkBlocksAndCells) {
    Sheet s;
    s.grid(60, 80, 3, 4, 22, 18);
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    std::unique_ptr<Image> blocks(finder.getBlockImage(Sheet::SIZE, Sheet::SIZE));
    std::unique_ptr<Image> cells(finder.getInterpolatedImage(Sheet::SIZE, Sheet::SIZE));
    std::unique_ptr<Image> rc(finder.getRCImage(Sheet::SIZE, Sheet::SIZE));
    // The block image fills the block with its id, and the cell image is 255 three pixels in from
    // a cell's centre diagonally but 0 four pixels across from it.
    EXPECT_EQ(blocks->at(60, 80), 50);  // the block's id
    EXPECT_EQ(cells->at(60 + 3, 80 + 3), 255);
    EXPECT_EQ(cells->at(60 + 4, 80), 0);
    EXPECT_EQ(rc->at(60, 80), 100);        // row 0
    EXPECT_EQ(rc->at(60, 98), 255);        // row 1
    EXPECT_EQ(rc->at(82 + 4, 80), 100);    // column 1 is drawn larger
    EXPECT_EQ(rc->at(60 + 4, 80), 0);
}

TEST(ScanBuilder, GridsMakeAScanAndBadGridsSpoilIt) {
    struct Case {
        const char* name;
        std::function<void(Sheet&)> draw;
        std::vector<int> cells;  // per block; empty: no scan
    };
    // A single 1 x 4 row with a weak end, or a fine grid beside such a row (which the finder trims
    // to 1 x 3, as a later test shows), are expected to give no scan at all.
    const Case cases[] = {
        {"2 x 2 grid", [](Sheet& s) { s.grid(100, 100, 2, 2); }, {4}},
        {"5 x 4 grid and three stray bubbles", [](Sheet& s) {
             s.grid(40, 40, 5, 4);
             s.grid(250, 300, 1, 3, 60, 20);
         }, {20}},
        {"one row whose last bubble is weak", [](Sheet& s) {
             s.grid(100, 100, 1, 4, 20, 20, nullptr, [](int, int k) { return k == 3 ? 40 : 200; });
         }, {}},
        {"fine 5 x 4 grid and a row trimmed to 3 cells", [](Sheet& s) {
             s.grid(40, 40, 5, 4, 20, 20, nullptr, [](int, int) { return 120; });
             s.grid(200, 300, 1, 4, 30, 20, nullptr, [](int, int k) { return k == 3 ? 80 : 255; });
         }, {}},
        {"no candidate", [](Sheet&) {}, {}},
    };
    for (const Case& c : cases) {
        Sheet s;
        c.draw(s);
        // The builder maps the candidates itself: hand it pixel positions.
        for (Bubble& b : s.bubbles) b.position = Point(b.position.x, b.position.y);
        // The image set shares hdome's pixels; after a successful build it is expected to hold the
        // debug drawings named below.
        auto images = boost::make_shared<ImageSet>(Sheet::SIZE, Sheet::SIZE, s.hdome->data, 1);
        ScanBuilder builder(images);
        std::vector<Bubble> given = s.bubbles;
        boost::shared_ptr<Scan> scan = builder.buildScan(s.rect, given, s.hdome.get());
        // The list handed in keeps its size and its -999 local x, so the builder maps a copy of
        // its own.
        EXPECT_EQ(given.size(), s.bubbles.size()) << c.name;
        for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i].position.localX, -999.0f) << c.name;
        if (c.cells.empty()) {
            // With no scan, no block drawing is added either.
            EXPECT_FALSE(scan) << c.name;
            EXPECT_EQ(images->get("blocks"), nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(scan) << c.name;
        std::vector<int> cells;
        for (const Block* b : scan->blocks) cells.push_back(b->rows * b->cols);
        EXPECT_EQ(cells, c.cells) << c.name;
        for (const char* name : {"bubbles local", "blocks", "blocks interpolated", "blocks rows/cols"})
            EXPECT_NE(images->get(name), nullptr) << c.name << ": " << name;
    }
}

TEST(ScanBuilder, KeepsCandidatesInsideTheRectangleEndsIncluded) {
    // A rectangle taller than wide: the uniform mapping keeps local x below 1.
    Rect tall;
    tall.tl = Point(0, 0);
    tall.tr = Point(200, 0);
    tall.bl = Point(0, 400);
    tall.br = Point(200, 400);
    tall.calculateTransform();
    Rect wide;
    wide.tl = Point(0, 0);
    wide.tr = Point(400, 0);
    wide.bl = Point(0, 200);
    wide.br = Point(400, 200);
    wide.calculateTransform();
    std::vector<Bubble> list;
    // Wide, 400 x 200: local x is x / 400, so 100 to 400 stay, 400 at exactly 1.0, and 450 is left
    // out. Tall, 200 x 400: the same x / 400 keeps only 100 and 200, the latter at 0.5.
    for (int x : {100, 200, 300, 400, 450}) {
        Bubble b;
        b.position = Point(x, 100);
        b.radius = 5;
        b.score = 100;
        list.push_back(b);
    }
    Image hdome(500, 500, nullptr);
    // An empty image set; this test reads only localBubbles and the drawing.
    ScanBuilder builder{boost::shared_ptr<ImageSet>()};
    builder.buildScan(wide, list, &hdome);
    ASSERT_EQ(builder.localBubbles.size(), 4u);
    EXPECT_FLOAT_EQ(builder.localBubbles.back().position.localX, 1.0f);
    builder.buildScan(tall, list, &hdome);
    ASSERT_EQ(builder.localBubbles.size(), 2u);
    EXPECT_FLOAT_EQ(builder.localBubbles.back().position.localX, 0.5f);

    std::unique_ptr<Image> drawn(builder.getBubbleLocal(100, 50));
    EXPECT_EQ(drawn->at(25, 12), 255);  // (0.25, 0.25) stretched over 100 x 50
    EXPECT_EQ(drawn->at(50, 12), 255);
    EXPECT_EQ(drawn->at(75, 12), 0);
}

TEST(BlockFinder, RowWithOneWeakEndIsTrimmedToThreeCells) {
    // Why the builder refuses the sheet above: the finder itself succeeds.
    Sheet s;
    s.grid(40, 40, 5, 4, 20, 20, nullptr, [](int, int) { return 120; });
    s.grid(200, 300, 1, 4, 30, 20, nullptr, [](int, int k) { return k == 3 ? 80 : 255; });
    BlockFinder finder;
    ASSERT_TRUE(finder.makeBlocks(s.bubbles, s.hdome.get(), s.rect));
    ASSERT_EQ(finder.blocks.size(), 2u);
    EXPECT_EQ(finder.blocks[0]->rows * finder.blocks[0]->cols, 20);
    EXPECT_EQ(finder.blocks[1]->rows, 1);
    EXPECT_EQ(finder.blocks[1]->cols, 3);
}

namespace {

// Appends straight to related with the given offsets, skipping relate and its tolerance, so a test
// can build any graph.
void link(BubbleWithNeighbors* from, BubbleWithNeighbors* to, int rowOffset, int colOffset) {
    Neighbor n(from, to);
    n.rowOffset = rowOffset;
    n.colOffset = colOffset;
    from->related.push_back(n);
}

}  // namespace

TEST(Block, DiagnosticsOnNegativeNumbersAndForeignNodes) {
    // Top-most A links to B one row up: B's row would be -1.
    auto a = node(0.5f, 0.1f), b = node(0.6f, 0.2f), left = node(0.1f, 0.5f);
    link(a.get(), b.get(), -1, 1);
    link(a.get(), left.get(), 1, -1);
    testing::internal::CaptureStderr();
    Block rows(a.get());
    EXPECT_EQ(rows.nodes.size(), 3u);  // claimed depth first: a, b, left
    rows.numberBubbles();
    // a is top-most, so it takes row 0 and gives b row 0 - 1; the walk stops there with the
    // message and marks the block inconsistent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error. Negative row value.\n");
    EXPECT_FALSE(rows.consistent);
    EXPECT_EQ(b->row, -1);
    EXPECT_EQ(b->col, -1);  // the call ended before its column step
    EXPECT_EQ(rows.rows, 1);

    // L, top-most and left-most, links to C one column left: the message
    // (once from each start) but the flag stays.
    auto l = node(0.1f, 0.1f), c = node(0.2f, 0.3f);
    link(l.get(), c.get(), 1, -1);
    testing::internal::CaptureStderr();
    Block cols(l.get());
    cols.numberBubbles();
    // A negative column, unlike a negative row, leaves consistent true, and c still keeps the -1.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error. Negative col value.\nError. Negative col value.\n");
    EXPECT_TRUE(cols.consistent);
    EXPECT_EQ(c->row, 1);
    EXPECT_EQ(c->col, -1);

    // A block growing into a node another block holds.
    auto x = node(0.5f, 0.5f), y = node(0.55f, 0.5f);
    link(y.get(), x.get(), 0, -1);
    Block first(x.get());
    testing::internal::CaptureStderr();
    // y links to x, which first already holds: the second block prints the message and is marked
    // inconsistent, and x keeps its owner.
    Block second(y.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Block inconsistency!\n");
    EXPECT_TRUE(first.consistent);
    EXPECT_FALSE(second.consistent);
    EXPECT_EQ(x->block, &first);
}

TEST(Block, NumbersSpreadDepthFirst) {
    // A reaches C directly and through B; depth first, B's link numbers C
    // before A's own link to it is visited.
    auto a = node(0.1f, 0.1f), b = node(0.2f, 0.2f), c = node(0.3f, 0.3f);
    link(a.get(), b.get(), 1, 1);
    link(a.get(), c.get(), 1, 1);
    link(b.get(), c.get(), 1, 1);
    // Depth first, a claims b and then c through b, so the nodes run a, b, c.
    Block block(a.get());
    ASSERT_EQ(block.nodes.size(), 3u);
    EXPECT_EQ(block.nodes[1], b.get());
    block.numberBubbles();
    EXPECT_EQ(c->row, 2);
    EXPECT_EQ(c->col, 2);
    EXPECT_EQ(block.rows, 3);
    EXPECT_EQ(block.cols, 3);
}

TEST(BlockFinderSteps, NeighbourListsMatchThePairwiseRule) {
    // Pairs are found by a sweep; the lists must equal those of testing
    // every pair i < j in order, ties in x and coincident nodes included.
    // Three layouts: a coarse lattice (many equal x), spread-out points, and
    // jittered answer grids as a sheet gives them.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0, 1), jitter(-0.002f, 0.002f);
    std::vector<std::vector<std::pair<float, float>>> layouts;
    for (int n : {5, 60, 400}) {
        layouts.emplace_back();
        for (int i = 0; i < n; ++i)
            layouts.back().emplace_back(static_cast<float>(rng() % 40) / 40, static_cast<float>(rng() % 40) / 40);
    }
    layouts.emplace_back();
    for (int i = 0; i < 300; ++i) layouts.back().emplace_back(unit(rng), unit(rng));
    layouts.emplace_back();
    for (float x0 : {0.05f, 0.5f})
        for (int r = 0; r < 12; ++r)
            for (int k = 0; k < 5; ++k)
                layouts.back().emplace_back(x0 + 0.06f * k + jitter(rng), 0.1f + 0.05f * r + jitter(rng));
    for (const auto& layout : layouts) {
        const int n = static_cast<int>(layout.size());
        std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
        for (const auto& p : layout) nodes.push_back(node(p.first, p.second));
        auto list = raw(nodes);
        BlockFinder finder;
        finder.findBubbleNeighbors(list);
        // For the lattices this is about 0.548 with 5 nodes, 0.158 with 60 and 0.061 with 400.
        const float w = static_cast<float>(std::sqrt(1.5 / n));
        std::vector<std::vector<BubbleWithNeighbors*>> expected(n);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (std::fabs(list[i]->x() - list[j]->x()) <= w && std::fabs(list[i]->y() - list[j]->y()) <= w &&
                    (list[i]->x() != list[j]->x() || list[i]->y() != list[j]->y())) {
                    expected[i].push_back(list[j]);
                    expected[j].push_back(list[i]);
                }
        for (int i = 0; i < n; ++i) {
            std::vector<BubbleWithNeighbors*> got;
            for (const Neighbor& l : list[i]->neighbors) got.push_back(l.to);
            // Expected lists are put in node order, the order the finder's own lists must have.
            std::sort(expected[i].begin(), expected[i].end(), [&](BubbleWithNeighbors* a, BubbleWithNeighbors* b) {
                return std::find(list.begin(), list.end(), a) < std::find(list.begin(), list.end(), b);
            });
            EXPECT_EQ(got, expected[i]) << "n " << n << " node " << i;
        }
    }
}

TEST(BlockFinderSteps, DroppedGroupKeepsItsNodesFromLaterBlocks) {
    // A, B and C link to each other; D links to all three but none back.
    // A seeds a block of three, which is dropped; D then seeds a block that
    // meets their claims instead of taking them into a block of four.
    std::vector<std::unique_ptr<BubbleWithNeighbors>> owned;
    for (float x : {0.1f, 0.2f, 0.3f, 0.4f}) owned.push_back(node(x, 0.5f));
    BubbleWithNeighbors *a = owned[0].get(), *b = owned[1].get(), *c = owned[2].get(), *d = owned[3].get();
    link(a, b, 0, 1);
    link(b, a, 0, -1);
    link(b, c, 0, 1);
    link(c, b, 0, -1);
    for (BubbleWithNeighbors* t : {a, b, c}) link(d, t, 0, -1);
    std::vector<BubbleWithNeighbors*> collected{a, d};
    BlockFinder finder;
    testing::internal::CaptureStderr();
    finder.segmentBlocks(collected);
    // d's growth meets a, b and c, all held by the dropped block: one message for each.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Block inconsistency!\nBlock inconsistency!\nBlock inconsistency!\n");
    EXPECT_TRUE(finder.blocks.empty());
    ASSERT_NE(a->block, nullptr);
    EXPECT_EQ(b->block, a->block);
    EXPECT_EQ(c->block, a->block);
    // The dropped group keeps its nodes, with id 50, and d ends alone in a block of its own.
    EXPECT_EQ(a->block->id, 50);
    ASSERT_NE(d->block, nullptr);
    EXPECT_NE(d->block, a->block);
    EXPECT_EQ(d->block->nodes.size(), 1u);
}

TEST(BlockFinderSteps, ScalesCountOnlyNeighboursStraightBesideOrAbove) {
    // Median nearest 0.02, so half is 0.01: A's link to B is beside it
    // (|dy| 0.001 below half), to C above it; the diagonal to G is neither.
    auto a = node(0.5f, 0.5f), b = node(0.55f, 0.501f), c = node(0.502f, 0.54f), g = node(0.53f, 0.52f);
    auto d = node(0.1f, 0.1f), e = node(0.12f, 0.1f);
    a->addNeighbor(b.get());
    a->addNeighbor(g.get());
    a->addNeighbor(c.get());
    d->addNeighbor(e.get());
    e->addNeighbor(d.get());
    d->valid = e->valid = false;  // they set the median only
    BlockFinder finder;
    float xs = 0, ys = 0;
    ASSERT_TRUE(finder.findScales({a.get(), b.get(), c.get(), g.get(), d.get(), e.get()}, xs, ys));
    EXPECT_NEAR(xs, 0.05f, 1e-6);
    EXPECT_NEAR(ys, 0.04f, 1e-6);
    EXPECT_TRUE(a->valid && b->valid && c->valid && g->valid);
}

namespace {

// Growth and numbering written recursively, straight from their rules, over
// plain arrays: the reference for the block's own walks.
struct RefGraph {
    // A link to node `to`, carrying its row and column step.
    struct Link {
        int to, rowOffset, colOffset;
    };
    std::vector<float> x, y;
    std::vector<bool> valid, foreign;  // foreign: claimed by another block
    std::vector<std::vector<Link>> related;

    // Outputs: claimed and order record growth, row and col the numbers, rows and cols the extent.
    std::vector<bool> claimed;
    std::vector<int> order, row, col;
    int rows = 0, cols = 0;
    bool consistent = true;
    std::string messages;

    // Claims depth first from i: invalid and foreign nodes are never claimed, each link to a valid
    // foreign node adds one message and marks the block inconsistent, and links to nodes already
    // claimed are passed over.
    void grow(int i) {
        if (claimed[i] || foreign[i] || !valid[i]) return;
        claimed[i] = true;
        order.push_back(i);
        for (const Link& l : related[i]) {
            if (!valid[l.to]) continue;
            if (!claimed[l.to] && !foreign[l.to]) {
                grow(l.to);
            } else if (foreign[l.to]) {
                consistent = false;
                messages += "Block inconsistency!\n";
            }
        }
    }
    // Only valid claimed nodes are reset to -1. The top-most (smallest y, the earlier in order on
    // a tie) takes row 0 and the left-most column 0, and each starts a spread, so one node may
    // start two.
    void number() {
        int top = -1, left = -1;
        for (int i : order) {
            if (!valid[i]) continue;
            row[i] = col[i] = -1;
            if (top < 0 || y[i] < y[top]) top = i;
            if (left < 0 || x[i] < x[left]) left = i;
        }
        if (top < 0) return;
        rows = cols = 1;
        row[top] = 0;
        col[left] = 0;
        spread(top);
        spread(left);
    }
    // Rows spread before columns. A negative row prints, marks the block inconsistent and returns
    // from this call, skipping its column loop; a negative column prints and only ends this call's
    // column loop. rows and cols take the largest number plus one before the check.
    void spread(int i) {
        if (!valid[i]) return;
        if (row[i] >= 0)
            for (const Link& l : related[i]) {
                if (!valid[l.to] || row[l.to] >= 0) continue;
                row[l.to] = row[i] + l.rowOffset;
                rows = std::max(rows, row[l.to] + 1);
                if (row[l.to] < 0) {
                    consistent = false;
                    messages += "Error. Negative row value.\n";
                    return;
                }
                spread(l.to);
            }
        if (col[i] >= 0)
            for (const Link& l : related[i]) {
                if (!valid[l.to] || col[l.to] >= 0) continue;
                col[l.to] = col[i] + l.colOffset;
                cols = std::max(cols, col[l.to] + 1);
                if (col[l.to] < 0) {
                    messages += "Error. Negative col value.\n";
                    break;
                }
                spread(l.to);
            }
    }
};

}  // namespace

TEST(Block, GrowthAndNumberingFollowTheRecursiveOrder) {
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        const int n = 3 + static_cast<int>(rng() % 14);
        RefGraph ref;
        std::vector<std::unique_ptr<BubbleWithNeighbors>> nodes;
        // An isolated node seeds other; setting a node's block to &other makes it foreign to the
        // block under test.
        auto isolated = node(0.9f, 0.9f);
        Block other(isolated.get());
        for (int i = 0; i < n; ++i) {
            ref.x.push_back(static_cast<float>(rng() % 8) / 8);
            ref.y.push_back(static_cast<float>(rng() % 8) / 8);
            ref.valid.push_back(i == 0 || rng() % 8 != 0);
            ref.foreign.push_back(i != 0 && rng() % 10 == 0);
            nodes.push_back(node(ref.x[i], ref.y[i]));
            nodes[i]->valid = ref.valid[i];
            if (ref.foreign[i]) nodes[i]->block = &other;
        }
        ref.related.resize(n);
        for (int i = 0; i < n; ++i) {
            const int links = static_cast<int>(rng() % 4);
            for (int k = 0; k < links; ++k) {
                // Row steps are -1 to 1; column steps are -1 to 1 in even rounds and 0 to 2 in odd
                // ones, so negative columns arise only in even rounds.
                const RefGraph::Link l{static_cast<int>(rng() % n), static_cast<int>(rng() % 3) - 1,
                                       static_cast<int>(rng() % 3) - (round % 2 ? 0 : 1)};
                ref.related[i].push_back(l);
                link(nodes[i].get(), nodes[l.to].get(), l.rowOffset, l.colOffset);
            }
        }
        ref.claimed.assign(n, false);
        // -7 marks numbers never touched: nodes the block does not claim, and invalid ones, must
        // keep it.
        ref.row.assign(n, -7);
        ref.col.assign(n, -7);
        for (int i = 0; i < n; ++i) nodes[i]->row = nodes[i]->col = -7;

        testing::internal::CaptureStderr();
        Block block(nodes[0].get());
        block.numberBubbles();
        const std::string messages = testing::internal::GetCapturedStderr();
        ref.grow(0);
        ref.number();

        std::vector<int> order;
        for (const BubbleWithNeighbors* m : block.nodes)
            order.push_back(static_cast<int>(std::find_if(nodes.begin(), nodes.end(), [&](const auto& p) { return p.get() == m; }) -
                                             nodes.begin()));
        // Claim order must match the recursive reference exactly, not only the set of nodes.
        ASSERT_EQ(order, ref.order) << "round " << round;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(nodes[i]->row, ref.row[i]) << "round " << round << " node " << i;
            EXPECT_EQ(nodes[i]->col, ref.col[i]) << "round " << round << " node " << i;
        }
        EXPECT_EQ(block.rows, ref.rows) << "round " << round;
        EXPECT_EQ(block.cols, ref.cols) << "round " << round;
        EXPECT_EQ(block.consistent, ref.consistent) << "round " << round;
        EXPECT_EQ(messages, ref.messages) << "round " << round;
    }
}

TEST(Block, MissingCellTakesItsNeighboursRadiusInOrder) {
    // Cell (r, k) at pixel (100 + 20k, 60 + 20r) with radius 4 + 3r + k, on
    // blank "hdome" so a created bubble stays where it is put.
    struct Case {
        const char* name;
        int rows, cols;
        std::vector<std::pair<int, int>> missing;
        std::pair<int, int> checked;
        float radius;  // of the checked cell; 0: completion fails
    };
    // Radii are 4 + 3r + k. Above (1, 1) is (0, 1), radius 5; below (0, 1) is (1, 1), 8; left of
    // (0, 1) in one row is (0, 0), 4; right of (0, 0) is (0, 1), 5. In the two-pass case the first
    // pass fills (0, 1) from (1, 1), 8, and (1, 0) from (2, 0), 10, and only the second finds (1,
    // 0) below (0, 0) and gives it 10.
    const Case cases[] = {
        {"above first", 3, 3, {{1, 1}}, {1, 1}, 5},
        {"below when there is no above", 3, 3, {{0, 1}}, {0, 1}, 8},
        {"left when there is neither above nor below", 1, 4, {{0, 1}}, {0, 1}, 4},
        {"right last", 1, 3, {{0, 0}}, {0, 0}, 5},
        // (0, 1) is made from the row with (0, 0)'s radius; (1, 1) then
        // finds it above, not (2, 1) below.
        {"a cell made earlier in the pass counts", 3, 4, {{0, 1}, {1, 1}}, {1, 1}, 4},
        // (0, 0) has no estimate until (1, 0) is made from its column.
        {"second pass fills what the first could not", 4, 4, {{0, 0}, {0, 1}, {1, 0}}, {0, 0}, 10},
        // Between two set cells of one row: no estimate of x.
        {"between left and right in a single row", 1, 3, {{0, 1}}, {0, 1}, 0},
        {"still missing after two passes", 3, 1, {{1, 0}, {2, 0}}, {1, 0}, 0},
    };
    // One Sheet serves every case, and nothing is ever drawn on it.
    Sheet s;
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BubbleWithNeighbors>> owned;
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) {
                if (std::find(c.missing.begin(), c.missing.end(), std::make_pair(r, k)) != c.missing.end()) continue;
                Bubble b;
                b.position = Point(100 + 20 * k, 60 + 20 * r);
                s.rect.globalToLocal(b.position, true, true);
                b.radius = static_cast<float>(4 + 3 * r + k);
                b.score = 100;
                owned.emplace_back(new BubbleWithNeighbors(b));
                // Row and column are set by hand, as numbering would set them, so completion is
                // tested on its own.
                owned.back()->row = r;
                owned.back()->col = k;
            }
        // The first node seeds the block and the rest are appended without any growth.
        Block block(owned[0].get());
        for (size_t i = 1; i < owned.size(); ++i) block.nodes.push_back(owned[i].get());
        block.rows = c.rows;
        block.cols = c.cols;
        const bool done = block.interpolateBubbles(s.hdome.get(), s.rect);
        EXPECT_EQ(done, c.radius > 0) << c.name;
        if (!done) continue;
        const Bubble& made = block.grid->at(c.checked.first, c.checked.second);
        EXPECT_EQ(made.radius, c.radius) << c.name;
        EXPECT_EQ(made.position.x, 100 + 20 * c.checked.second) << c.name;
        EXPECT_EQ(made.position.y, 60 + 20 * c.checked.first) << c.name;
    }
}
