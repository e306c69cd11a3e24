// Auxiliary filters: border rules, weights and their diagnostic output.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AuxFilters.h"
#include "SVIPImage.h"

using namespace SVIPTypes;

namespace {

std::unique_ptr<Image> make(int w, int h, std::function<int(int, int)> f) {
    std::unique_ptr<Image> img(new Image(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->at(x, y) = static_cast<unsigned char>(f(x, y));
    return img;
}

}  // namespace

TEST(AuxFilters, RankFiltersAndBorders) {
    // One bright sample at (10, 5) of a 21 x 11 image.
    auto dot = make(21, 11, [](int x, int y) { return x == 10 && y == 5 ? 200 : 0; });
    struct Case {
        const char* name;
        Image* (*filter)(const Image*);
        std::vector<int> litX;  // lit samples on row 5 (horizontal) or column 10 (vertical)
        bool horizontal;
    };
    const Case cases[] = {
        {"dilateH369", dilateH369Filter, {1, 4, 7, 10, 13, 16, 19}, true},
        {"dilateV369", dilateV369Filter, {5}, false},  // 5 +- 3k leaves the 11 rows but for 2 and 8
        {"dilateH12", dilateH12Filter, {8, 9, 10, 11, 12}, true},
        {"dilateV12", dilateV12Filter, {3, 4, 5, 6, 7}, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Image> out(c.filter(dot.get()));
        std::vector<int> lit;
        for (int i = 0; i < (c.horizontal ? 21 : 11); ++i)
            if ((c.horizontal ? out->at(i, 5) : out->at(10, i)) == 200) lit.push_back(i);
        if (std::string(c.name) == "dilateV369") {
            EXPECT_EQ(lit, (std::vector<int>{2, 5, 8})) << c.name;
        } else {
            EXPECT_EQ(lit, c.litX) << c.name;
        }
    }
    // Erosions count outside samples as 255: a white image stays white up
    // to its border, and one dark sample spreads.
    auto white = make(21, 11, [](int, int) { return 255; });
    for (auto filter : {erodeH369Filter, erodeV369Filter, erodeH12Filter, erodeV12Filter}) {
        std::unique_ptr<Image> out(filter(white.get()));
        EXPECT_EQ(out->at(0, 0), 255);
        EXPECT_EQ(out->at(20, 10), 255);
    }
    auto hole = make(21, 11, [](int x, int y) { return x == 10 && y == 5 ? 0 : 255; });
    std::unique_ptr<Image> eroded(erodeH12Filter(hole.get()));
    EXPECT_EQ(eroded->at(8, 5), 0);
    EXPECT_EQ(eroded->at(7, 5), 255);

    std::unique_ptr<Image> maxed(scaleDownMaxFilter(dot.get(), 4));
    EXPECT_EQ(maxed->width, 5);
    EXPECT_EQ(maxed->height, 2);
    EXPECT_EQ(maxed->at(2, 1), 200);
    EXPECT_EQ(maxed->at(1, 1), 0);
}

TEST(AuxFilters, WeightedFilters) {
    auto white = make(30, 30, [](int, int) { return 255; });
    std::unique_ptr<Image> bh(blurHFilter(white.get())), bv(blurVFilter(white.get()));
    EXPECT_EQ(bh->at(15, 15), 255);
    EXPECT_EQ(bh->at(0, 15), (36 + 35 + 32 + 25 + 20 + 11) * 255 / 282);  // divisor stays 282
    EXPECT_EQ(bv->at(15, 29), (36 + 35 + 32 + 25 + 20 + 11) * 255 / 282);

    std::unique_ptr<Image> sharp(sharpenFilter(white.get()));
    EXPECT_EQ(sharp->at(15, 15), (8 * 255 - 6 * 255) / 8);
    EXPECT_EQ(sharp->at(0, 0), (8 * 255 - 3 * 255) / 8);
    auto dip = make(9, 9, [](int x, int) { return x == 4 ? 0 : 200; });
    std::unique_ptr<Image> sharpDip(sharpenFilter(dip.get()));
    EXPECT_EQ(sharpDip->at(4, 4), 0);  // negative clamps to 0

    auto img = make(4, 1, [](int x, int) { return 100 + x; });
    auto ref = make(4, 1, [](int x, int) { return x == 0 ? 0 : 200; });
    std::unique_ptr<Image> normed(normImage(img.get(), ref.get()));
    EXPECT_EQ(normed->at(0, 0), 255);  // reference 0 counts as 1, capped
    EXPECT_EQ(normed->at(1, 0), 101 * 128 / 200);

    // splitter weights a sample by how much it stands out of its row.
    auto row = make(13, 1, [](int x, int) { return x == 6 ? 100 : 90; });
    std::unique_ptr<Image> split(splitter(row.get()));
    EXPECT_EQ(split->at(6, 0), 100);          // m = 20: weight 100
    EXPECT_EQ(split->at(5, 0), 90 * 25 / 100);  // m = 0: weight 25
    EXPECT_EQ(split->at(3, 0), 0);            // m = -10: weight 0
    EXPECT_EQ(split->at(1, 0), 90);           // in(-2) is outside and counts 0: m = 90
}

TEST(AuxFilters, ForegroundFilters) {
    auto image = make(4, 2, [](int x, int) { return x * 60; });  // 0, 60, 120, 180
    auto ink = make(2, 1, [](int, int) { return 40; });
    auto paper = make(2, 1, [](int x, int) { return x == 0 ? 140 : 50; });
    std::unique_ptr<Image> fg(hdomeFGFilter(image.get(), ink.get(), paper.get()));
    EXPECT_EQ(fg->at(0, 0), 255);                     // darker than the ink level
    EXPECT_EQ(fg->at(1, 0), 255 - 20 * 255 / 100);    // between ink and paper
    EXPECT_EQ(fg->at(2, 0), 0);                       // paper - ink = 10 < 20
    EXPECT_EQ(fg->at(0, 1), 255);                     // ink row 0 only: rows 0 and 1 share it

    auto img = make(10, 1, [](int x, int) { return x * 10; });
    auto bg = make(10, 1, [](int, int) { return 100; });
    testing::internal::CaptureStdout();
    std::unique_ptr<Image> clipped(clipFGFilter(img.get(), bg.get()));
    // Darker by 20 or more: 0 .. 80, nine samples; n = 1; p = 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "80th percentile: 0\n");
    EXPECT_EQ(clipped->at(3, 0), 30);
}

TEST(AuxFilters, Diagnostics) {
    auto flat = make(50, 40, [](int, int) { return 7; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(measureSharpness(flat.get()), 0);
    const std::string sharp = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sharp.find("sharpness hist: "), 0u);
    EXPECT_NE(sharp.find("\nmax: 1\nval: 0\n"), std::string::npos) << sharp;  // the border steps from 0

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DoGFilter(flat.get(), 1.0f, 1.0f, 1.0f), nullptr);  // the two Gaussians cancel
    const std::string dogOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad DoG filter -- normalization is infinite\n");
    EXPECT_NE(dogOut.find("Integral: 0\n"), std::string::npos);

    auto spot = make(40, 40, [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 16 ? 200 : 0; });
    testing::internal::CaptureStdout();
    std::unique_ptr<Image> dog(DoGFilter(spot.get(), 1.0f, 3.0f, 0.5f));
    const std::string dogText = testing::internal::GetCapturedStdout();
    ASSERT_NE(dog, nullptr);
    EXPECT_NE(dogText.find("otsu threshold for DoG: "), std::string::npos);
    EXPECT_GT(dog->at(20, 20), dog->at(2, 2));

    testing::internal::CaptureStdout();
    std::unique_ptr<Image> local(localOtsuNorm(flat.get()));
    const std::string localText = testing::internal::GetCapturedStdout();
    // 50 x 40: 2 x 2 cells, all flat: threshold 0 everywhere.
    EXPECT_EQ(localText, "Otsu Value: 0\nOtsu Value: 0\nOtsu Value: 0\nOtsu Value: 0\nAverage otsu value: 0\n");
    EXPECT_EQ(local->at(25, 20), 0);

    int histogram[4] = {5, 0, 0, 5};
    EXPECT_EQ(otsuFunction(histogram, 4, 1), 0);
    // i = 0: class 0 empty (weight 0), class 1 all: 10 x (4.5 - 1.5^2) / 10 = 2.25.
    EXPECT_EQ(otsuFunction(histogram, 4, 0), 2);
    EXPECT_EQ(otsuFunction(histogram, 4, 1), otsuFunction(histogram, 4, 2));
    int empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(otsuFunction(empty, 4, 1), INT_MIN);
}
