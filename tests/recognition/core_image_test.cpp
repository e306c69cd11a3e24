#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

using Samples = std::vector<unsigned char>;

std::unique_ptr<Image> image(int w, int h, const Samples& s) { return std::make_unique<Image>(w, h, s.data()); }
std::unique_ptr<Image> uniform(int w, int h, unsigned char v) { return image(w, h, Samples(w * h, v)); }
Samples samples(const Image* img) { return Samples(img->data, img->data + img->size); }
Samples run(Image* (*filter)(const Image*), const Image& in) {
    std::unique_ptr<Image> out(filter(&in));
    EXPECT_EQ(out->width, in.width);
    EXPECT_EQ(out->height, in.height);
    return samples(out.get());
}

}  // namespace

TEST(Image, CopiesItsSourceAndCopyTakesTheOthersSize) {
    Samples src = {1, 2, 3, 4, 5, 6};
    Image a(3, 2, src.data());
    src[0] = 99;
    EXPECT_EQ(a.at(0, 0), 1);
    EXPECT_EQ(a.at(2, 1), 6);
    Image b(1, 1);
    b.copy(a);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.size, 6);
    EXPECT_EQ(samples(&b), samples(&a));
    Image bad(-3, 5);  // never a wrapped size
    EXPECT_EQ(bad.size, 0);
}

TEST(ImageSet, StoreReplacesRemoveDropsLookupOfMissingIsNull) {
    Samples px = {10, 20, 30, 40};
    ImageSet set(2, 2, px.data(), 1);
    EXPECT_EQ(set.width(), 2);
    EXPECT_EQ(samples(set.get("original")), px);
    EXPECT_EQ(set["nothing"], nullptr);
    set.store("b", new Image(1, 1));
    set.store("a", new Image(1, 1));
    set.store("a", new Image(2, 1));  // the first "a" is released (ASan would tell)
    Image* a = set.get("a");
    set.store("a", a);  // storing the same image again keeps it
    EXPECT_EQ(set.get("a")->width, 2);
    EXPECT_EQ(set.getImages(), (std::vector<std::string>{"a", "b", "original"}));
    set.remove("b");
    set.remove("b");
    EXPECT_EQ(set.getImages(), (std::vector<std::string>{"a", "original"}));
}

TEST(ImageSet, ScaleOtherThanOneReducesByCellMinimum) {
    Samples px = {9, 8, 7, 6, 5, 4, 3, 2,  //
                  9, 9, 9, 9, 1, 9, 9, 9,  //
                  0, 0, 0, 0, 0, 0, 0, 0};  // third row lies outside the 4 x 2 cells
    ImageSet set(8, 3, px.data(), 4);
    EXPECT_EQ(set.width(), 2);
    EXPECT_EQ(set.height(), 0);
    ImageSet set2(8, 2, px.data(), 2);
    EXPECT_EQ(samples(set2.get("original")), (Samples{8, 6, 1, 2}));
}

TEST(ImageSet, ProcessSizesAndNames) {
    const struct {
        int w, h, smallW, smallH;
    } cases[] = {
        {800, 600, 400, 300},
        {1280, 960, 320, 240},
        {500, 400, 250, 200},  // s = 1 is raised to 2
        {1600, 1200, 320, 240},
        {3000, 300, 1500, 150},
    };
    for (const auto& c : cases) {
        Samples px(c.w * c.h, 200);
        ImageSet set(c.w, c.h, px.data(), 1);
        set.process();
        EXPECT_EQ(set.getImages(), (std::vector<std::string>{"bg", "hdome", "original", "small"}));
        EXPECT_EQ(set.get("small")->width, c.smallW) << c.w;
        EXPECT_EQ(set.get("small")->height, c.smallH) << c.w;
        EXPECT_EQ(set.get("bg")->width, c.smallW);
        EXPECT_EQ(set.get("hdome")->width, c.w);
        EXPECT_EQ(set.get("hdome")->height, c.h);
        // A uniform page has no ink: hdome all zero.
        EXPECT_EQ(samples(set.get("hdome")), Samples(c.w * c.h, 0)) << c.w;
    }
}

TEST(ImageSet, ProcessSurvivesDegenerateSizes) {
    const int sizes[][2] = {{0, 0}, {1, 1}, {1, 50}, {50, 1}, {2, 2}, {3, 1000}, {1000, 3}};
    for (const auto& s : sizes) {
        Samples px(s[0] * s[1] + 1, 128);
        ImageSet set(s[0], s[1], px.data(), 1);
        set.process();
        ASSERT_NE(set.get("hdome"), nullptr);
        EXPECT_EQ(set.get("hdome")->size, s[0] * s[1]);
        ImageSet quick(s[0], s[1], px.data(), 4);
        quick.process();
    }
    ImageSet none(0, 0, nullptr, 1);
    none.process();
    EXPECT_EQ(none.get("hdome")->size, 0);
}

TEST(Filters, ScaleDownMeansTheTopLeftTwoByTwoAndCountsOutsideAsZero) {
    auto in = image(4, 2, {10, 20, 99, 99,  //
                           30, 41, 99, 99});
    std::unique_ptr<Image> out(scaleDownFilter(in.get(), 2));
    EXPECT_EQ(out->width, 2);
    EXPECT_EQ(out->height, 1);
    EXPECT_EQ(samples(out.get()), (Samples{25, 99}));  // (10+20+30+41)>>2 = 25

    auto row = image(2, 1, {100, 200});
    std::unique_ptr<Image> same(scaleDownFilter(row.get(), 1));
    EXPECT_EQ(samples(same.get()), (Samples{75, 50}));
    auto square = image(2, 2, {100, 200, 40, 60});
    std::unique_ptr<Image> same2(scaleDownFilter(square.get(), 1));
    EXPECT_EQ(samples(same2.get()), (Samples{100, 65, 25, 15}));

    // With larger cells only the 2 x 2 at each cell's top left counts: the
    // 0s elsewhere in the 3 x 3 cells must not pull the mean down.
    auto cells = image(7, 3, {8, 12, 0, 40, 44, 0, 99,  //
                              4, 16, 0, 48, 52, 0, 99,  //
                              0, 0, 0, 0, 0, 0, 99});
    std::unique_ptr<Image> third(scaleDownFilter(cells.get(), 3));
    EXPECT_EQ(third->width, 2);
    EXPECT_EQ(third->height, 1);
    EXPECT_EQ(samples(third.get()), (Samples{10, 46}));
}

TEST(Filters, FiveTapBorderRules) {
    // Along a row of six: outside counts 0 in a maximum, 255 in a minimum.
    auto row = image(6, 1, {10, 60, 30, 40, 50, 20});
    EXPECT_EQ(run(dilateH24Filter, *row), (Samples{50, 60, 50, 60, 50, 60}));
    EXPECT_EQ(run(erodeH24Filter, *row), (Samples{10, 20, 10, 20, 10, 20}));
    EXPECT_EQ(run(dilateV24Filter, *row), (Samples{10, 60, 30, 40, 50, 20}));
    EXPECT_EQ(run(erodeV24Filter, *row), (Samples{10, 60, 30, 40, 50, 20}));
    auto column = image(1, 6, {10, 60, 30, 40, 50, 20});
    EXPECT_EQ(run(dilateV24Filter, *column), (Samples{50, 60, 50, 60, 50, 60}));
    EXPECT_EQ(run(erodeV24Filter, *column), (Samples{10, 20, 10, 20, 10, 20}));

    auto cross = image(3, 3, {1, 2, 3,  //
                              4, 5, 6,  //
                              7, 8, 9});
    EXPECT_EQ(run(dilateSmallFilter, *cross), (Samples{4, 5, 6, 7, 8, 9, 8, 9, 9}));
    EXPECT_EQ(run(erodeSmallFilter, *cross), (Samples{1, 1, 2, 1, 2, 3, 4, 5, 6}));
}

TEST(Filters, BlurDividesByFiveAlsoAtTheBorder) {
    EXPECT_EQ(run(blurFilter, *uniform(3, 3, 255)), (Samples{153, 204, 153, 204, 255, 204, 153, 204, 153}));
    EXPECT_EQ(run(blurFilter, *uniform(1, 1, 255)), (Samples{51}));
}

TEST(Filters, BlurAndReductionAgreeWithPlainArithmetic) {
    // Odd sizes and samples spread over the whole range, so every sum of
    // five and every border case of the fast paths comes up.
    const int w = 37, h = 23;
    Samples px(w * h);
    unsigned state = 12345;
    for (auto& v : px) {
        state = state * 1103515245u + 12345u;
        v = static_cast<unsigned char>(state >> 23);
    }
    px[5] = px[6] = px[5 + w] = px[6 + w] = px[4 + w] = 255;  // the largest sum, 1275
    auto in = image(w, h, px);
    auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[x + y * w]; };

    Samples blur(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            blur[x + y * w] = static_cast<unsigned char>(
                (at(x, y) + at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 5);
    EXPECT_EQ(run(blurFilter, *in), blur);

    for (int s : {1, 2, 3}) {
        Samples want;
        for (int y = 0; y < h / s; ++y)
            for (int x = 0; x < w / s; ++x)
                want.push_back(static_cast<unsigned char>(
                    (at(s * x, s * y) + at(s * x, s * y + 1) + at(s * x + 1, s * y) + at(s * x + 1, s * y + 1)) >> 2));
        std::unique_ptr<Image> out(scaleDownFilter(in.get(), s));
        EXPECT_EQ(samples(out.get()), want) << s;
    }
}

TEST(Filters, ScaleDownMinIgnoresSamplesOutsideTheCells) {
    auto in = image(5, 3, {9, 8, 7, 6, 0,  //
                           5, 9, 9, 4, 0,  //
                           0, 0, 0, 0, 0});
    std::unique_ptr<Image> out(scaleDownMinFilter(in.get(), 2));
    EXPECT_EQ(out->width, 2);
    EXPECT_EQ(out->height, 1);
    EXPECT_EQ(samples(out.get()), (Samples{5, 4}));

    // The quick search's reduction by 4: the darkest of all sixteen.
    Samples px(8 * 4, 200);
    px[3 + 3 * 8] = 17;  // bottom-right corner of the first cell
    px[4] = 90;          // top-left corner of the second
    std::unique_ptr<Image> quarter(scaleDownMinFilter(image(8, 4, px).get(), 4));
    EXPECT_EQ(samples(quarter.get()), (Samples{17, 90}));
}

TEST(Hdome, DarknessRelativeToPaperWithItsCutOffs) {
    // Background 2 x 1 under a 5 x 2 image: a = 2, column 4 has no paper.
    auto bg = image(2, 1, {255, 19});
    auto in = image(5, 2, {250, 255, 0, 0, 0,  //
                           252, 255, 0, 0, 0});
    std::unique_ptr<Image> out(hdomeFilter(in.get(), bg.get()));
    // (255 - 250) * 255 / 255 = 5; m = 5 is too small to stretch; paper
    // below 20 gives 0 however dark; beyond the background 0.
    EXPECT_EQ(samples(out.get()), (Samples{5, 0, 0, 0, 0, 3, 0, 0, 0, 0}));

    auto paper = image(1, 1, {100});
    auto brighter = image(2, 2, {150, 150, 150, 150});
    std::unique_ptr<Image> none(hdomeFilter(brighter.get(), paper.get()));
    EXPECT_EQ(samples(none.get()), (Samples{0, 0, 0, 0}));
}

TEST(Hdome, StretchesToFullRangeAndBlursWhenOtsuIsHigh) {
    // Paper 200, one sample 180: 20 * 255 / 200 = 25 > 10, stretched to 255;
    // Otsu then splits at 1, so no blur.
    auto bg = image(2, 2, {200, 200, 200, 200});
    Samples px(16, 200);
    px[5] = 180;
    auto in = image(4, 4, px);
    std::unique_ptr<Image> out(hdomeFilter(in.get(), bg.get()));
    Samples want(16, 0);
    want[5] = 255;
    EXPECT_EQ(samples(out.get()), want);

    // Half 255, half 150 after stretching: Otsu splits at 151 >= 76, so the
    // result is the blur of the stretched image.
    auto white = image(2, 2, {255, 255, 255, 255});
    Samples half(16, 0);
    for (int i = 8; i < 16; ++i) half[i] = 105;
    auto in2 = image(4, 4, half);
    std::unique_ptr<Image> blurred(hdomeFilter(in2.get(), white.get()));
    Samples raw(16, 255);
    for (int i = 8; i < 16; ++i) raw[i] = 150;
    auto rawImage = image(4, 4, raw);
    EXPECT_EQ(samples(blurred.get()), run(blurFilter, *rawImage));
}

TEST(Otsu, MinimizerCases) {
    int oneBin[256] = {0};
    oneBin[77] = 1000;
    EXPECT_EQ(otsuMinimizer(oneBin, 256), 0);  // class 0 empty, class 1 without spread

    int twoBins[256] = {0};
    twoBins[10] = 5;
    twoBins[200] = 5;
    EXPECT_EQ(otsuMinimizer(twoBins, 256), 11);

    int empty[256] = {0};
    EXPECT_EQ(otsuMinimizer(empty, 256), 0);
    EXPECT_EQ(otsuMinimizer(empty, 0), 0);

    // Over wide bins every score stays at or above the starting minimum of
    // 1000000 (the best split leaves a spread of 1500000), so the result
    // stays 0.
    std::vector<int> wide(6001, 0);
    wide[0] = wide[3000] = wide[6000] = 1;
    EXPECT_EQ(otsuMinimizer(wide.data(), 6001), 0);

    auto img = image(4, 1, {10, 10, 200, 200});
    EXPECT_EQ(otsuThreshold(img.get()), 11);
}

namespace {

// The hdome steps in plain integer arithmetic, for comparison.
Samples referenceHdome(const Image& in, const Image& bg) {
    const int a = in.width / bg.width;
    Samples out(in.size);
    int m = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const int bx = x / a, by = y / a;
            const int b = (bx < bg.width && by < bg.height) ? bg.at(bx, by) : 0;
            const int p = in.at(x, y);
            const int v = (b < 20 || b < p) ? 0 : (b - p) * 255 / b;
            out[x + y * in.width] = static_cast<unsigned char>(v);
            m = std::max(m, v);
        }
    if (m > 10)
        for (auto& v : out) v = static_cast<unsigned char>(v * 255 / m);
    auto stretched = image(in.width, in.height, out);
    if (otsuThreshold(stretched.get()) >= 76) return run(blurFilter, *stretched);
    return out;
}

}  // namespace

TEST(Hdome, AgreesWithIntegerArithmeticForEveryPaperAndSample) {
    // Every (paper, sample) pair once: paper = row, sample = column.
    Samples paper(256 * 256), px(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            paper[x + y * 256] = static_cast<unsigned char>(y);
            px[x + y * 256] = static_cast<unsigned char>(x);
        }
    auto bg = image(256, 256, paper);
    auto in = image(256, 256, px);
    std::unique_ptr<Image> out(hdomeFilter(in.get(), bg.get()));
    EXPECT_EQ(samples(out.get()), referenceHdome(*in, *bg));

    // A background three times smaller that covers neither the last column
    // nor the last row: those samples have no paper and give 0.
    Samples small = {200, 120, 40, 255, 19, 90};
    auto bg3 = image(3, 2, small);
    Samples page(10 * 7);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 37 % 256);
    auto in3 = image(10, 7, page);
    std::unique_ptr<Image> out3(hdomeFilter(in3.get(), bg3.get()));
    EXPECT_EQ(samples(out3.get()), referenceHdome(*in3, *bg3));

    // Every stretch divisor m from 11 to 255 over every value up to it.
    auto white = uniform(1, 1, 255);
    for (int m = 11; m < 256; ++m) {
        Samples ramp(m + 1);
        for (int v = 0; v <= m; ++v) ramp[v] = static_cast<unsigned char>(255 - v);
        auto row = image(m + 1, 1, ramp);
        std::unique_ptr<Image> stretched(hdomeFilter(row.get(), white.get()));
        ASSERT_EQ(samples(stretched.get()), referenceHdome(*row, *white)) << m;
    }
}
