// The generator's own check: what it says it drew is where it says, in every
// camera condition, and its bar codes are the symbols an independent encoder
// makes.
#include "SheetGen.h"

#include "MissingTool.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace sheetgen;

namespace {

// Bilinear interpolation at a fractional position: the point is first clamped into the picture,
// then the four surrounding pixels are weighted by distance. For example, (10.25, 4.5) weights
// pixel (10,4) by 0.75·0.5 and pixel (11,5) by 0.25·0.5.
double sample(const Picture& p, double x, double y) {
    x = std::clamp(x, 0.0, p.width - 1.0);
    y = std::clamp(y, 0.0, p.height - 1.0);
    // The cell corner is capped at width − 2 so that x0 + 1 stays inside the picture. On an
    // 800-wide picture, x = 799 gives x0 = 798 and fx = 1, so the result is exactly pixel 799. The
    // ternary keeps a 1-pixel-wide picture at x0 = 0.
    const int x0 = std::min(int(x), p.width - 2 < 0 ? 0 : p.width - 2);
    const int y0 = std::min(int(y), p.height - 2 < 0 ? 0 : p.height - 2);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        // Each index is clamped again because a 1-pixel picture has no x0 + 1 or y0 + 1; the
        // lookup then reuses the last row or column.
        return double(p.pixels[std::size_t(std::min(yy, p.height - 1)) * p.width + std::min(xx, p.width - 1)]);
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Darkest value within a pixel of (x, y): the truth may sit half a pixel off
// a thin line's darkest sample.
double darkestNear(const Picture& p, Vec2 c) {
    // Scans a 5 × 5 lattice at half-pixel steps, from −1 to +1 on each axis, which is 25 samples.
    // Starting at 255 means a spot with no dark pixel returns plain paper.
    double best = 255;
    for (double dy = -1; dy <= 1; dy += 0.5)
        for (double dx = -1; dx <= 1; dx += 0.5) best = std::min(best, sample(p, c.x + dx, c.y + dy));
    return best;
}

// A decoder of our own for the printed symbol: cut the middle line of the
// region at mid-grey, drop the quiet zones, call runs wider than twice the
// narrow width wide, then read start, digit pairs, stop and check digit.
std::string readBarCode(const Picture& p, const TruthBarCode& code) {
    const double len = std::hypot(code.r.x - code.l.x, code.r.y - code.l.y);
    // Samples four points per pixel of the line's length, each in the middle of its slice. A
    // 100-pixel line gives 400 samples, each standing for 0.25 pixel.
    const int n = int(len * 4);
    std::vector<double> profile(n);
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        profile[i] = sample(p, code.l.x + t * (code.r.x - code.l.x), code.l.y + t * (code.r.y - code.l.y));
    }
    const auto mm = std::minmax_element(profile.begin(), profile.end());
    // The threshold sits half way between the darkest and lightest samples, so uneven lighting and
    // the picture's own paper level don't shift the cut.
    const double mid = (*mm.first + *mm.second) / 2;
    std::vector<std::pair<bool, double>> runs; // dark?, length in pixels
    for (double v : profile) {
        const bool dark = v < mid;
        // Consecutive samples on the same side of the threshold merge into one run. Each sample
        // adds len / n pixels, so run lengths come out in picture pixels, not in samples.
        if (runs.empty() || runs.back().first != dark) runs.push_back({dark, 0});
        runs.back().second += len / n;
    }
    // The symbol must be framed by light runs at both ends. Those outer runs are then skipped, and
    // the loop below turns every inner run into one element.
    if (runs.size() < 3 || runs.front().first || runs.back().first) return "no quiet zones";
    std::string widths;
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
        widths += runs[i].second > 2 * code.narrow ? 'W' : 'n';
    // Start is four narrow elements and stop is wide, narrow, narrow. Nine elements is the
    // smallest string that holds both.
    if (widths.size() < 9 || widths.compare(0, 4, "nnnn") != 0 || widths.compare(widths.size() - 3, 3, "Wnn") != 0)
        return "bad start/stop: " + widths;
    // Removes the 4 start and 3 stop elements. What remains must be whole pairs of 10 elements,
    // each pair encoding two digits.
    const std::string data = widths.substr(4, widths.size() - 7);
    if (data.size() % 10 != 0) return "bad length: " + widths;
    static const std::string table[10] = {"nnWWn", "WnnnW", "nWnnW", "WWnnn", "nnWnW",
                                          "WnWnn", "nWWnn", "nnnWW", "WnnWn", "nWnWn"};
    auto digit = [&](const std::string& sym) {
        for (int d = 0; d < 10; ++d)
            if (table[d] == sym) return char('0' + d);
        return '?';
    };
    std::string digits;
    // Inside a pair, elements at even offsets are bars and give the first digit; odd offsets are
    // spaces and give the second. For "1" with check 9, the data "WnnWnnnWWn" splits into bars
    // "WnnnW" (table[1]) and spaces "nWnWn" (table[9]).
    for (std::size_t k = 0; k < data.size(); k += 10) {
        std::string bars, spaces;
        for (int j = 0; j < 10; j += 2) {
            bars += data[k + j];
            spaces += data[k + j + 1];
        }
        digits += digit(bars);
        digits += digit(spaces);
    }
    return digits;
}

// One camera scenario: the layout factory to draw, the output size that replaces the layout's own,
// and the camera. The name becomes the test's suffix.
struct Condition {
    const char* name;
    PictureSpec (*layout)();
    int width, height;
    Camera camera;
};

// The seed is fixed at 5, so every condition draws the same noise on every run and a failure can
// be repeated.
Camera cam(double rotation, double scale, double kx, double ky, double blur, double noise, double light) {
    Camera c;
    c.rotation = rotation;
    c.scale = scale;
    c.perspectiveX = kx;
    c.perspectiveY = ky;
    c.blur = blur;
    c.noise = noise;
    c.lighting = light;
    c.seed = 5;
    return c;
}

// These run from an upright clean picture to rotation plus keystone, small noisy unevenly lit,
// large zoomed, and two-sheet and two-spacing layouts. Each row is run through every check in
// MarksSitAtTheirTruth.
const Condition kConditions[] = {
    {"upright", standardPicture, 800, 600, cam(0, 1, 0, 0, 0.7, 0, 0)},
    {"rotated_perspective", standardPicture, 800, 600, cam(8, 1, 0.08, 0.05, 0.7, 0, 0)},
    {"small_noisy_uneven", standardPicture, 640, 480, cam(-4, 1, 0, 0, 0.8, 4, 0.3)},
    {"large_zoomed", standardPicture, 1600, 1200, cam(-6, 0.9, 0, -0.06, 1.2, 2, 0)},
    {"two_sheets", twoSheetPicture, 800, 600, cam(3, 1, 0, 0, 0.7, 2, 0)},
    {"two_spacings", twoSpacingPicture, 800, 600, cam(-3, 1, 0.05, 0, 0.7, 0, 0.2)},
};

class DrawnWhereReported : public ::testing::TestWithParam<Condition> {};

TEST_P(DrawnWhereReported, MarksSitAtTheirTruth) {
    const Condition& c = GetParam();
    // The size and camera are written over the layout's own values before rendering. The truth
    // coordinates therefore already include this camera.
    PictureSpec spec = c.layout();
    spec.width = c.width;
    spec.height = c.height;
    spec.camera = c.camera;
    const Picture pic = render(spec);
    ASSERT_EQ(pic.pixels.size(), std::size_t(c.width) * c.height);
    // Light falls off towards the bottom right, so judge each mark against
    // the paper right beside it.
    const double contrast = spec.paper - spec.ink;

    ASSERT_EQ(pic.truth.sheets.size(), spec.sheets.size());
    for (const TruthSheet& s : pic.truth.sheets) {
        const Vec2 mid{(s.tl.x + s.br.x) / 2, (s.tl.y + s.br.y) / 2};
        for (Vec2 corner : {s.tl, s.tr, s.bl, s.br}) {
            // Paper a little way in from the corner, towards the middle.
            const double d = std::hypot(mid.x - corner.x, mid.y - corner.y);
            // Paper is sampled 12 pixels in from the corner along the unit vector towards the
            // sheet's middle. This gives a local reference that follows the lighting gradient.
            const double paper = sample(pic, corner.x + (mid.x - corner.x) * 12 / d, corner.y + (mid.y - corner.y) * 12 / d);
            // A corner must be darker than its local paper by 40% of the ink-to-paper contrast.
            // With a contrast of 200, that is 80 grey levels below the paper beside it.
            EXPECT_LT(darkestNear(pic, corner), paper - 0.4 * contrast) << corner.x << "," << corner.y;
        }
        for (const TruthGrid& g : s.grids) {
            ASSERT_EQ(g.centres.size(), std::size_t(g.rows) * g.cols);
            for (std::size_t i = 0; i < g.centres.size(); ++i) {
                const Vec2 b = g.centres[i];
                // Paper half way to the next bubble along the row.
                const double paper = sample(pic, b.x + g.radius * 1.8, b.y + g.radius * 1.8);
                const double centre = sample(pic, b.x, b.y);
                double ring = 0;
                // Averages eight points on the bubble's outline, about an eighth of a turn apart,
                // so one light gap in the ring can't pass or fail it alone.
                for (int k = 0; k < 8; ++k)
                    ring += sample(pic, b.x + g.radius * std::cos(k * 0.785398), b.y + g.radius * std::sin(k * 0.785398)) / 8;
                EXPECT_LT(ring, paper - 0.3 * contrast) << "ring of bubble " << i;
                // Filled and empty bubbles are judged on their centre. A filled one must be at
                // least half the contrast darker than paper; an empty one must stay within 15%.
                if (g.filled[i])
                    EXPECT_LT(centre, paper - 0.5 * contrast) << "filled bubble " << i;
                else
                    EXPECT_GT(centre, paper - 0.15 * contrast) << "empty bubble " << i;
            }
        }
    }
    ASSERT_EQ(pic.truth.barcodes.size(), spec.barcodes.size());
    // The expected string is the data digits followed by the check digit as a character. The
    // decoder therefore has to read the whole symbol, check included.
    for (const TruthBarCode& code : pic.truth.barcodes)
        EXPECT_EQ(readBarCode(pic, code), code.digits + char('0' + code.check));
    for (const TruthClip& clip : pic.truth.clips)
        for (Vec2 corner : {clip.tl, clip.bl, clip.br}) {
            // Paper for a clip corner is sampled 10 pixels right of it and 10 pixels up, since y
            // grows downwards.
            const double paper = sample(pic, corner.x + 10, corner.y - 10);
            EXPECT_LT(darkestNear(pic, corner), paper - 0.4 * contrast);
        }
}

// Names each instance after its condition, e.g. Conditions/DrawnWhereReported.upright.
INSTANTIATE_TEST_SUITE_P(Conditions, DrawnWhereReported, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SheetGen, TruthFollowsTheCamera) {
    PictureSpec spec = standardPicture();
    Picture upright = render(spec);
    const TruthSheet& u = upright.truth.sheets[0];
    // Design frame = 800 x 600 output: corners are where they were laid out.
    const SheetSpec& sheet = spec.sheets[0];
    // With no camera change, truth coordinates equal the spec's layout coordinates exactly, not
    // just approximately.
    EXPECT_DOUBLE_EQ(u.tl.x, sheet.x);
    EXPECT_DOUBLE_EQ(u.tl.y, sheet.y);
    EXPECT_DOUBLE_EQ(u.br.x, sheet.x + sheet.width);
    EXPECT_DOUBLE_EQ(u.br.y, sheet.y + sheet.height);
    // Grid stored row by row: the second centre is one column to the right.
    const TruthGrid& g = u.grids[0];
    // The design's grid pitch is 24 across and 20 down. g.centres[g.cols] is the first bubble of
    // the second row.
    EXPECT_DOUBLE_EQ(g.centres[1].x - g.centres[0].x, 24);
    EXPECT_DOUBLE_EQ(g.centres[g.cols].y - g.centres[0].y, 20);

    spec.camera.rotation = 90;
    const TruthSheet r = render(spec).truth.sheets[0];
    // A quarter turn clockwise about (399.5, 299.5): (x, y) -> (cx - (y - cy), cy + (x - cx)).
    EXPECT_NEAR(r.tl.x, 399.5 - (sheet.y - 299.5), 1e-9);
    EXPECT_NEAR(r.tl.y, 299.5 + (sheet.x - 399.5), 1e-9);

    // Keystone: positive kx shrinks the right side, positive ky the bottom.
    spec.camera.rotation = 0;
    spec.camera.perspectiveX = 0.1;
    const TruthSheet k = render(spec).truth.sheets[0];
    // The right edge (br − tr) must come out shorter than the left edge (bl − tl). The next check
    // does the same for the bottom and top edges under perspectiveY.
    EXPECT_LT(k.br.y - k.tr.y, k.bl.y - k.tl.y);
    spec.camera.perspectiveX = 0;
    spec.camera.perspectiveY = 0.1;
    const TruthSheet kb = render(spec).truth.sheets[0];
    EXPECT_LT(kb.br.x - kb.bl.x, kb.tr.x - kb.tl.x);
    spec.camera.perspectiveY = 0;

    spec.width = 1600;
    spec.height = 1200;
    const Picture big = render(spec);
    // Doubling the output with pixel centres on integers maps x to (x + 0.5)·2 − 0.5 = 2x + 0.5.
    // Lengths such as radius and narrow width simply double.
    EXPECT_NEAR(big.truth.sheets[0].tl.x, 2 * sheet.x + 0.5, 1e-9);
    EXPECT_NEAR(big.truth.sheets[0].grids[0].radius, 2 * sheet.grids[0].radius, 1e-9);
    EXPECT_NEAR(big.truth.barcodes[0].narrow, 2 * spec.barcodes[0].narrow, 1e-9);
}

TEST(SheetGen, SameSeedSamePicture) {
    PictureSpec spec = standardPicture();
    // Noise must be non-zero here; otherwise the seeds 42 and 43 would give equal pictures and the
    // EXPECT_NE would fail.
    spec.camera.noise = 6;
    spec.camera.seed = 42;
    const Picture a = render(spec), b = render(spec);
    EXPECT_EQ(a.pixels, b.pixels);
    spec.camera.seed = 43;
    const Picture c = render(spec);
    EXPECT_NE(a.pixels, c.pixels);
    // Without noise the seed changes nothing.
    spec.camera.noise = 0;
    const Picture d = render(spec);
    spec.camera.seed = 1;
    EXPECT_EQ(d.pixels, render(spec).pixels);
}

TEST(SheetGen, NoiseAndLightHaveTheAskedSize) {
    // A default spec: the pixel index below assumes it is 800 wide, and every pixel should sit at
    // the paper value 128.
    PictureSpec blank;
    blank.paper = 128;
    blank.camera.noise = 5;
    const Picture noisy = render(blank);
    double sum = 0, sq = 0;
    for (auto v : noisy.pixels) {
        sum += v;
        sq += double(v) * v;
    }
    const double n = double(noisy.pixels.size()), mean = sum / n;
    EXPECT_NEAR(mean, 128, 0.1);
    // Rounding to whole grey levels adds 1/12 to the variance: sqrt(25 + 1/12) ≈ 5.008, well
    // inside 0.1.
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 5, 0.1); // rounding adds 1/12 to the variance

    blank.camera.noise = 0;
    blank.camera.lighting = 0.3;
    const Picture lit = render(blank);
    // Lighting 0.3 leaves the top-left pixel untouched, darkens the bottom-right to 70%, and the
    // centre pixel (row 299, column 400) to 85%, half the fall-off.
    EXPECT_EQ(lit.pixels.front(), 128);
    EXPECT_NEAR(lit.pixels.back(), 128 * 0.7, 1);
    EXPECT_NEAR(lit.pixels[std::size_t(299) * 800 + 400], 128 * 0.85, 1);
}

TEST(SheetGen, NoHardEdges) {
    // Area averaging and blur leave intermediate greys along every edge.
    const Picture pic = render(standardPicture());
    std::vector<int> hist(256);
    for (auto v : pic.pixels) ++hist[v];
    int between = 0;
    // Counts pixels between 60 and 200. A picture of pure ink and paper would have almost none
    // there.
    for (int v = 60; v <= 200; ++v) between += hist[v];
    EXPECT_GT(between, 1000);
}

TEST(ItfSymbol, CheckDigitWeighsFromTheLeft) {
    const struct {
        const char* digits;
        int check;
    } cases[] = {{"123456789", 5}, {"000000001", 9}, {"100000000", 9}, {"010000000", 7},
                 {"000000000", 0}, {"987654321", 5}, {"5", 5}};
    // The cases fix the weighting by position: a lone 1 in the first or ninth of nine places gives
    // 9, in the second gives 7. A single digit is its own check.
    for (const auto& c : cases) EXPECT_EQ(itfCheckDigit(c.digits), c.check) << c.digits;
}

TEST(ItfSymbol, WidthsHaveStartPairsAndStop) {
    // "1" + check 9: bars of 1 (WnnnW) interleaved with spaces of 9 (nWnWn).
    EXPECT_EQ(itfWidths("1"), "nnnn" "WnnWnnnWWn" "Wnn");
    // Nine digits and the check: 5 pairs of 10 elements, 29 bars in all.
    const std::string w = itfWidths("123456789");
    // 4 start + 50 data + 3 stop = 57 elements. itfWidths appends the check digit itself, turning
    // nine digits into ten.
    EXPECT_EQ(w.size(), 4u + 50 + 3);
}

TEST(ItfSymbol, AgreesWithAnIndependentEncoder) {
    // Asks the shell whether zint is on the PATH; SKIP_OR_FAIL_FOR_MISSING_TOOL decides what
    // happens when it is not.
    if (std::system("command -v zint >/dev/null 2>&1") != 0) SKIP_OR_FAIL_FOR_MISSING_TOOL("zint not installed");
    for (const std::string digits : {"123456789", "987654321", "000000001", "135792468", "1"}) {
        const std::string all = digits + char('0' + itfCheckDigit(digits));
        // zint's dump is the module pattern in hex (wide = 3 modules), padded
        // to whole nibbles.
        const std::string cmd = "zint --barcode=3 --data=" + all + " --dump";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::string hex;
        for (int ch; (ch = std::fgetc(pipe.get())) != EOF;)
            if (std::isxdigit(ch)) hex += char(ch);
        std::string theirs;
        // Each hex digit expands to four modules, most significant bit first, so "C" becomes
        // "1100".
        for (char h : hex) {
            const int v = std::stoi(std::string(1, h), nullptr, 16);
            for (int b = 3; b >= 0; --b) theirs += (v >> b) & 1 ? '1' : '0';
        }
        std::string ours;
        const std::string w = itfWidths(digits);
        // Elements alternate bar and space starting with a bar: a bar is '1' modules, a space '0'
        // modules. A wide element takes three modules and a narrow one takes one.
        for (std::size_t i = 0; i < w.size(); ++i) ours += std::string(w[i] == 'W' ? 3 : 1, i % 2 == 0 ? '1' : '0');
        ASSERT_GE(theirs.size(), ours.size()) << digits;
        EXPECT_EQ(theirs.substr(0, ours.size()), ours) << digits;
        // Beyond our pattern, zint's output may hold only zero padding from rounding up to whole
        // nibbles.
        EXPECT_EQ(theirs.find('1', ours.size()), std::string::npos) << "only padding after the stop";
    }
}

TEST(SheetGen, RefusesWhatItCannotDraw) {
    const struct {
        const char* name;
        void (*mutate)(PictureSpec&);
    } cases[] = {
        {"zero width", [](PictureSpec& s) { s.width = 0; }},
        {"negative height", [](PictureSpec& s) { s.height = -5; }},
        {"supersample 0", [](PictureSpec& s) { s.supersample = 0; }},
        {"even digit count", [](PictureSpec& s) { s.barcodes[0].digits = "1234"; }},
        {"letter in digits", [](PictureSpec& s) { s.barcodes[0].digits = "12a45"; }},
        {"empty digits", [](PictureSpec& s) { s.barcodes[0].digits = ""; }},
        {"bearers fill the code", [](PictureSpec& s) { s.barcodes[0].bearer = 12; }},
        {"fill list size", [](PictureSpec& s) { s.sheets[0].grids[0].filled.resize(3); }},
        {"empty grid", [](PictureSpec& s) { s.sheets[0].grids[0].rows = 0; }},
        {"zero radius", [](PictureSpec& s) { s.sheets[0].grids[0].radius = 0; }},
        {"strong perspective", [](PictureSpec& s) { s.camera.perspectiveX = 0.95; }},
        {"nan rotation", [](PictureSpec& s) { s.camera.rotation = std::nan(""); }},
        {"zero scale", [](PictureSpec& s) { s.camera.scale = 0; }},
        {"lighting above 1", [](PictureSpec& s) { s.camera.lighting = 1.5; }},
        {"sheet without width", [](PictureSpec& s) { s.sheets[0].width = 0; }},
        {"nan sheet corner", [](PictureSpec& s) { s.sheets[0].x = std::nan(""); }},
        {"infinite bar code place", [](PictureSpec& s) { s.barcodes[0].cy = HUGE_VAL; }},
        {"clip far beyond any frame", [](PictureSpec& s) { s.clips[0].br.x = 1e250; }},
        {"grid of a million rows", [](PictureSpec& s) { s.sheets[0].grids[0] = makeGrid(0, 0, 1000000, 1); }},
        {"filled grid without columns",
         [](PictureSpec& s) {
             s.sheets[0].grids[0] = makeGrid(0, 0, 3, 0);
             fillOnePerRow(s.sheets[0].grids[0], 1);
         }},
    };
    // Each case starts from a fresh standard picture, so exactly one change is under test. Every
    // case must raise SpecError rather than draw or crash.
    for (const auto& c : cases) {
        PictureSpec spec = standardPicture();
        c.mutate(spec);
        EXPECT_THROW(render(spec), SpecError) << c.name;
    }
    // Marks partly or wholly off the frame are drawn as far as they show.
    PictureSpec off = standardPicture();
    off.sheets[0].x = -300;
    off.barcodes[0].cx = 2000;
    off.clips[0].tl = {-90000, -90000};
    off.camera.perspectiveX = 0.8; // pushes far-off marks past the horizon
    // The sheet pushed left, the bar code past the right edge, a clip corner far off-frame and
    // strong keystone together must still render without throwing.
    EXPECT_NO_THROW(render(off));
    PictureSpec tiny = standardPicture();
    tiny.width = 1;
    tiny.height = 1;
    // A 1 × 1 output is allowed and yields exactly one pixel.
    EXPECT_EQ(render(tiny).pixels.size(), 1u);
}

TEST(SheetGen, PngAndJsonOnDisk) {
    PictureSpec spec = twoSpacingPicture();
    spec.camera.noise = 3;
    const Picture pic = render(spec);
    const std::string png = ::testing::TempDir() + "sheetgen_roundtrip.png";
    writePng(png, pic);
    const Picture back = readPng(png);
    EXPECT_EQ(back.width, pic.width);
    EXPECT_EQ(back.height, pic.height);
    // Pixels must come back exactly. Noise 3 makes sure the picture holds many distinct grey
    // levels, not just two.
    EXPECT_EQ(back.pixels, pic.pixels);
    EXPECT_THROW(readPng(::testing::TempDir() + "no_such_file.png"), std::runtime_error);

    const Json::Value j = toJson(pic.truth);
    // twoSpacingPicture has one sheet with two grids; the second is 5 × 5, so its bubble list has
    // 25 entries in the same order as centres.
    ASSERT_EQ(j["sheets"].size(), 1u);
    const Json::Value& grids = j["sheets"][0]["grids"];
    ASSERT_EQ(grids.size(), 2u);
    EXPECT_EQ(grids[1]["rows"].asInt(), 5);
    ASSERT_EQ(grids[1]["bubbles"].size(), 25u);
    EXPECT_DOUBLE_EQ(grids[1]["bubbles"][1]["x"].asDouble(), pic.truth.sheets[0].grids[1].centres[1].x);
    EXPECT_EQ(grids[1]["bubbles"][7]["filled"].asBool(), bool(pic.truth.sheets[0].grids[1].filled[7]));
    EXPECT_EQ(j["barcodes"][0]["digits"].asString(), "246813579");
    EXPECT_EQ(j["barcodes"][0]["l"].size(), 2u);
}

TEST(SheetGen, SpecSurvivesJson) {
    PictureSpec spec = twoSpacingPicture();
    spec.camera = cam(7, 0.95, 0.04, -0.03, 1.1, 5, 0.25);
    // The seed is larger than 32 bits, so it must keep its full width through JSON.
    spec.camera.seed = 123456789012345ull;
    spec.clips.push_back(standardPicture().clips[0]);
    spec.sheets[0].grids[1].ring = 2.0;
    const PictureSpec back = specFromJson(specToJson(spec));
    // Equal pixels show that every member affecting the drawing survived the round trip, not only
    // the ones checked one by one.
    EXPECT_EQ(render(back).pixels, render(spec).pixels);
    EXPECT_EQ(back.camera.seed, spec.camera.seed);
    EXPECT_EQ(back.sheets[0].grids[1].filled, spec.sheets[0].grids[1].filled);

    // Left-out members keep their defaults.
    Json::Value sparse;
    sparse["sheets"][0]["x"] = 10;
    sparse["sheets"][0]["width"] = 100;
    // A sheet given only x and width is enough; everything else falls back to the
    // default-constructed values.
    const PictureSpec minimal = specFromJson(sparse);
    EXPECT_EQ(minimal.width, 800);
    EXPECT_EQ(minimal.sheets[0].line, SheetSpec().line);

    const struct {
        const char* json;
        const char* names;
    } bad[] = {
        {R"({"widht": 800})", "widht"},
        {R"({"sheets": [{"grids": [{"rowz": 3}]}]})", "sheets[0].grids[0].rowz"},
        {R"({"width": "800"})", "width"},
        {R"({"width": 800.5})", "width"},
        {R"({"clips": [{"tl": [1]}]})", "clips[0].tl"},
        {R"({"camera": {"seed": -1}})", "camera.seed"},
        {R"({"barcodes": {"digits": "1"}})", "barcodes"},
        {R"([1, 2])", "object"},
    };
    for (const auto& c : bad) {
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(c.json, v)) << c.json;
        try {
            specFromJson(v);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const SpecError& e) {
            // The error text must contain the path of the offending member, e.g.
            // "sheets[0].grids[0].rowz". Misspelt keys, wrong types, fractions, a negative seed
            // and non-object input are all rejected.
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(SheetGenProgram, WritesPictureAndTruthBeside) {
    const std::string dir = ::testing::TempDir();
    const std::string png = dir + "sheetgen_cli.png";
    const std::string json = dir + "sheetgen_cli.json";
    // Old outputs are removed first, so files left by an earlier run can't make the test pass.
    std::remove(png.c_str());
    std::remove(json.c_str());
    const std::string cmd = std::string(SHEETGEN_EXE) + " --out " + png +
                            " --size 640x480 --rotate 5 --grid 6x4 --codes 11111,22222 --noise 3 --seed 9";
    // The program writes the truth as JSON next to the PNG, with the same stem.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Picture pic = readPng(png);
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 480);
    std::ifstream in(json);
    Json::Value truth;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &truth, nullptr));
    EXPECT_EQ(truth["sheets"][0]["grids"][0]["rows"].asInt(), 6);
    EXPECT_EQ(truth["sheets"][0]["grids"][0]["cols"].asInt(), 4);
    EXPECT_EQ(truth["barcodes"][1]["digits"].asString(), "22222");

    // Bad input: a clear message and a non-zero status, no file.
    const std::string bad = dir + "sheetgen_bad.png";
    for (const std::string args : {" --codes 1234,5", " --size 0x10", " --rotate x", " --frobnicate"})
        EXPECT_NE(std::system((std::string(SHEETGEN_EXE) + " --out " + bad + args + " 2>/dev/null").c_str()), 0)
            << args;
    // None of the four bad argument sets may leave an output file behind. Their stderr is
    // discarded.
    EXPECT_NE(access(bad.c_str(), F_OK), 0);
}

TEST(SheetGenProgram, DrawsASpecFile) {
    PictureSpec spec = standardPicture();
    spec.sheets[0].grids.push_back(makeGrid(450, 160, 4, 3, 30, 30));
    const std::string dir = ::testing::TempDir();
    const std::string specPath = dir + "sheetgen_spec.json", png = dir + "sheetgen_spec.png";
    std::ofstream(specPath) << Json::FastWriter().write(specToJson(spec));
    const std::string cmd = std::string(SHEETGEN_EXE) + " --spec " + specPath + " --out " + png + " --rotate 4";
    // Options on the command line are applied on top of the spec file, so --rotate 4 replaces the
    // spec's rotation.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    spec.camera.rotation = 4;
    // The program's output must equal an in-process render of the same spec with that rotation.
    EXPECT_EQ(readPng(png).pixels, render(spec).pixels);
}

} // namespace
