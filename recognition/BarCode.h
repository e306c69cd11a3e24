// Interleaved 2 of 5 bar codes: the record of one decoded bar code and the
// decoder of an intensity profile taken along it (ink high, paper low).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <json/value.h>

#include "SVIPGeometry.h"

namespace SVIPTypes {

class BarCode {
public:
    Point l;  // left end
    Point r;  // right end
    std::vector<int> digits;  // reading order, check digit removed

    BarCode();  // both ends unset, no digits

    // The digits of a profile, or an empty list when it holds no valid code.
    static std::vector<int> decodeBarCode(const std::vector<int>& profile);

    // {"l", "r", "barcode"}.
    Json::Value toJSON() const;
};

// Trailing moving average of n samples (fewer at the start), truncated.
// n <= 0 returns a copy.
std::vector<int> getBlur(const std::vector<int>& profile, int n);
// counts[0..149]: how often the profile rises from t or below to above t.
void getCrossingDist(const std::vector<int>& profile, int* counts);
// One 'W' or 'n' per run of the profile cut at level, first run a space;
// the empty string with fewer than 11 runs.
std::string decodeWidths(const std::vector<int>& profile, int level, bool weighted);
// Digits of a width string (start "nnnn", stop "Wnn", mod-10 check digit
// weighted 1, 3, 1, 3 from the left); empty when invalid.
std::vector<int> decodeBarCodeStr(const std::string& widths);
// Two digits from ten characters: the bars (even positions), then the spaces.
std::vector<int> decodePair(const std::string& chunk);
// The digit of a five-element pattern, or -1.
int decodeSym(const std::string& symbol);

// Two-class split of a list of values that minimises the weighted
// within-class variance; threshold is the largest value of the lower class.
// With fewer than two values every field stays 0.
template <typename T>
class OtsuClassifier {
public:
    T threshold = 0;
    T upperMean = 0;
    T upperCount = 0;
    T upperStd = 0;
    T lowerMean = 0;
    T lowerCount = 0;
    T lowerStd = 0;

    explicit OtsuClassifier(const std::vector<T>& values) {
        std::vector<T> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        T upSum = 0, upSq = 0, upN = 0, loSum = 0, loSq = 0, loN = 0;
        for (T v : sorted) {
            upSum += v;
            upSq += v * v;
            upN += 1;
        }
        T best = 100000000;
        for (T v : sorted) {
            upSum -= v;
            upSq -= v * v;
            upN -= 1;
            loSum += v;
            loSq += v * v;
            loN += 1;
            if (upN <= 0) break;
            T upVar = upSq / upN - upSum * upSum / (upN * upN);
            T loVar = loSq / loN - loSum * loSum / (loN * loN);
            T within = (upN * upVar + loN * loVar) / (upN + loN);
            if (within < best) {
                threshold = v;
                upperMean = upSum / upN;
                upperCount = upN;
                upperStd = std::sqrt(std::max<T>(upVar, 0));
                lowerMean = loSum / loN;
                lowerCount = loN;
                lowerStd = std::sqrt(std::max<T>(loVar, 0));
                best = within;
            }
        }
    }
};

}  // namespace SVIPTypes
