/*
 * Checks the JSON that points, rectangles, clips, bar codes, blocks and scans write, by turning
 * each into one line of compact text and comparing it character by character. The expected strings
 * show keys in sorted order (bl, br, tl, tr) and nested points written as objects of their own. A
 * block flattens its bubble grid into two intensity arrays. A scan writes a list with one entry
 * per addBlock call.
 */
#include <gtest/gtest.h>

#include <json/writer.h>

#include "BarCode.h"
#include "Block.h"
#include "BlockFinder.h"
#include "Clip.h"
#include "SVIPGeometry.h"
#include "ScanBuilder.h"

using namespace SVIPTypes;

namespace {

// FastWriter puts the whole value on one line and ends it with a newline, which is why every
// expected text below ends in \n.
std::string compact(const Json::Value& v) {
    Json::FastWriter writer;
    return writer.write(v);
}

}  // namespace

// A negative local coordinate is left out: both -999 and -0.5 vanish, while 0.0 and 0.5 are kept.
// Global coordinates are always written, even at -999.
TEST(Json, PointWritesOnlyMappedLocals) {
    const struct {
        Point p;
        const char* text;
    } cases[] = {
        {Point(3, 4), "{\"global_x\":3,\"global_y\":4}\n"},
        {Point(3, 4, 0.25f, -999.0f), "{\"global_x\":3,\"global_y\":4,\"local_x\":0.25}\n"},
        {Point(3, 4, 0.0f, 0.5f), "{\"global_x\":3,\"global_y\":4,\"local_x\":0.0,\"local_y\":0.5}\n"},
        {Point(-999, -999), "{\"global_x\":-999,\"global_y\":-999}\n"},
        // a float is widened, not rounded to its decimal form
        {Point(1, 2, 0.1f, -0.5f), "{\"global_x\":1,\"global_y\":2,\"local_x\":0.10000000149011612}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.p.toJSON()), c.text);
}

TEST(Json, RectClipAndBarCodeObjects) {
    Rect r;
    r.tl = Point(1, 2);
    r.tr = Point(3, 4);
    r.bl = Point(5, 6);
    r.br = Point(7, 8);
    EXPECT_EQ(compact(r.toJSON()),
              "{\"bl\":{\"global_x\":5,\"global_y\":6},\"br\":{\"global_x\":7,\"global_y\":8},"
              "\"tl\":{\"global_x\":1,\"global_y\":2},\"tr\":{\"global_x\":3,\"global_y\":4}}\n");

    // tr is never set here and does not appear in the output. blur is written as a plain integer
    // among the corner objects.
    Clip c;
    c.tl = Point(100, 100);
    c.bl = Point(100, 200);
    c.br = Point(300, 200);
    c.blur = 3;
    EXPECT_EQ(compact(c.toJSON()),
              "{\"bl\":{\"global_x\":100,\"global_y\":200},\"blur\":3,\"br\":{\"global_x\":300,\"global_y\":200},"
              "\"tl\":{\"global_x\":100,\"global_y\":100}}\n");

    BarCode b;
    b.l = Point(10, 20);
    b.r = Point(110, 22);
    b.digits = {1, 2, 3, 4};
    // The digits are joined into one string with no separators.
    EXPECT_EQ(compact(b.toJSON()),
              "{\"barcode\":\"1234\",\"l\":{\"global_x\":10,\"global_y\":20},\"r\":{\"global_x\":110,\"global_y\":22}}\n");
    // A default bar code still writes both ends, at their unset value of -999, and an empty digit
    // string.
    BarCode none;
    EXPECT_EQ(compact(none.toJSON()),
              "{\"barcode\":\"\",\"l\":{\"global_x\":-999,\"global_y\":-999},\"r\":{\"global_x\":-999,\"global_y\":-999}}\n");
}

TEST(Json, BlockWritesItsGridRowByRowAndScanListsItsBlocks) {
    BubbleWithNeighbors seed{Bubble()};
    seed.valid = false;  // the block claims nothing; the grid is set by hand
    Block block(&seed);
    block.rows = 2;
    block.cols = 3;
    block.left = 0.25f;
    block.right = 0.75f;
    block.top = 0.5f;
    block.bottom = 1.0f;
    block.grid = new BubbleArray(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) {
            block.grid->at(r, k).intensity = static_cast<float>(10 * r + k);  // stored column by column
            block.grid->at(r, k).intensity_alt1 = static_cast<float>(100 + 10 * r + k);
        }
    // The arrays run row by row: 10 * r + k gives 0, 1, 2 for row 0, then 10, 11, 12 for row 1. A
    // column-by-column read would show 0, 10, 1, and so on instead.
    const std::string text =
        "{\"bottom\":1.0,\"cols\":3,\"intensities\":[0.0,1.0,2.0,10.0,11.0,12.0],"
        "\"intensities_alt1\":[100.0,101.0,102.0,110.0,111.0,112.0],\"left\":0.25,\"right\":0.75,"
        "\"rows\":2,\"top\":0.5}\n";
    EXPECT_EQ(compact(block.toJSON()), text);

    // A scan built with an empty finder pointer writes an empty array until blocks are added.
    Scan scan{boost::shared_ptr<BlockFinder>()};
    EXPECT_EQ(compact(scan.toJSON()), "[]\n");
    scan.addBlock(&block);
    // The same block added twice gives two identical entries, so addBlock keeps duplicates.
    scan.addBlock(&block);
    // substr drops the single-block text's trailing newline before the two copies are joined into
    // the array.
    EXPECT_EQ(compact(scan.toJSON()), "[" + text.substr(0, text.size() - 1) + "," + text.substr(0, text.size() - 1) + "]\n");

    Block empty(&seed);  // not completed: no grid, empty arrays
    // An uncompleted block reports left and top of 1000, right and bottom of 0, and no rows or
    // columns.
    EXPECT_EQ(compact(empty.toJSON()),
              "{\"bottom\":0.0,\"cols\":0,\"intensities\":[],\"intensities_alt1\":[],\"left\":1000.0,"
              "\"right\":0.0,\"rows\":0,\"top\":1000.0}\n");
}
