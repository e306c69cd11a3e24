/*
 * Reads Interleaved 2 of 5 digits from a one-dimensional intensity profile by trying several
 * smoothings and cut levels until one of them yields a valid code. decodeBarCode blurs the profile
 * with getBlur and uses getCrossingDist to keep only the levels the profile crosses about as often
 * as a symbol has bars. decodeWidths turns each such level into a string of narrow and wide runs.
 * decodeBarCodeStr splits that string into ten-character chunks for decodePair and decodeSym, then
 * verifies the check digit. The first string that passes is returned.
 */
#include "BarCode.h"

#include <cmath>

namespace SVIPTypes {

namespace {

// Cut levels tried are 0 to 149, so any counts array must hold this many entries.
constexpr int kLevels = 150;
// A ten-digit symbol has 29 bars; a little slack either way.
constexpr int kMinCrossings = 27;
constexpr int kMaxCrossings = 32;

}  // namespace

BarCode::BarCode() = default;

std::vector<int> BarCode::decodeBarCode(const std::vector<int>& profile) {
    // Smoothing goes from light to heavy, and the first width that decodes wins.
    static const int widthsToTry[] = {2, 5, 10};
    for (int n : widthsToTry) {
        std::vector<int> b = getBlur(profile, n);
        int counts[kLevels];
        getCrossingDist(b, counts);
        std::string last;
        for (int t = 0; t < kLevels; ++t) {
            if (counts[t] < kMinCrossings || counts[t] > kMaxCrossings) continue;
            std::string s = decodeWidths(b, t, false);
            // Neighbouring levels often cut the same runs, so a string equal to the previous
            // level's string is skipped rather than decoded again.
            if (s != last) {
                std::vector<int> digits = decodeBarCodeStr(s);
                if (!digits.empty()) return digits;
            }
            last = s;
        }
    }
    return {};
}

std::vector<int> getBlur(const std::vector<int>& profile, int n) {
    if (n <= 0) return profile;
    std::vector<int> out(profile.size());
    long sum = 0;
    for (size_t i = 0; i < profile.size(); ++i) {
        sum += profile[i];
        if (i >= static_cast<size_t>(n)) sum -= profile[i - n];
        // count is min(i + 1, n). With n = 2 and profile {4, 6, 8} the sums are 4, 10 and 14,
        // which gives 4, 5 and 7.
        long count = i + 1 < static_cast<size_t>(n) ? static_cast<long>(i) + 1 : n;
        out[i] = static_cast<int>(sum / count);
    }
    return out;
}

void getCrossingDist(const std::vector<int>& profile, int* counts) {
    for (int t = 0; t < kLevels; ++t) counts[t] = 0;
    for (size_t i = 1; i < profile.size(); ++i) {
        int p = profile[i - 1];
        int c = profile[i];
        // Only rising steps count, and a step starting above 149 could only reach levels outside
        // the array.
        if (p > kLevels - 1 || p >= c) continue;
        // Level t counts when p <= t < c, so a step from 10 to 13 adds one to levels 10, 11 and
        // 12.
        for (int t = std::max(p, 0); t < std::min(c, kLevels); ++t) ++counts[t];
    }
}

std::string decodeWidths(const std::vector<int>& profile, int level, bool weighted) {
    std::vector<float> w;
    size_t i = 0;
    while (i < profile.size() && profile[i] > level) ++i;
    while (i < profile.size()) {
        bool above = profile[i] > level;
        float width = 0;
        long sum = 0;
        while (i < profile.size() && (profile[i] > level) == above) {
            width += 1;
            sum += profile[i] - level;
            ++i;
        }
        // In weighted mode a run's measure is the area between the profile and the level instead
        // of its sample count.
        w.push_back(weighted ? std::fabs(static_cast<float>(sum)) : width);
    }
    const int n = static_cast<int>(w.size());
    if (n < 11) return std::string();

    // Divide out a linear trend of the widths along the symbol (perspective
    // makes one end's modules wider); the two runs at each end are quiet
    // zone and start/stop and stay out of the fit.
    const float mi = (n - 1) * 0.5f;
    float mw = 0;
    for (int k = 2; k <= n - 3; ++k) mw += w[k];
    mw /= (n - 4);
    // Indexes 2 to n - 3 are symmetric about mi, so this is an ordinary least-squares line through
    // the interior widths.
    float num = 0, den = 0;
    for (int k = 2; k <= n - 3; ++k) {
        num += (k - mi) * (w[k] - mw);
        den += (k - mi) * (k - mi);
    }
    const float slope = static_cast<float>(static_cast<double>(num) / (static_cast<double>(den) + 0.001));
    const float intercept = mw - mi * slope;
    std::vector<float> norm(n);
    // Each width is divided by the trend's width at its index, so a run exactly as wide as the
    // trend becomes 1.
    for (int k = 0; k < n; ++k) norm[k] = w[k] / (k * slope + intercept);

    // Bars (odd runs) and spaces (even runs) print at different widths, so
    // each gets its own split.
    std::vector<float> bars, spaces;
    // Only interior runs train the thresholds, but the end runs are still classified below.
    for (int k = 2; k <= n - 3; ++k) (k % 2 ? bars : spaces).push_back(norm[k]);
    const float barThreshold = OtsuClassifier<float>(bars).threshold;
    const float spaceThreshold = OtsuClassifier<float>(spaces).threshold;

    std::string out(n, 'n');
    for (int k = 0; k < n; ++k) {
        // threshold is the largest value of the lower class, so anything above it falls in the
        // upper class and is marked wide.
        if (norm[k] > (k % 2 ? barThreshold : spaceThreshold)) out[k] = 'W';
    }
    return out;
}

std::vector<int> decodeBarCodeStr(const std::string& widths) {
    const size_t start = widths.find("nnnn");
    if (start == std::string::npos) return {};
    const size_t stop = widths.rfind("Wnn");
    if (stop == std::string::npos) return {};
    const size_t dataStart = start + 4;
    if (stop < dataStart) return {};
    const size_t length = stop - dataStart;
    // Ten characters hold two digits, so valid data holds an even number of digits, at least two.
    if (length < 10 || length % 10 != 0) return {};

    std::vector<int> digits;
    for (size_t p = dataStart; p < stop; p += 10) {
        std::vector<int> pair = decodePair(widths.substr(p, 10));
        digits.insert(digits.end(), pair.begin(), pair.end());
    }
    // A -1 check digit is also rejected, because expected always lies in 0..9.
    const int check = digits.back();
    digits.pop_back();
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < 0) return {};
        sum += digits[i] * (i % 2 ? 3 : 1);
    }
    // Weights 1, 3, 1, 3 from the leftmost digit.
    const int expected = static_cast<int>(std::ceil(sum / 10.0f) * 10 - sum);
    // For example, digits 2, 4, 1 give 2 + 12 + 1 = 15, which rounds up to 20, so the check digit
    // must be 5.
    if (expected != check) return {};
    return digits;
}

std::vector<int> decodePair(const std::string& chunk) {
    // A short chunk yields two -1 digits, which decodeBarCodeStr then rejects.
    if (chunk.size() < 10) return {-1, -1};
    std::string bars, spaces;
    for (int i = 0; i < 10; i += 2) {
        bars += chunk[i];
        spaces += chunk[i + 1];
    }
    return {decodeSym(bars), decodeSym(spaces)};
}

int decodeSym(const std::string& symbol) {
    static const char* const table[10] = {"nnWWn", "WnnnW", "nWnnW", "WWnnn", "nnWnW",
                                          "WnWnn", "nWWnn", "nnnWW", "WnnWn", "nWnWn"};
    // Only an exact match against the table gives a digit.
    for (int d = 0; d < 10; ++d) {
        if (symbol == table[d]) return d;
    }
    return -1;
}

}  // namespace SVIPTypes
