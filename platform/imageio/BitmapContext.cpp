#include <imageio/BitmapContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace imageio {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// For each destination index of one axis, the first source tap and its
// fixed-point weights (summing to kWeightOne).
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;  // into weights
    std::vector<int32_t> weights;
};

// Tent filter over a source axis of srcSize samples stretched to dstSize;
// only destination indices [from, to) are computed. When shrinking, the tent
// widens to the scale factor so every source sample contributes.
AxisWeights tentWeights(int srcSize, int64_t dstSize, int from, int to) {
    AxisWeights w;
    const double scale = double(srcSize) / double(dstSize);
    const double support = std::max(1.0, scale);
    std::vector<double> taps;
    for (int i = from; i < to; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = std::max(0, int(std::floor(centre - support)));
        int hi = std::min(srcSize, int(std::ceil(centre + support)));
        taps.clear();
        double sum = 0;
        for (int s = lo; s < hi; ++s) {
            double t = 1.0 - std::fabs(s + 0.5 - centre) / support;
            t = std::max(0.0, t);
            taps.push_back(t);
            sum += t;
        }
        // Trim zero-weight ends so the inner loops stay short.
        size_t b = 0, e = taps.size();
        while (b < e && taps[b] == 0) ++b;
        while (e > b && taps[e - 1] == 0) --e;
        if (b == e || sum <= 0) {  // cannot happen with support >= 1; stay safe
            int s = std::clamp(int(centre), 0, srcSize - 1);
            w.first.push_back(s);
            w.count.push_back(1);
            w.offset.push_back(int(w.weights.size()));
            w.weights.push_back(kWeightOne);
            continue;
        }
        w.first.push_back(lo + int(b));
        w.count.push_back(int(e - b));
        w.offset.push_back(int(w.weights.size()));
        int32_t total = 0;
        const size_t start = w.weights.size();
        size_t biggest = start;
        for (size_t k = b; k < e; ++k) {
            int32_t q = int32_t(std::lround(taps[k] / sum * kWeightOne));
            w.weights.push_back(q);
            total += q;
            if (q > w.weights[biggest]) biggest = w.weights.size() - 1;
        }
        w.weights[biggest] += kWeightOne - total;  // rounding rest on the heaviest tap
    }
    return w;
}

inline uint8_t clampToByte(int32_t acc) {
    acc = (acc + (kWeightOne >> 1)) >> kWeightBits;
    return uint8_t(std::clamp(acc, 0, 255));
}

// Source pixel (x, row) as R, G, B.
inline void fetch(const ImageView& img, const uint8_t* row, int x, int32_t rgb[3]) {
    if (img.format == PixelFormat::Grey8) {
        rgb[0] = rgb[1] = rgb[2] = row[x];
    } else {
        const uint8_t* p = row + size_t(x) * 4;
        rgb[0] = p[0];
        rgb[1] = p[1];
        rgb[2] = p[2];
    }
}

struct Span {
    int from;
    int to;
};

// Destination indices of an axis that lie inside both the rect and the bitmap.
Span clipAxis(int rectStart, int rectLength, int bitmapLength) {
    int64_t from = std::max<int64_t>(0, rectStart);
    int64_t to = std::min<int64_t>(bitmapLength, int64_t(rectStart) + rectLength);
    if (to < from) to = from;
    return {int(from), int(to)};
}

void drawNearest(BitmapContext& ctx, const Rect& rect, const ImageView& img, Span xs, Span ys) {
    std::vector<int> srcX(size_t(xs.to - xs.from));
    for (int x = xs.from; x < xs.to; ++x) {
        int64_t s = ((int64_t(x) - rect.x) * 2 + 1) * img.width / (int64_t(rect.width) * 2);
        srcX[size_t(x - xs.from)] = int(std::min<int64_t>(s, img.width - 1));
    }
    for (int y = ys.from; y < ys.to; ++y) {
        int64_t sy = ((int64_t(y) - rect.y) * 2 + 1) * img.height / (int64_t(rect.height) * 2);
        sy = std::min<int64_t>(sy, img.height - 1);
        const uint8_t* srcRow = img.pixels + size_t(sy) * img.bytesPerRow;
        uint8_t* out = ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4;
        for (int sx : srcX) {
            int32_t rgb[3];
            fetch(img, srcRow, sx, rgb);
            out[0] = uint8_t(rgb[0]);
            out[1] = uint8_t(rgb[1]);
            out[2] = uint8_t(rgb[2]);
            out[3] = 0xFF;
            out += 4;
        }
    }
}

void drawResampled(BitmapContext& ctx, const Rect& rect, const ImageView& img, Span xs, Span ys) {
    const AxisWeights wx = tentWeights(img.width, rect.width, xs.from - rect.x, xs.to - rect.x);
    const AxisWeights wy = tentWeights(img.height, rect.height, ys.from - rect.y, ys.to - rect.y);
    const int cols = xs.to - xs.from;
    const int rowFirst = wy.first.front();
    const int rowLast = wy.first.back() + wy.count.back();

    // Horizontal pass over the source rows the vertical taps need.
    std::vector<uint8_t> tmp(size_t(rowLast - rowFirst) * size_t(cols) * 3);
    for (int sy = rowFirst; sy < rowLast; ++sy) {
        const uint8_t* srcRow = img.pixels + size_t(sy) * img.bytesPerRow;
        uint8_t* out = tmp.data() + size_t(sy - rowFirst) * size_t(cols) * 3;
        for (int c = 0; c < cols; ++c) {
            const int32_t* w = wx.weights.data() + wx.offset[size_t(c)];
            const int first = wx.first[size_t(c)];
            const int n = wx.count[size_t(c)];
            int32_t acc[3] = {0, 0, 0};
            if (img.format == PixelFormat::RGBX) {
                const uint8_t* p = srcRow + size_t(first) * 4;
                for (int k = 0; k < n; ++k, p += 4) {
                    acc[0] += w[k] * p[0];
                    acc[1] += w[k] * p[1];
                    acc[2] += w[k] * p[2];
                }
            } else {
                const uint8_t* p = srcRow + first;
                for (int k = 0; k < n; ++k) acc[0] += w[k] * p[k];
                acc[1] = acc[2] = acc[0];
            }
            out[0] = clampToByte(acc[0]);
            out[1] = clampToByte(acc[1]);
            out[2] = clampToByte(acc[2]);
            out += 3;
        }
    }

    // Vertical pass into the bitmap.
    const size_t tmpRow = size_t(cols) * 3;
    std::vector<int32_t> acc(tmpRow);
    for (int y = ys.from; y < ys.to; ++y) {
        const size_t i = size_t(y - ys.from);
        const int32_t* w = wy.weights.data() + wy.offset[i];
        const int first = wy.first[i];
        std::fill(acc.begin(), acc.end(), 0);
        for (int k = 0; k < wy.count[i]; ++k) {
            // restrict: without it the byte pointer may alias acc and the
            // loop is not vectorised.
            const uint8_t* __restrict src = tmp.data() + size_t(first + k - rowFirst) * tmpRow;
            int32_t* __restrict sum = acc.data();
            const int32_t wk = w[k];
            for (size_t j = 0; j < tmpRow; ++j) sum[j] += wk * src[j];
        }
        uint8_t* out = ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4;
        for (int c = 0; c < cols; ++c, out += 4) {
            out[0] = clampToByte(acc[size_t(c) * 3]);
            out[1] = clampToByte(acc[size_t(c) * 3 + 1]);
            out[2] = clampToByte(acc[size_t(c) * 3 + 2]);
            out[3] = 0xFF;
        }
    }
}

}  // namespace

std::unique_ptr<BitmapContext> BitmapContext::create(uint8_t* data, int width, int height,
                                                     size_t bytesPerRow) {
    if (!data || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4) return nullptr;
    return std::unique_ptr<BitmapContext>(new BitmapContext(data, width, height, bytesPerRow));
}

ImageView BitmapContext::view() const {
    return ImageView{data_, width_, height_, bytesPerRow_, PixelFormat::RGBX};
}

void BitmapContext::clear() {
    for (int y = 0; y < height_; ++y) std::memset(data_ + size_t(y) * bytesPerRow_, 0, size_t(width_) * 4);
}

void BitmapContext::drawImage(const Rect& rect, const ImageView& image) {
    if (image.empty() || rect.width <= 0 || rect.height <= 0) return;
    const Span xs = clipAxis(rect.x, rect.width, width_);
    const Span ys = clipAxis(rect.y, rect.height, height_);
    if (xs.from == xs.to || ys.from == ys.to) return;
    const bool sameSize = rect.width == image.width && rect.height == image.height;
    if (interpolation_ == Interpolation::None || sameSize)
        drawNearest(*this, rect, image, xs, ys);  // at 1:1 nearest is an exact copy
    else
        drawResampled(*this, rect, image, xs, ys);
}

}  // namespace imageio
