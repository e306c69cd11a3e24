/*
 * Drives the SVIP recogniser end to end on blank, noisy and degenerate buffers and on sheets drawn
 * by sheetgen, then calls its static helpers directly. readImage returns a one-line JSON array
 * whose elements are typed meta, rect, clip and barcode, and it stores that same text in
 * lastResult. readImageV1 returns only the first sheet's block array, and hasRect runs a quicker
 * search that looks for rectangles alone. After a read, the debug images it produced can still be
 * fetched from the instance by name. makeBarCodeFrame, placeInFrame and the JSON helpers are
 * tested without any image.
 */
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "SVIP.h"
#include "ScanBuilder.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

// A parse failure is reported with the offending text, but the value is still returned so the
// caller carries on.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

std::string compact(const Json::Value& v) {
    Json::FastWriter writer;
    return writer.write(v);
}

sheetgen::Picture draw(const sheetgen::PictureSpec& spec) { return sheetgen::render(spec); }

// Always passes false as readImage's fourth argument; meta and higherRes are forwarded so tests
// can vary the meta element.
std::string read(SVIP& svip, const sheetgen::Picture& pic, bool meta = true, bool higherRes = false) {
    return svip.readImage(pic.width, pic.height, pic.pixels.data(), false, meta, higherRes);
}

// An element without a type key contributes an empty string, so the result has one entry per array
// element.
std::vector<std::string> types(const Json::Value& array) {
    std::vector<std::string> out;
    for (const Json::Value& e : array) out.push_back(e.get("type", "").asString());
    return out;
}

// calculateTransform runs after all four corners are set, so the rectangle's transform reflects
// this square.
Rect square(int x0, int y0, int side) {
    Rect r;
    r.tl = Point(x0, y0);
    r.tr = Point(x0 + side, y0);
    r.bl = Point(x0, y0 + side);
    r.br = Point(x0 + side, y0 + side);
    r.calculateTransform();
    return r;
}

}  // namespace

TEST(SVIP, BlankPageGivesTheEmptyTextAndKeepsItsImages) {
    std::vector<unsigned char> white(800 * 600, 230);
    SVIP svip;
    // lastResult is preset so the test shows that both readers overwrite it with the empty result.
    svip.lastResult = "stale";
    EXPECT_EQ(svip.readImage(800, 600, white.data(), false, true, false), "");
    EXPECT_EQ(svip.lastResult, "");
    svip.lastResult = "stale";
    EXPECT_EQ(svip.readImageV1(800, 600, white.data(), false), "");
    EXPECT_EQ(svip.lastResult, "");

    int w = -1, h = -1;
    // Even with no result, the preprocessing images stay in the instance. The hdome buffer has the
    // full frame size and is the very memory held by the image set, not a copy.
    const unsigned char* hdome = svip.getDebugImageBuf("hdome", w, h);
    ASSERT_NE(hdome, nullptr);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(hdome, svip.imageSet->get("hdome")->data);
    int w2 = -1, h2 = -1;
    // An unknown name returns null and leaves the width and height untouched.
    EXPECT_EQ(svip.getDebugImageBuf("nothing", w2, h2), nullptr);
    EXPECT_EQ(w2, -1);
    // The names come back as a sorted JSON array; a blank page leaves only these four images.
    EXPECT_EQ(svip.getDebugImageJson(), "[\"bg\",\"hdome\",\"original\",\"small\"]\n");
    EXPECT_EQ(SVIP::hasRect(800, 600, white.data()), "[]\n");
}

// For noise, the read only has to match lastResult and, if it finds anything, be an array; its
// content is not fixed.
TEST(SVIP, NoiseAndDegenerateSizesGiveTheEmptyResult) {
    std::mt19937 rng(7);
    std::vector<unsigned char> noise(640 * 480);
    for (auto& v : noise) v = static_cast<unsigned char>(rng());
    SVIP svip;
    const std::string text = svip.readImage(640, 480, noise.data(), true, true, false);
    EXPECT_EQ(svip.lastResult, text);
    if (!text.empty()) {
        EXPECT_TRUE(parse(text).isArray());
    }
    SVIP::hasRect(640, 480, noise.data());

    // 4000 bytes cover the largest cases: 4000 x 1 and 2 x 2000 each need exactly 4000.
    std::vector<unsigned char> px(4000, 0);
    const struct {
        int w, h;
        const unsigned char* pixels;
    } cases[] = {
        {0, 0, px.data()}, {0, 0, nullptr}, {1, 1000, px.data()}, {1000, 1, px.data()}, {1, 1, px.data()},
        {-5, 10, px.data()}, {10, -5, px.data()}, {50, 50, nullptr}, {2, 2, px.data()}, {4000, 1, px.data()},
        {2, 2000, px.data()}, {7, 7, px.data()},
    };
    // Zero, negative, thin, tiny and null-pixel inputs must give the empty text from both readers
    // and an empty rect list, and the debug getters must still be callable afterwards.
    for (const auto& c : cases) {
        SVIP s;
        EXPECT_EQ(s.readImage(c.w, c.h, c.pixels, true, true, true), "") << c.w << "x" << c.h;
        EXPECT_EQ(s.readImageV1(c.w, c.h, c.pixels, true), "");
        EXPECT_EQ(SVIP::hasRect(c.w, c.h, c.pixels), "[]\n");
        std::vector<std::string> names = s.getDebugImageList();
        s.getDebugImageJson();
    }
    // An instance that has never read anything has no debug images at all.
    SVIP fresh;
    EXPECT_EQ(fresh.getDebugImageJson(), "[]\n");
    int w = 0, h = 0;
    EXPECT_EQ(fresh.getDebugImageBuf("hdome", w, h), nullptr);
}

TEST(SVIP, StandardSheetWithFrameGivesMetaSheetClipAndBarCodes) {
    const sheetgen::Picture pic = draw(sheetgen::standardPicture());
    SVIP svip;
    const std::string text = read(svip, pic);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
    EXPECT_EQ(svip.lastResult, text);
    const Json::Value array = parse(text);
    EXPECT_EQ(types(array), (std::vector<std::string>{"meta", "rect", "clip", "barcode", "barcode"}));
    // The read was made without higherRes, and higher_avail reports true.
    EXPECT_EQ(compact(array[0]), "{\"higher_avail\":true,\"type\":\"meta\"}\n");

    const Json::Value& sheet = array[1];
    // The sheet element holds its corners, its bounds within the bar-code frame and the svip block
    // list; getMemberNames returns the keys sorted.
    EXPECT_EQ(sheet.getMemberNames(),
              (std::vector<std::string>{"bottom", "left", "rect", "right", "svip", "top", "type"}));
    ASSERT_EQ(sheet["svip"].size(), 1u);
    // The standard sheet yields one block of 10 rows by 5 columns.
    EXPECT_EQ(sheet["svip"][0]["rows"].asInt(), 10);
    EXPECT_EQ(sheet["svip"][0]["cols"].asInt(), 5);
    // The sheet lies between the codes, so its vertical bounds are inside (0, 1).
    EXPECT_GT(sheet["top"].asFloat(), 0.0f);
    EXPECT_LT(sheet["bottom"].asFloat(), 1.0f);

    const Json::Value& clip = array[2];
    // rfind at position 0 acts as a starts-with test on the inline base64 JPEG data URI.
    EXPECT_EQ(clip["image"].asString().rfind("data:image/jpeg;base64,/9j/", 0), 0u);

    const Json::Value& upper = array[3];
    const Json::Value& lower = array[4];
    EXPECT_EQ(upper["barcode"]["barcode"].asString(), "123456789");
    EXPECT_EQ(lower["barcode"]["barcode"].asString(), "987654321");
    // Bounds are measured in the frame the two codes span. The upper code lies on the frame's top
    // edge (0) and the lower one on its bottom (1), and both run from left 0 to right 1.
    EXPECT_NEAR(upper["top"].asDouble(), 0.0, 1e-4);
    EXPECT_NEAR(upper["bottom"].asDouble(), 0.0, 1e-4);
    EXPECT_NEAR(lower["top"].asDouble(), 1.0, 1e-4);
    for (const Json::Value* code : {&upper, &lower}) {
        EXPECT_NEAR((*code)["left"].asDouble(), 0.0, 1e-4);
        EXPECT_NEAR((*code)["right"].asDouble(), 1.0, 1e-4);
    }

    // Version 1 of the same reading is the sheet's block array alone.
    EXPECT_EQ(svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false), compact(sheet["svip"]));
    EXPECT_EQ(svip.lastResult, compact(sheet["svip"]));

    // The quick search sees the rectangle at a quarter of the size.
    const Json::Value quick = parse(SVIP::hasRect(pic.width, pic.height, pic.pixels.data()));
    ASSERT_GE(quick.size(), 1u);
    EXPECT_EQ(quick[0]["type"].asString(), "rect");
    // The quick result carries no frame bounds.
    EXPECT_FALSE(quick[0].isMember("top"));
    // Its corners are in quarter-size coordinates, so the true x is divided by 4, with 2 pixels of
    // slack.
    EXPECT_NEAR(quick[0]["rect"]["tl"]["global_x"].asInt(), pic.truth.sheets[0].tl.x / 4, 2);
}

TEST(SVIP, MetaFollowsTheCallersFlagsAndDebugImagesAreKept) {
    const sheetgen::Picture pic = draw(sheetgen::standardPicture());
    SVIP svip;
    // Asking for the higher resolution makes higher_avail false.
    const Json::Value higher = parse(read(svip, pic, true, true));
    EXPECT_EQ(compact(higher[0]), "{\"higher_avail\":false,\"type\":\"meta\"}\n");
    // With meta off, the meta element is dropped and the rest keep their order.
    const Json::Value plain = parse(read(svip, pic, false));
    EXPECT_EQ(types(plain), (std::vector<std::string>{"rect", "clip", "barcode", "barcode"}));

    svip.readImage(pic.width, pic.height, pic.pixels.data(), true, true, false);
    // After reading a sheet, the list also holds the finder's images, such as bubbles, rects and
    // blocks, and the list comes back sorted.
    const std::vector<std::string> names = svip.getDebugImageList();
    for (const char* name : {"bg", "bubbles", "hdome", "original", "rects", "small", "blocks", "bubbles local"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(SVIP, WithoutTwoBarCodesOnlySheetsWithZeroBounds) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    // With a single bar code no frame can be formed, so clips and codes are left out and the
    // sheet's bounds all stay zero.
    spec.barcodes.resize(1);
    SVIP svip;
    const Json::Value array = parse(read(svip, draw(spec)));
    EXPECT_EQ(types(array), (std::vector<std::string>{"meta", "rect"}));
    // compact shows that top is written as the real number 0.0, not as an integer.
    EXPECT_EQ(compact(array[1]["top"]), "0.0\n");
    for (const char* key : {"top", "bottom", "left", "right"}) EXPECT_EQ(array[1][key].asDouble(), 0.0) << key;
}

TEST(SVIP, TwoBarCodesWithoutSheetHaveNoVersionOne) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    // Without a sheet, the clip and codes still appear, but readImageV1 has no block array to
    // return and gives the empty string.
    spec.sheets.clear();
    const sheetgen::Picture pic = draw(spec);
    SVIP svip;
    const Json::Value array = parse(read(svip, pic));
    EXPECT_EQ(types(array), (std::vector<std::string>{"meta", "clip", "barcode", "barcode"}));
    EXPECT_EQ(svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false), "");
}

// With two sheets, readImageV1 and jsonValueToV1 both take the first rect element in array order.
TEST(SVIP, TwoSheetsInTheFindersOrderVersionOneIsTheFirst) {
    const sheetgen::Picture pic = draw(sheetgen::twoSheetPicture());
    SVIP svip;
    const Json::Value array = parse(read(svip, pic, false));
    std::vector<Json::Value> sheets;
    for (const Json::Value& e : array)
        if (e["type"] == "rect") sheets.push_back(e);
    ASSERT_EQ(sheets.size(), 2u);
    // jsonValueToV1 takes a pointer, so it is handed a copy and the parsed array stays as read.
    Json::Value copy = array;
    EXPECT_EQ(SVIP::jsonValueToV1(&copy), compact(sheets[0]["svip"]));
    EXPECT_EQ(svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false), compact(sheets[0]["svip"]));
}

TEST(SVIP, BarCodeFrameOrderAndDegenerateEnds) {
    BarCode a, b;
    a.l = Point(10, 100);
    a.r = Point(210, 100);
    b.l = Point(12, 20);
    b.r = Point(212, 22);
    Rect frame;
    // The codes are passed lower one first; the frame still puts the one with the smaller y on
    // top.
    ASSERT_TRUE(SVIP::makeBarCodeFrame({a, b}, frame));
    EXPECT_EQ(frame.tl.y, 20);  // the code with the smaller left y is the upper one
    EXPECT_EQ(frame.bl.y, 100);
    // Exactly two codes are needed: one or three give no frame.
    EXPECT_FALSE(SVIP::makeBarCodeFrame({a}, frame));
    EXPECT_FALSE(SVIP::makeBarCodeFrame({a, b, b}, frame));

    // Both codes on one line: the frame has no height, so no frame at all.
    BarCode c = a;
    c.l.x += 300;
    c.r.x += 300;
    EXPECT_FALSE(SVIP::makeBarCodeFrame({a, c}, frame));
    // A code standing upright (its ends on one vertical) makes the frame's
    // edges parallel: no frame either.
    BarCode e = b;
    e.r = Point(12, 60);
    EXPECT_FALSE(SVIP::makeBarCodeFrame({a, e}, frame));
}

// A feature's position is taken in the frame's unit square: a clip's centre is (blX + brX) / 2 /
// 100, so -10..10 gives 0 and is kept, while -10..8 gives -0.01 and is dropped.
TEST(SVIP, ClipsAndBarCodesStayOnlyWithTheirCentreInTheFrame) {
    const Rect frame = square(0, 0, 100);
    const struct {
        int blX, brX;
        bool kept;
    } clips[] = {
        {-10, 10, true},    // centre exactly 0
        {-10, 8, false},    // centre -0.01
        {90, 110, true},    // centre exactly 1
        {92, 110, false},   // centre 1.01
        {20, 60, true},
    };
    // top and bottom come from the y values 20 and 40, giving 0.2 and 0.4, and they are set
    // whether or not the clip is kept.
    for (const auto& c : clips) {
        OutFeature f;
        f.clip.tl = Point(c.blX, 20);
        f.clip.bl = Point(c.blX, 40);
        f.clip.br = Point(c.brX, 40);
        EXPECT_EQ(SVIP::placeInFrame(frame, f), c.kept) << c.blX << ".." << c.brX;
        EXPECT_FLOAT_EQ(f.top, 0.2f);
        EXPECT_FLOAT_EQ(f.bottom, 0.4f);
    }
    // The code's centre is (50 + 160) / 2 = 105, or 1.05 of the frame, so it is dropped; both ends
    // at y 100 make top and bottom 1.0.
    OutFeature code;
    code.barcode.l = Point(50, 100);
    code.barcode.r = Point(160, 100);
    EXPECT_FALSE(SVIP::placeInFrame(frame, code));  // centre 1.05
    EXPECT_FLOAT_EQ(code.top, 1.0f);
    EXPECT_FLOAT_EQ(code.bottom, 1.0f);

    // A sheet is kept however far outside the frame it lies, and its bounds are still in frame
    // units: x 150..200 over 100 gives 1.5..2.0, and y 10..60 gives 0.1..0.6.
    OutFeature sheet;
    sheet.scan.reset(new Scan(boost::shared_ptr<BlockFinder>()));
    sheet.rect = square(150, 10, 50);  // wholly right of the frame: sheets stay
    EXPECT_TRUE(SVIP::placeInFrame(frame, sheet));
    EXPECT_FLOAT_EQ(sheet.left, 1.5f);
    EXPECT_FLOAT_EQ(sheet.right, 2.0f);
    EXPECT_FLOAT_EQ(sheet.top, 0.1f);
    EXPECT_FLOAT_EQ(sheet.bottom, 0.6f);
}

TEST(SVIP, ElementKindsAndTheirMembers) {
    OutFeature none;
    // With nothing set, no type key is written, only the four bounds.
    EXPECT_EQ(compact(none.toJSON()), "{\"bottom\":0.0,\"left\":0.0,\"right\":0.0,\"top\":0.0}\n");

    // Digits alone make the element a barcode.
    OutFeature digitsOnly;
    digitsOnly.barcode.digits = {4, 2};
    EXPECT_EQ(digitsOnly.toJSON()["type"].asString(), "barcode");
    EXPECT_EQ(digitsOnly.toJSON()["barcode"]["barcode"].asString(), "42");

    OutFeature clip;
    clip.clip.bl = Point(-999, 5);  // one coordinate off the unset value is enough
    clip.image = "data:image/jpeg;base64,";
    // The clip kind wins over the bar-code digits: no barcode key appears in the output.
    clip.barcode.digits = {1};
    EXPECT_EQ(compact(clip.toJSON()),
              "{\"bottom\":0.0,\"clip\":{\"bl\":{\"global_x\":-999,\"global_y\":5},\"blur\":0,\"br\":{\"global_x\":-999,"
              "\"global_y\":-999},\"tl\":{\"global_x\":-999,\"global_y\":-999}},\"image\":\"data:image/jpeg;base64,\","
              "\"left\":0.0,\"right\":0.0,\"top\":0.0,\"type\":\"clip\"}\n");

    OutFeature sheet;
    sheet.scan.reset(new Scan(boost::shared_ptr<BlockFinder>()));
    sheet.rect = square(0, 0, 10);
    sheet.clip = clip.clip;  // a scan decides the kind first
    sheet.top = 0.5f;
    // The rect kind writes the rect and the scan's empty svip array, and no clip.
    EXPECT_EQ(compact(sheet.toJSON()),
              "{\"bottom\":0.0,\"left\":0.0,\"rect\":{\"bl\":{\"global_x\":0,\"global_y\":10},\"br\":{\"global_x\":10,"
              "\"global_y\":10},\"tl\":{\"global_x\":0,\"global_y\":0},\"tr\":{\"global_x\":10,\"global_y\":0}},"
              "\"right\":0.0,\"svip\":[],\"top\":0.5,\"type\":\"rect\"}\n");
}

TEST(SVIP, JsonHelpers) {
    Json::Value array(Json::arrayValue);
    // An empty array has no svip element: findSVIPOutput gives null, V1 gives the empty string and
    // V2 still writes the array.
    EXPECT_TRUE(SVIP::findSVIPOutput(array).isNull());
    EXPECT_EQ(SVIP::jsonValueToV1(&array), "");
    EXPECT_EQ(SVIP::jsonValueToV2(&array), "[]\n");
    EXPECT_EQ(SVIP::jsonValueToV1(nullptr), "");

    array.append(3);  // not an object: skipped, not thrown over
    Json::Value meta(Json::objectValue);
    meta["type"] = "meta";
    array.append(meta);
    Json::Value first(Json::objectValue), second(Json::objectValue);
    first["svip"].append(1);
    second["svip"].append(2);
    array.append(first);
    array.append(second);
    // The first element with an svip member is returned and V1 writes its array, [1]; the second
    // such element is ignored.
    EXPECT_EQ(SVIP::findSVIPOutput(array), first);
    EXPECT_EQ(SVIP::jsonValueToV1(&array), "[1]\n");
    // A value that is not an array also gives null.
    EXPECT_TRUE(SVIP::findSVIPOutput(Json::Value("text")).isNull());

    Json::Value point = Point(7, 9, 0.5f, 0.25f).toJSON();
    // makePointObj keeps only the global coordinates, renamed x and y; a non-object input gives
    // both as null.
    EXPECT_EQ(compact(SVIP::makePointObj(point)), "{\"x\":7,\"y\":9}\n");
    EXPECT_EQ(compact(SVIP::makePointObj(Json::Value(5))), "{\"x\":null,\"y\":null}\n");
}
