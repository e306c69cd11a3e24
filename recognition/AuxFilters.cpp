/*
 * Grayscale filters over SVIPTypes::Image. The image filters each return a new heap image that the
 * caller owns; DoGFilter returns null when its kernel sums to zero. Reads near the border go
 * through atOr with a fill value, so neighbourhoods that reach outside see that value. Morphology
 * shares one max/min routine along a row or column and the blurs share one weighted routine.
 * DoGFilter and localOtsuNorm build histograms for otsuMinimizer, and otsuFunction exposes the
 * within-class score of one candidate. Several filters print diagnostics to standard output.
 */
#include "AuxFilters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

// Max (dilate) or min (erode) over offsets along one axis.
Image* rankAlong(const Image* in, const int* offsets, int count, bool horizontal, bool maximum) {
    Image* out = new Image(in->width, in->height);
    // The fill for out-of-range taps leaves the result unchanged, 0 for max and 255 for min, so
    // near an edge only the taps inside the image decide the value.
    const int outside = maximum ? 0 : 255;
    for (int y = 0; y < in->height; ++y) {
        for (int x = 0; x < in->width; ++x) {
            int v = maximum ? 0 : 255;
            for (int i = 0; i < count; ++i) {
                const int s = horizontal ? in->atOr(x + offsets[i], y, outside) : in->atOr(x, y + offsets[i], outside);
                v = maximum ? std::max(v, s) : std::min(v, s);
            }
            out->at(x, y) = static_cast<unsigned char>(v);
        }
    }
    return out;
}

// Seven taps three pixels apart reach nine pixels each way; k12 has five adjacent taps reaching
// two pixels each way.
const int k369[] = {-9, -6, -3, 0, 3, 6, 9};
const int k12[] = {-2, -1, 0, 1, 2};

Image* blurAlong(const Image* in, bool horizontal) {
    // The weights sum to 282, the divisor below, so a flat area of 200 stays 200; within five
    // pixels of the border the zero fill darkens it.
    static const int weights[11] = {11, 20, 25, 32, 35, 36, 35, 32, 25, 20, 11};
    Image* out = new Image(in->width, in->height);
    for (int y = 0; y < in->height; ++y) {
        for (int x = 0; x < in->width; ++x) {
            int sum = 0;
            for (int i = -5; i <= 5; ++i) {
                sum += weights[i + 5] * (horizontal ? in->atOr(x + i, y, 0) : in->atOr(x, y + i, 0));
            }
            out->at(x, y) = static_cast<unsigned char>(sum / 282);
        }
    }
    return out;
}

// One candidate's within-class spread, as the Otsu minimiser scores it.
float otsuScore(const int* histogram, int bins, int i) {
    double w[2] = {0, 0}, s[2] = {0, 0}, q[2] = {0, 0};
    for (int j = 0; j < bins; ++j) {
        // Bins below i form class 0 and the rest form class 1, so candidate i is the first value
        // of the upper class.
        const int c = j < i ? 0 : 1;
        w[c] += histogram[j];
        s[c] += static_cast<double>(j) * histogram[j];
        q[c] += static_cast<double>(j) * j * histogram[j];
    }
    // Adds each class's count times its variance (mean of squares minus squared mean) and divides
    // by the total count; an all-zero histogram gives 0/0, which otsuFunction turns into INT_MIN.
    float total = 0;
    for (int c = 0; c < 2; ++c) {
        const float W = static_cast<float>(w[c]);
        const float M = W != 0 ? static_cast<float>(s[c]) / W : 0.0f;
        const float Q = W != 0 ? static_cast<float>(q[c]) / W : 100000000.0f;
        total += W * (Q - M * M);
    }
    return total / static_cast<float>(w[0] + w[1]);
}

}  // namespace

Image* dilateH369Filter(const Image* in) { return rankAlong(in, k369, 7, true, true); }
Image* dilateV369Filter(const Image* in) { return rankAlong(in, k369, 7, false, true); }
Image* erodeH369Filter(const Image* in) { return rankAlong(in, k369, 7, true, false); }
Image* erodeV369Filter(const Image* in) { return rankAlong(in, k369, 7, false, false); }
Image* dilateH12Filter(const Image* in) { return rankAlong(in, k12, 5, true, true); }
Image* dilateV12Filter(const Image* in) { return rankAlong(in, k12, 5, false, true); }
Image* erodeH12Filter(const Image* in) { return rankAlong(in, k12, 5, true, false); }
Image* erodeV12Filter(const Image* in) { return rankAlong(in, k12, 5, false, false); }
Image* blurHFilter(const Image* in) { return blurAlong(in, true); }
Image* blurVFilter(const Image* in) { return blurAlong(in, false); }

Image* sharpenFilter(const Image* in) {
    Image* out = new Image(in->width, in->height);
    for (int y = 0; y < in->height; ++y) {
        for (int x = 0; x < in->width; ++x) {
            // The centre weight is 8 against 2, 2, 1 and 1 at distance two, divided by 8; a flat
            // area of 100 gives (800-600)/8 = 25, while a pixel brighter than those neighbours
            // stays high.
            const int v = (8 * in->at(x, y) - 2 * in->atOr(x - 2, y, 0) - 2 * in->atOr(x + 2, y, 0) -
                           in->atOr(x, y - 2, 0) - in->atOr(x, y + 2, 0)) /
                          8;
            out->at(x, y) = static_cast<unsigned char>(std::min(255, std::max(0, v)));
        }
    }
    return out;
}

Image* scaleDownMaxFilter(const Image* in, int s) {
    if (s < 1) s = 1;
    // Output sizes are truncated, so rows and columns that do not fill a whole s by s block are
    // dropped; for example, width 10 with s 3 gives 3 columns built from input columns 0 to 8.
    Image* out = new Image(in->width / s, in->height / s);
    for (int oy = 0; oy < out->height; ++oy) {
        for (int ox = 0; ox < out->width; ++ox) {
            int m = 0;
            for (int k = 0; k < s; ++k) {
                for (int j = 0; j < s; ++j) m = std::max(m, static_cast<int>(in->at(ox * s + j, oy * s + k)));
            }
            out->at(ox, oy) = static_cast<unsigned char>(m);
        }
    }
    return out;
}

Image* normImage(const Image* image, const Image* reference) {
    Image* out = new Image(image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // A pixel equal to its reference maps to 128, and anything at twice the reference or
            // more maps to 255; the reference is floored at 1 so that a zero cannot divide by
            // zero.
            const int r = std::max(1, reference->atOr(x, y, 0));
            out->at(x, y) = static_cast<unsigned char>(std::min(255, image->at(x, y) * 128 / r));
        }
    }
    return out;
}

Image* splitter(const Image* in) {
    Image* out = new Image(in->width, in->height);
    for (int y = 0; y < in->height; ++y) {
        for (int x = 0; x < in->width; ++x) {
            const int v = in->at(x, y);
            // Compares the pixel with the pixels three to its left and right: v 100 with both
            // neighbours at 90 gives m 20 and keeps 100, while both at 110 gives m -20 and zeroes
            // the pixel.
            const int m = 2 * v - in->atOr(x - 3, y, 0) - in->atOr(x + 3, y, 0);
            const int weight = m > 10 ? 100 : m >= 6 ? 75 : m >= 1 ? 50 : m >= -4 ? 25 : 0;
            out->at(x, y) = static_cast<unsigned char>(weight * v / 100);
        }
    }
    return out;
}

Image* hdomeFGFilter(const Image* image, const Image* ink, const Image* paper) {
    Image* out = new Image(image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const int a = image->at(x, y);
            // ink and paper are read at half resolution, one value per two by two block;
            // out-of-range blocks read 0, which the contrast test below turns into 0.
            const int e = ink->atOr(x >> 1, y >> 1, 0);
            const int d = paper->atOr(x >> 1, y >> 1, 0);
            int v;
            // With under 20 levels between ink and paper there is too little contrast and the
            // pixel becomes 0. Otherwise the range maps linearly: ink 50, paper 150 and pixel 100
            // give 255 - 50*255/100 = 128.
            if (d - e < 20)
                v = 0;
            else if (a < e)
                v = 255;
            else if (a > d)
                v = 0;
            else
                v = 255 - (a - e) * 255 / (d - e);
            out->at(x, y) = static_cast<unsigned char>(v);
        }
    }
    return out;
}

Image* clipFGFilter(const Image* image, const Image* background) {
    int histogram[256] = {0};
    int dark = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const int v = image->at(x, y);
            // Only pixels more than 19 levels darker than the background are counted.
            if (background->atOr(x, y, 0) - v > 19) {
                ++histogram[v];
                ++dark;
            }
        }
    }
    // p becomes the lowest gray level by which a fifth of those pixels have been reached. With
    // none counted, n is 0 and p stays 0, so the output is a plain copy.
    const int n = dark / 5;
    int p = 0, running = 0;
    for (int i = 0; i < 256; ++i) {
        running += histogram[i];
        if (running >= n) {
            p = i;
            break;
        }
    }
    std::printf("80th percentile: %d\n", p);
    Image* out = new Image(image->width, image->height);
    // Raises every pixel to at least p, flattening everything darker than p.
    for (int i = 0; i < image->size; ++i) out->data[i] = static_cast<unsigned char>(std::max<int>(image->data[i], p));
    return out;
}

long measureSharpness(const Image* image) {
    long histogram[32] = {0};
    int greatest = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const int v = image->at(x, y);
            // The gradient is the sum of absolute differences to the left and upper neighbours,
            // divided by 10 and capped at bin 31; the first row and column compare against 0.
            const int g = std::min(31, (std::abs(v - image->atOr(x - 1, y, 0)) + std::abs(v - image->atOr(x, y - 1, 0))) / 10);
            ++histogram[g];
            greatest = std::max(greatest, g);
        }
    }
    // Walks down from the top bin until 1% of the pixels are covered, so val is the level that
    // only the sharpest percent reach; on a 1000 by 800 image that is 8000 pixels.
    const long needed = static_cast<long>(image->width) * image->height / 100;
    int val = -1;
    long fromTop = 0;
    for (int i = 31; i >= 0; --i) {
        fromTop += histogram[i];
        if (fromTop >= needed) {
            val = i;
            break;
        }
    }
    std::printf("sharpness hist: ");
    // Only bins 0 to 15 are printed.
    for (int i = 0; i < 16; ++i) std::printf("%ld ", histogram[i]);
    std::printf("\nmax: %d\nval: %d\n", greatest, val);
    return 0;
}

Image* DoGFilter(const Image* image, float s1, float s2, float k) {
    int kernel[15];
    int norm = 0;
    for (int i = -7; i <= 7; ++i) {
        const double i2 = static_cast<double>(i) * i;
        // Each tap is a narrow Gaussian minus k times a wide one, each divided by its sigma, then
        // scaled by 100 and truncated to int; taps that are not finite or are huge, as a zero
        // sigma produces, become 0.
        const double v = std::exp(-i2 / (2.0 * s1 * s1)) / s1 - k * std::exp(-i2 / (2.0 * s2 * s2)) / s2;
        kernel[i + 7] = std::isfinite(v) && std::fabs(v * 100) < 1e9 ? static_cast<int>(v * 100) : 0;
        norm += kernel[i + 7];
    }
    std::printf("Kernel: ");
    for (int tap : kernel) std::printf("%d ", tap);
    std::printf("\nIntegral: %d\n", norm);
    // norm is the sum of the integer kernel and divides every filtered value.
    if (norm == 0) {
        std::fprintf(stderr, "Bad DoG filter -- normalization is infinite\n");
        return nullptr;
    }

    const int w = image->width, h = image->height;
    auto clamp16 = [](long v) -> uint16_t { return static_cast<uint16_t>(v <= 0 ? 0 : v > 65535 ? 65535 : v); };
    std::vector<uint16_t> across(static_cast<size_t>(w) * h), both(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = image->at(x, y);
            // In each pass, values of 9 or less are left as they are; only brighter values are
            // filtered.
            if (v <= 9) {
                across[x + static_cast<size_t>(y) * w] = static_cast<uint16_t>(v);
                continue;
            }
            long sum = 0;
            for (int i = -7; i <= 7; ++i) sum += static_cast<long>(kernel[i + 7]) * image->atOr(x + i, y, 0);
            across[x + static_cast<size_t>(y) * w] = clamp16(sum / norm);
        }
    }
    std::vector<int> histogram(1024, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t p = x + static_cast<size_t>(y) * w;
            uint16_t v = across[p];
            if (v > 9) {
                long sum = 0;
                for (int i = -7; i <= 7; ++i) {
                    const int yy = y + i;
                    // Rows outside the image are skipped, which has the same effect as a zero
                    // fill.
                    if (yy >= 0 && yy < h) sum += static_cast<long>(kernel[i + 7]) * across[x + static_cast<size_t>(yy) * w];
                }
                v = clamp16(sum / norm);
            }
            both[p] = v;
            // Bin v-1 counts value v, so zeros and values above 1024 stay out of the histogram.
            if (v >= 1 && v <= 1024) ++histogram[v - 1];
        }
    }
    const int d = otsuMinimizer(histogram.data(), 1024);
    std::printf("otsu threshold for DoG: %d\n", d);
    // Scales so that four times the threshold maps to 255: d 50 gives divisor 200, and a value of
    // 100 becomes 127. A zero threshold uses 10 instead.
    const long divisor = d == 0 ? 10 : 4L * d;
    Image* out = new Image(w, h);
    for (size_t p = 0; p < both.size(); ++p) out->data[p] = static_cast<unsigned char>(std::min<long>(255, both[p] * 255L / divisor));
    return out;
}

Image* localOtsuNorm(const Image* image) {
    const int w = image->width, h = image->height;
    // Cells sit every 100 pixels with two extra per axis, so the bilinear lookup at i+1 and j+1
    // stays inside the table; for example, width 250 gives 4 cell columns at x 0, 100, 200 and
    // 300.
    const int nx = w / 100 + 2, ny = h / 100 + 2;
    std::vector<int> cells(static_cast<size_t>(nx) * ny, 0);
    for (int cy = 0; cy < ny; ++cy) {
        for (int cx = 0; cx < nx; ++cx) {
            int histogram[256] = {0};
            int lo = 256, hi = -1;
            // Each window spans 50 pixels either side of its cell point, clipped to the image. A
            // window wholly past the edge, such as x 300 for width 250, reads nothing, so hi - lo
            // is negative and the cell gets 0.
            for (int y = std::max(0, cy * 100 - 50); y <= std::min(h - 1, cy * 100 + 50); ++y) {
                for (int x = std::max(0, cx * 100 - 50); x <= std::min(w - 1, cx * 100 + 50); ++x) {
                    const int v = image->at(x, y);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    // Zero pixels count toward the range but not toward the histogram.
                    if (v != 0) ++histogram[v];
                }
            }
            const int threshold = hi - lo < 20 ? 0 : otsuMinimizer(histogram, 256);
            std::printf("Otsu Value: %d\n", threshold);
            cells[cx + static_cast<size_t>(cy) * nx] = threshold;
        }
    }
    long sum = 0, positive = 0;
    for (int v : cells) {
        if (v > 0) {
            sum += v;
            ++positive;
        }
    }
    const int average = positive ? static_cast<int>(sum / positive) : 0;
    std::printf("Average otsu value: %d\n", average);
    // Raises low and zero cells to the mean of the positive ones, so flat or outside regions take
    // a typical threshold.
    for (int& v : cells) v = std::max(v, average);

    Image* out = new Image(w, h);
    for (int y = 0; y < h; ++y) {
        const int j = y / 100;
        const float fy = (y % 100) / 100.0f;
        for (int x = 0; x < w; ++x) {
            const int i = x / 100;
            const float fx = (x % 100) / 100.0f;
            auto c = [&](int a, int b) { return static_cast<float>(cells[a + static_cast<size_t>(b) * nx]); };
            const float top = c(i, j) * (1 - fx) + c(i + 1, j) * fx;
            const float bottom = c(i, j + 1) * (1 - fx) + c(i + 1, j + 1) * fx;
            // Interpolates bilinearly between the four surrounding cell values and rounds to the
            // nearest integer.
            const int v = static_cast<int>(top * (1 - fy) + bottom * fy + 0.5f);
            out->at(x, y) = static_cast<unsigned char>(std::min(255, std::max(0, v)));
        }
    }
    return out;
}

int otsuFunction(const int* histogram, int bins, int i) {
    // Both bad input and a score that is not finite or does not fit an int return INT_MIN.
    if (histogram == nullptr || bins <= 0) return INT_MIN;
    const float score = otsuScore(histogram, bins, i);
    if (!std::isfinite(score) || score >= 2147483648.0f || score < -2147483648.0f) return INT_MIN;
    return static_cast<int>(score);
}

}  // namespace SVIPTypes
