// Bar-code decoding: the width-string rules, the symbol table, the check
// digit and whole profiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BarCode.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

const char* const kPatterns[10] = {"nnWWn", "WnnnW", "nWnnW", "WWnnn", "nnWnW",
                                   "WnWnn", "nWWnn", "nnnWW", "WnnWn", "nWnWn"};

// Quiet zone, start, interleaved pairs of `digits` + `check`, stop, quiet
// zone: one character per run, the first a space.
std::string widthString(const std::string& digits, int check) {
    std::string all = digits + static_cast<char>('0' + check);
    std::string s = "Wnnnn";
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        for (int k = 0; k < 5; ++k) {
            s += kPatterns[all[i] - '0'][k];
            s += kPatterns[all[i + 1] - '0'][k];
        }
    }
    return s + "WnnW";
}

std::vector<int> digitList(const std::string& s) {
    std::vector<int> d;
    for (char c : s) d.push_back(c - '0');
    return d;
}

// A profile of runs (first a space): ink high, paper low; element widths
// grow by `trend` per run to mimic perspective.
std::vector<int> profileOf(const std::string& widths, double narrow, double ratio, double trend = 0) {
    std::vector<int> profile;
    double pos = 0;
    size_t emitted = 0;
    for (size_t k = 0; k < widths.size(); ++k) {
        double w = (widths[k] == 'W' ? ratio : 1.0) * narrow * (1 + trend * k);
        if (k == 0 || k + 1 == widths.size()) w = 10 * narrow;  // quiet zones
        pos += w;
        while (emitted < static_cast<size_t>(pos)) {
            profile.push_back(k % 2 ? 200 : 20);
            ++emitted;
        }
    }
    return profile;
}

}  // namespace

TEST(BarCodeTable, SymbolsAndPairs) {
    for (int d = 0; d < 10; ++d) EXPECT_EQ(decodeSym(kPatterns[d]), d) << kPatterns[d];
    for (const char* bad : {"nnnnn", "WWWWW", "nnWW", "nnWWnn", "xxWWn"}) EXPECT_EQ(decodeSym(bad), -1) << bad;
    EXPECT_EQ(decodePair("nnWWnWnnWn"), (std::vector<int>{2, 6}));
}

TEST(BarCodeTable, WidthStringRules) {
    struct Case {
        const char* what;
        std::string widths;
        std::vector<int> digits;
    };
    const Case cases[] = {
        {"check digit 5 for 123456789", widthString("123456789", 5), digitList("123456789")},
        {"wrong check digit", widthString("123456789", 4), {}},
        {"ninth digit weighs 1", widthString("000000001", 9), digitList("000000001")},
        {"weights counted from the right would give 7", widthString("000000001", 7), {}},
        {"one data digit, sum 1, check 9", widthString("1", 9), {1}},
        {"one data digit, wrong check", widthString("1", 7), {}},
        {"no start pattern", "WWnWnWnWnWnWnWnWnWnWnWnnW", {}},
        {"25 data characters", "Wnnnn" + std::string(25, 'n') + "WnnW", {}},
        {"stop only at the front", "WnnnnW", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeBarCodeStr(c.widths), c.digits) << c.what;
    // A symbol outside the table among the data empties the result.
    std::string bad = widthString("123456789", 5);
    bad[5] = bad[7] = bad[9] = 'W';
    EXPECT_TRUE(decodeBarCodeStr(bad).empty());
}

TEST(BarCodeProfile, BlurAndCrossings) {
    EXPECT_EQ(getBlur({10, 20, 30, 40}, 2), (std::vector<int>{10, 15, 25, 35}));
    EXPECT_EQ(getBlur({10, 20, 30, 40}, 0), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(getBlur({9, 10}, 3), (std::vector<int>{9, 9}));  // truncated mean of what there is

    int counts[150];
    getCrossingDist({0, 10, 0, 5}, counts);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[4], 2);
    EXPECT_EQ(counts[5], 1);
    EXPECT_EQ(counts[9], 1);
    EXPECT_EQ(counts[10], 0);
    getCrossingDist({100, 255, 150, 200}, counts);  // rises from above 149 do not count
    EXPECT_EQ(counts[99], 0);
    EXPECT_EQ(counts[100], 1);
    EXPECT_EQ(counts[149], 1);
}

TEST(BarCodeProfile, OtsuClassifier) {
    OtsuClassifier<float> split({3, 1, 1, 3, 1});
    EXPECT_EQ(split.threshold, 1);
    EXPECT_FLOAT_EQ(split.lowerMean, 1);
    EXPECT_FLOAT_EQ(split.lowerCount, 3);
    EXPECT_FLOAT_EQ(split.upperMean, 3);
    EXPECT_FLOAT_EQ(split.upperCount, 2);
    for (const std::vector<float>& few : {std::vector<float>{}, std::vector<float>{5}}) {
        OtsuClassifier<float> c(few);
        EXPECT_EQ(c.threshold, 0);
        EXPECT_EQ(c.upperCount, 0);
        EXPECT_EQ(c.lowerCount, 0);
    }
}

TEST(BarCodeProfile, WidthsAtOneLevel) {
    const std::string widths = widthString("123456789", 5);
    // Sub-pixel module widths give the run-to-run jitter of a real picture.
    EXPECT_EQ(decodeWidths(profileOf(widths, 2.6, 3), 100, false), widths);
    // Too few runs.
    EXPECT_EQ(decodeWidths({0, 200, 0, 200, 0, 200, 0, 200, 0, 200}, 100, false), "");
    // Leading ink is skipped: the first run is always a space.
    std::vector<int> lead = profileOf(widths, 2.6, 3);
    lead.insert(lead.begin(), 5, 200);
    EXPECT_EQ(decodeWidths(lead, 100, false), widths);
}

TEST(BarCodeProfile, DecodesWholeProfiles) {
    struct Case {
        std::string digits;
        double narrow, ratio, trend;
    };
    const Case cases[] = {
        {"123456789", 2.6, 3, 0},     {"987654321", 2.4, 3, 0},  {"000000000", 3.3, 2.5, 0},
        {"555555555", 3.7, 3, 0.004}, {"102030405", 2.9, 3, -0.004},
    };
    for (const Case& c : cases) {
        const std::string widths = "W" + sheetgen::itfWidths(c.digits) + "W";
        std::vector<int> profile = profileOf(widths, c.narrow, c.ratio, c.trend);
        // Soften the edges the way the camera does.
        std::vector<int> soft = getBlur(profile, 2);
        std::vector<int> expected = digitList(c.digits);
        EXPECT_EQ(BarCode::decodeBarCode(soft), expected) << c.digits;
    }
    // Nothing that crosses 27 to 32 times decodes.
    EXPECT_TRUE(BarCode::decodeBarCode({}).empty());
    EXPECT_TRUE(BarCode::decodeBarCode(std::vector<int>(500, 128)).empty());
    std::vector<int> comb;
    for (int i = 0; i < 40; ++i) comb.insert(comb.end(), {20, 20, 200, 200});
    EXPECT_TRUE(BarCode::decodeBarCode(comb).empty());
}
