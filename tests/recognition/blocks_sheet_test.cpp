// Generated answer sheets read end to end: every sheet found, every grid
// with its rows and columns, and every filled bubble darker than every
// empty one of its sheet, under the conditions a camera gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "Block.h"
#include "BlockFinder.h"
#include "FeatureFinder.h"
#include "SVIP.h"
#include "SVIPGeometry.h"
#include "SVIPImage.h"
#include "ScanBuilder.h"
#include "SheetGen.h"

namespace {

using sheetgen::PictureSpec;

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    if (!text.empty()) {
        EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
    }
    return v;
}

SVIPTypes::Point jsonPoint(const Json::Value& p) { return SVIPTypes::Point(p["global_x"].asInt(), p["global_y"].asInt()); }

double distance(const SVIPTypes::Point& p, const sheetgen::Vec2& v) { return std::hypot(p.x - v.x, p.y - v.y); }

// ---- layouts -------------------------------------------------------------

PictureSpec oneGrid(int rows, int cols, double dx, double dy, double radius, bool codes) {
    // The sheet is centred on (400, 300) and sized from the grid, never narrower than 260; for 5 x
    // 4 at 24 x 20 that gives w = max(260, 216) = 260 and h = 190, so the sheet starts at (270,
    // 205) and the grid at (330, 250).
    PictureSpec spec;
    const double w = std::max(260.0, cols * dx + 120);
    const double h = rows * dy + 90;
    sheetgen::SheetSpec sheet = sheetgen::makeSheet(400 - w / 2, 300 - h / 2, w, h);
    sheetgen::GridSpec grid = sheetgen::makeGrid(sheet.x + 60, sheet.y + 45, rows, cols, dx, dy, radius);
    // The fill seed depends only on the grid's size, so each layout gets its own marks but the
    // same ones on every run; 5 x 4 seeds 159.
    sheetgen::fillOnePerRow(grid, static_cast<std::uint64_t>(rows * 31 + cols));
    sheet.grids.push_back(grid);
    spec.sheets.push_back(sheet);
    // Frame codes are optional so that layouts without them, such as 25 x 4, are also covered.
    if (codes) sheetgen::addFrameCodes(spec, sheet, "123456789", "987654321");
    return spec;
}

// Two grids side by side with one empty column between them.
PictureSpec sideBySide() {
    PictureSpec spec;
    sheetgen::SheetSpec sheet = sheetgen::makeSheet(150, 90, 500, 360);
    sheetgen::GridSpec a = sheetgen::makeGrid(220, 150, 10, 3);
    sheetgen::GridSpec b = sheetgen::makeGrid(220 + 4 * 24, 150, 10, 3);
    // Different seeds keep the two grids' marks from matching, so a block matched to the wrong
    // grid shows up in the intensity check.
    sheetgen::fillOnePerRow(a, 21);
    sheetgen::fillOnePerRow(b, 22);
    sheet.grids = {a, b};
    spec.sheets.push_back(sheet);
    sheetgen::addFrameCodes(spec, sheet, "111222333", "444555666");
    return spec;
}

// make builds a fresh spec on each call, which matters because a Condition changes the spec it is
// given.
struct Layout {
    const char* name;
    std::function<PictureSpec()> make;
};

// Indexed by the test parameter, so each entry becomes its own test instance.
const Layout kLayouts[] = {
    {"5x4", [] { return oneGrid(5, 4, 24, 20, 6, true); }},
    {"10x5", [] { return sheetgen::standardPicture(); }},
    {"25x4", [] { return oneGrid(25, 4, 24, 17, 5.5, false); }},
    {"two spacings", [] { return sheetgen::twoSpacingPicture(); }},
    {"side by side", [] { return sideBySide(); }},
    {"two sheets", [] { return sheetgen::twoSheetPicture(); }},
};

// apply edits the camera or picture size before rendering; higherRes is passed to the reader and
// also decides the expected higher_avail flag.
struct Condition {
    const char* name;
    std::function<void(PictureSpec&)> apply;
    bool higherRes;
};

const Condition kConditions[] = {
    {"upright", [](PictureSpec&) {}, false},
    {"rotated 10", [](PictureSpec& s) { s.camera.rotation = 10; }, false},
    {"rotated -6", [](PictureSpec& s) { s.camera.rotation = -6; }, false},
    // Zoomed out a little so the nearer side stays inside the frame.
    {"perspective", [](PictureSpec& s) {
         s.camera.perspectiveX = 0.1;
         s.camera.perspectiveY = 0.05;
         s.camera.scale = 0.9;
     }, false},
    {"blurred", [](PictureSpec& s) { s.camera.blur = 1.5; }, false},
    {"noisy", [](PictureSpec& s) { s.camera.noise = 10; s.camera.seed = 5; }, false},
    {"uneven light", [](PictureSpec& s) { s.camera.lighting = 0.4; }, false},
    {"640x480", [](PictureSpec& s) { s.width = 640; s.height = 480; }, false},
    {"1600x1200", [](PictureSpec& s) { s.width = 1600; s.height = 1200; s.supersample = 2; }, true},
};

// ---- checks --------------------------------------------------------------

// Compares one reading with the truth; returns the problems found.
std::vector<std::string> compare(const sheetgen::Picture& pic, const Json::Value& result) {
    // Sheets are found first; if their count differs from the truth, the later per-sheet checks
    // cannot be paired up, so the function returns at once.
    std::vector<std::string> problems;
    std::vector<Json::Value> rects;
    for (const Json::Value& e : result)
        if (e["type"] == "rect") rects.push_back(e);
    if (rects.size() != pic.truth.sheets.size()) {
        problems.push_back("found " + std::to_string(rects.size()) + " sheets of " +
                           std::to_string(pic.truth.sheets.size()));
        return problems;
    }
    // The place tolerance is 8 pixels at a width of 800 and grows with the picture: 6.4 pixels at
    // 640 and 16 at 1600.
    const double scale = pic.width / 800.0;
    for (size_t s = 0; s < rects.size(); ++s) {
        const Json::Value& rj = rects[s]["rect"];
        SVIPTypes::Rect rect;
        rect.tl = jsonPoint(rj["tl"]);
        rect.tr = jsonPoint(rj["tr"]);
        rect.bl = jsonPoint(rj["bl"]);
        rect.br = jsonPoint(rj["br"]);
        const std::string sheet = "sheet " + std::to_string(s) + ": ";
        // The finder's order need not be the drawing order: match by place.
        const sheetgen::TruthSheet* found = nullptr;
        for (const sheetgen::TruthSheet& t : pic.truth.sheets)
            if (distance(rect.tl, t.tl) <= 8 * scale && distance(rect.br, t.br) <= 8 * scale) found = &t;
        if (!found) {
            problems.push_back(sheet + "rectangle in the wrong place");
            continue;
        }
        const sheetgen::TruthSheet& truth = *found;
        // The rect's transform must be computed before globalToLocal below can map truth points
        // into the sheet's own coordinates.
        rect.calculateTransform();
        const Json::Value& blocks = rects[s]["svip"];
        if (blocks.size() != truth.grids.size()) {
            problems.push_back(sheet + std::to_string(blocks.size()) + " blocks for " +
                               std::to_string(truth.grids.size()) + " grids");
            continue;
        }
        // These extremes are pooled over every grid of the sheet, so a filled bubble in one grid
        // must also be darker than every empty bubble in the others.
        float minFilled = 1e9f, maxEmpty = -1e9f;
        // Blocks already matched are skipped, so two grids of the same size cannot both claim one
        // block.
        std::set<Json::ArrayIndex> used;
        for (size_t g = 0; g < truth.grids.size(); ++g) {
            const sheetgen::TruthGrid& grid = truth.grids[g];
            // The first cell's centre is rounded because Point holds integers; it is then compared
            // with a block's left and top in local coordinates.
            SVIPTypes::Point first(static_cast<int>(std::lround(grid.centres[0].x)),
                                   static_cast<int>(std::lround(grid.centres[0].y)));
            rect.globalToLocal(first, true, true);
            // The block of this grid: same size, its first cell nearest.
            Json::ArrayIndex best = blocks.size();
            // Only blocks whose corner lies within 0.03 local units of the grid's first cell
            // count; a block of the right size anywhere else is ignored.
            double bestDist = 0.03;
            for (Json::ArrayIndex b = 0; b < blocks.size(); ++b) {
                const Json::Value& block = blocks[b];
                if (used.count(b) || block["rows"].asInt() != grid.rows || block["cols"].asInt() != grid.cols) continue;
                double d = std::hypot(block["left"].asDouble() - first.localX, block["top"].asDouble() - first.localY);
                if (d < bestDist) {
                    bestDist = d;
                    best = b;
                }
            }
            // No block matched, so every block found is listed with its shape and corner to show
            // what the reader saw instead.
            if (best == blocks.size()) {
                std::ostringstream msg;
                msg << sheet << "no " << grid.rows << " x " << grid.cols << " block at (" << first.localX << ", "
                    << first.localY << "); blocks:";
                for (const Json::Value& block : blocks)
                    msg << " " << block["rows"] << "x" << block["cols"] << "@(" << block["left"] << "," << block["top"]
                        << ")";
                problems.push_back(msg.str());
                continue;
            }
            used.insert(best);
            const Json::Value& values = blocks[best]["intensities"];
            // The same index i reads both the reader's intensities and the truth's filled flags,
            // so the two must list cells in the same order.
            for (int i = 0; i < grid.rows * grid.cols; ++i) {
                const float v = values[i].asFloat();
                if (grid.filled[i])
                    minFilled = std::min(minFilled, v);
                else
                    maxEmpty = std::max(maxEmpty, v);
            }
        }
        // The check runs only while no problem has been recorded, since a skipped grid leaves the
        // extremes incomplete; problems spans all sheets, so a problem on an earlier sheet skips
        // it here too. With no filled bubble, minFilled stays at 1e9 and the check passes.
        if (problems.empty() && !(minFilled > maxEmpty))
            problems.push_back(sheet + "a filled bubble (" + std::to_string(minFilled) +
                               ") is not darker than an empty one (" + std::to_string(maxEmpty) + ")");
    }
    return problems;
}

}  // namespace

// The parameter is an index into kLayouts.
class EveryCondition : public ::testing::TestWithParam<size_t> {};

// Each layout goes through every condition within one test, and each problem is reported with both
// names, so one run shows every failing pair.
TEST_P(EveryCondition, SheetsGridsAndMarksReadBack) {
    const Layout& layout = kLayouts[GetParam()];
    for (const Condition& condition : kConditions) {
        PictureSpec spec = layout.make();
        condition.apply(spec);
        const sheetgen::Picture pic = sheetgen::render(spec);
        // A new reader for each picture keeps state from one reading out of the next.
        SVIP svip;
        // The first flag, which the debug-image test sets, is off here.
        const std::string text =
            svip.readImage(pic.width, pic.height, pic.pixels.data(), false, true, condition.higherRes);
        const Json::Value result = parse(text);
        for (const std::string& p : compare(pic, result)) ADD_FAILURE() << layout.name << ", " << condition.name << ": " << p;
        // An empty reading was already reported by compare as zero sheets found. Otherwise the
        // first entry must be the meta record, whose higher_avail is true exactly when the
        // higher-resolution pass was not asked for.
        if (!result.empty()) {
            EXPECT_EQ(result[0]["type"], "meta");
            EXPECT_EQ(result[0]["higher_avail"].asBool(), !condition.higherRes);
        }
    }
}

// The range runs from 0 to the number of layouts, one instance each.
INSTANTIATE_TEST_SUITE_P(Layouts, EveryCondition, ::testing::Range<size_t>(0, sizeof(kLayouts) / sizeof(kLayouts[0])));

TEST(SheetReading, VersionOneGivesTheFirstSheetsGridsOnly) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::twoSheetPicture());
    SVIP svip;
    // With these flags the output holds just the sheet and bar code entries, and all[0] is taken
    // as the first sheet's entry with its svip block array.
    const Json::Value all = parse(svip.readImage(pic.width, pic.height, pic.pixels.data(), false, false, false));
    ASSERT_EQ(all.size(), 4u);  // two sheets, two bar codes
    const std::string v1 = svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
    // Version one must equal that block array written compactly, and the reader keeps the same
    // text in lastResult.
    EXPECT_EQ(v1, Json::FastWriter().write(all[0]["svip"]));
    EXPECT_EQ(svip.lastResult, v1);
}

TEST(SheetReading, DebugImagesNameEveryStage) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    SVIP svip;
    // The first flag on asks for debug images; each named stage must have a buffer the size of the
    // picture.
    ASSERT_FALSE(svip.readImage(pic.width, pic.height, pic.pixels.data(), true, false, false).empty());
    const std::vector<std::string> names = svip.getDebugImageList();
    for (const char* name : {"bubbles", "rects", "bubbles local", "blocks", "blocks interpolated", "blocks rows/cols"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        int w = 0, h = 0;
        EXPECT_NE(svip.getDebugImageBuf(name, w, h), nullptr) << name;
        EXPECT_EQ(w, pic.width);
        EXPECT_EQ(h, pic.height);
    }
    // A second read without debug images must replace the list, so the block stages no longer
    // appear.
    svip.readImage(pic.width, pic.height, pic.pixels.data(), false, false, false);
    const std::vector<std::string> plain = svip.getDebugImageList();
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "blocks"), plain.end());
}

TEST(SheetReading, SheetWithoutGridsOrWithATinyGridIsLeftOut) {
    struct Case {
        const char* name;
        int rows, cols;
    };
    // No grid: the sheet reads as empty; a 1 x 3 grid never forms a block;
    // a 1 x 4 grid is kept.
    for (const Case& c : {Case{"1 x 3", 1, 3}, Case{"1 x 4", 1, 4}}) {
        // All bubbles are left empty so that only the grid's shape decides the result; with a
        // 24-pixel spacing even 1 x 3 gets the minimum 260-wide sheet.
        PictureSpec spec = oneGrid(c.rows, c.cols, 24, 20, 6, false);
        spec.sheets[0].grids[0].filled.assign(c.rows * c.cols, false);
        const sheetgen::Picture pic = sheetgen::render(spec);
        SVIP svip;
        const std::string text = svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
        // A sheet with no block gives an empty string, not an empty JSON array, so it is compared
        // as text rather than parsed.
        if (c.cols == 3) {
            EXPECT_EQ(text, "") << c.name;
        } else {
            const Json::Value v = parse(text);
            ASSERT_EQ(v.size(), 1u) << c.name;
            EXPECT_EQ(v[0]["cols"].asInt(), 4) << c.name;
        }
    }
}

namespace {

// A 5 x 4 grid of faint rings and, well below it, a row of four: three bold
// rings and a last one of the given thickness. Against the faint grid a thin
// last ring still passes the score filter, but in its own row it scores
// below half the row's mean.
PictureSpec gridAndRow(double lastRing) {
    // The last ring sits at 220 + 3 * 24, one spacing past the bold three, so together they look
    // like one row of four.
    PictureSpec spec;
    sheetgen::SheetSpec sheet = sheetgen::makeSheet(150, 110, 500, 360);
    sheetgen::GridSpec grid = sheetgen::makeGrid(220, 160, 5, 4);
    grid.ring = 0.5;
    sheetgen::GridSpec bold = sheetgen::makeGrid(220, 330, 1, 3, 24, 20, 5.5);
    bold.ring = 3.0;
    sheetgen::GridSpec last = sheetgen::makeGrid(220 + 3 * 24, 330, 1, 1, 24, 20, 5.5);
    last.ring = lastRing;
    sheet.grids = {grid, bold, last};
    spec.sheets.push_back(sheet);
    return spec;
}

}  // namespace

TEST(SheetReading, GridTrimmedBelowFourCellsSpoilsTheSheet) {
    // The same last ring as the others: both grids read back.
    const sheetgen::Picture whole = sheetgen::render(gridAndRow(3.0));
    SVIP svip;
    const Json::Value blocks = parse(svip.readImageV1(whole.width, whole.height, whole.pixels.data(), false));
    ASSERT_EQ(blocks.size(), 2u);
    // rows * 10 + cols packs each shape into one number: 5 x 4 gives 54 and 1 x 4 gives 14, with
    // the big grid first.
    EXPECT_EQ(blocks[0]["rows"].asInt() * 10 + blocks[0]["cols"].asInt(), 54);
    EXPECT_EQ(blocks[1]["rows"].asInt() * 10 + blocks[1]["cols"].asInt(), 14);

    // A thin last ring: the row still forms a block of four bubbles, which
    // validation trims to 1 x 3, so the whole sheet is left out although
    // the 5 x 4 grid is fine.
    const sheetgen::Picture pic = sheetgen::render(gridAndRow(0.5));
    EXPECT_EQ(svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false), "");
    // Even the full reader returns nothing at all, not even a meta entry, once one block of the
    // sheet fails.
    EXPECT_EQ(svip.readImage(pic.width, pic.height, pic.pixels.data(), true, true, false), "");

    // That it was the trimming, not a bubble lost on the way.
    SVIPTypes::ImageSet images(pic.width, pic.height, pic.pixels.data(), 1);
    images.process();
    SVIPTypes::Image* hdome = images["hdome"];
    SVIPTypes::FeatureFinder finder(hdome, 1);
    finder.findAll();
    ASSERT_EQ(finder.getRects().size(), 1u);
    SVIPTypes::ScanBuilder builder{boost::shared_ptr<SVIPTypes::ImageSet>()};
    // buildScan is expected to return false here, yet it still fills localBubbles, which the next
    // checks rely on.
    EXPECT_FALSE(builder.buildScan(finder.getRects()[0], finder.getBubbles(), hdome));
    // 24 is the 20 grid bubbles plus all four in the row, so no bubble was lost before block
    // building.
    ASSERT_EQ(builder.localBubbles.size(), 24u);
    SVIPTypes::BlockFinder blockFinder;
    ASSERT_TRUE(blockFinder.makeBlocks(builder.localBubbles, hdome, finder.getRects()[0]));
    ASSERT_EQ(blockFinder.blocks.size(), 2u);
    EXPECT_EQ(blockFinder.blocks[0]->rows * blockFinder.blocks[0]->cols, 20);
    // The row's block still holds four bubbles but is shaped 1 x 3, the trimmed size that spoils
    // the sheet.
    EXPECT_EQ(blockFinder.blocks[1]->getNBubbles(), 4);
    EXPECT_EQ(blockFinder.blocks[1]->rows, 1);
    EXPECT_EQ(blockFinder.blocks[1]->cols, 3);
}
