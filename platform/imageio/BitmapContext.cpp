#include <imageio/BitmapContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace imageio {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// For each destination index of one axis, the first source tap and a fixed
// number of fixed-point weights (non-negative, summing to kWeightOne, padded
// with zeros), so the inner loops have one shape and the result of a
// weighted sum of bytes always fits in a byte.
struct AxisWeights {
    int taps = 0;
    std::vector<int> first;
    std::vector<int32_t> weights;  // taps per destination index
};

// Tent filter over a source axis of srcSize samples stretched to dstSize;
// only destination indices [from, to) are computed. When shrinking, the tent
// widens to the scale factor so every source sample contributes.
AxisWeights tentWeights(int srcSize, int64_t dstSize, int from, int to) {
    const double scale = double(srcSize) / double(dstSize);
    const double support = std::max(1.0, scale);
    struct Taps {
        int first;
        std::vector<double> w;
    };
    std::vector<Taps> all;
    all.reserve(size_t(to - from));
    size_t widest = 1;
    for (int i = from; i < to; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(srcSize, int(std::ceil(centre + support)));
        Taps t{lo, {}};
        for (int s = lo; s < hi; ++s) t.w.push_back(std::max(0.0, 1.0 - std::fabs(s + 0.5 - centre) / support));
        // Trim zero-weight ends so the inner loops stay short.
        while (!t.w.empty() && t.w.back() == 0) t.w.pop_back();
        while (!t.w.empty() && t.w.front() == 0) {
            t.w.erase(t.w.begin());
            ++t.first;
        }
        if (t.w.empty()) t = Taps{std::clamp(int(centre), 0, srcSize - 1), {1.0}};
        widest = std::max(widest, t.w.size());
        all.push_back(std::move(t));
    }

    AxisWeights out;
    out.taps = int(std::min<size_t>(widest, size_t(srcSize)));
    out.first.reserve(all.size());
    out.weights.assign(all.size() * size_t(out.taps), 0);
    for (size_t i = 0; i < all.size(); ++i) {
        const Taps& t = all[i];
        // Shift the window left where it would run past the end.
        const int first = std::min(t.first, srcSize - out.taps);
        int32_t* w = &out.weights[i * size_t(out.taps)] + (t.first - first);
        double sum = 0;
        for (double v : t.w) sum += v;
        int32_t total = 0;
        size_t heaviest = 0;
        for (size_t k = 0; k < t.w.size(); ++k) {
            w[k] = int32_t(std::lround(t.w[k] / sum * kWeightOne));
            total += w[k];
            if (w[k] > w[heaviest]) heaviest = k;
        }
        w[heaviest] += kWeightOne - total;  // rounding rest on the heaviest tap
        out.first.push_back(first);
    }
    return out;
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

constexpr int32_t kHalf = kWeightOne >> 1;

// One source row through the horizontal taps into an RGBX row. Bpp is the
// source's bytes a pixel (1 grey, 4 RGBX); Taps is wx.taps when known at
// compile time, else 0.
template <int Bpp, int Taps>
void horizontalRow(const uint8_t* srcRow, uint8_t* out, const AxisWeights& wx, int cols) {
    const int taps = Taps > 0 ? Taps : wx.taps;
    const int32_t* w = wx.weights.data();
    for (int c = 0; c < cols; ++c, w += taps, out += 4) {
        const uint8_t* p = srcRow + size_t(wx.first[size_t(c)]) * Bpp;
        int32_t r = kHalf, g = kHalf, b = kHalf;
        for (int k = 0; k < taps; ++k, p += Bpp) {
            r += w[k] * p[0];
            if (Bpp == 4) {
                g += w[k] * p[1];
                b += w[k] * p[2];
            }
        }
        if (Bpp == 1) g = b = r;
        out[0] = uint8_t(r >> kWeightBits);
        out[1] = uint8_t(g >> kWeightBits);
        out[2] = uint8_t(b >> kWeightBits);
        out[3] = 0xFF;
    }
}

void drawResampled(BitmapContext& ctx, const Rect& rect, const ImageView& img, Span xs, Span ys) {
    const AxisWeights wx = tentWeights(img.width, rect.width, xs.from - rect.x, xs.to - rect.x);
    const AxisWeights wy = tentWeights(img.height, rect.height, ys.from - rect.y, ys.to - rect.y);
    const int cols = xs.to - xs.from;
    const int rowFirst = wy.first.front();
    const int rowLast = wy.first.back() + wy.taps;

    // Horizontal pass over the source rows the vertical taps need, into
    // RGBX rows whose fourth byte is 0xFF, so the vertical pass can treat a
    // row as plain bytes and its result is already a finished bitmap row.
    const size_t tmpRow = size_t(cols) * 4;
    std::vector<uint8_t> tmp(size_t(rowLast - rowFirst) * tmpRow);
    for (int sy = rowFirst; sy < rowLast; ++sy) {
        const uint8_t* srcRow = img.pixels + size_t(sy) * img.bytesPerRow;
        uint8_t* out = tmp.data() + size_t(sy - rowFirst) * tmpRow;
        if (img.format == PixelFormat::Grey8) {
            horizontalRow<1, 0>(srcRow, out, wx, cols);
            continue;
        }
        // Fixed tap counts let the compiler unroll the common scale factors.
        switch (wx.taps) {
        case 2: horizontalRow<4, 2>(srcRow, out, wx, cols); break;
        case 3: horizontalRow<4, 3>(srcRow, out, wx, cols); break;
        case 4: horizontalRow<4, 4>(srcRow, out, wx, cols); break;
        case 5: horizontalRow<4, 5>(srcRow, out, wx, cols); break;
        case 6: horizontalRow<4, 6>(srcRow, out, wx, cols); break;
        default: horizontalRow<4, 0>(srcRow, out, wx, cols); break;
        }
    }

    // Vertical pass into the bitmap.
    std::vector<int32_t> acc(tmpRow);
    for (int y = ys.from; y < ys.to; ++y) {
        const size_t i = size_t(y - ys.from);
        const int32_t* w = wy.weights.data() + i * size_t(wy.taps);
        int32_t* __restrict sum = acc.data();
        std::fill(acc.begin(), acc.end(), kHalf);
        for (int k = 0; k < wy.taps; ++k) {
            // restrict: without it the byte pointer may alias acc and the
            // loop is not vectorised.
            const uint8_t* __restrict src = tmp.data() + size_t(wy.first[i] + k - rowFirst) * tmpRow;
            const int32_t wk = w[k];
            for (size_t j = 0; j < tmpRow; ++j) sum[j] += wk * src[j];
        }
        uint8_t* __restrict out = ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4;
        for (size_t j = 0; j < tmpRow; ++j) out[j] = uint8_t(sum[j] >> kWeightBits);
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
