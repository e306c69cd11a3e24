#include <imageio/BitmapContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    std::vector<int16_t> weights;  // taps per destination index
    // The same weights two at a time (low half the even tap), the form a
    // 16-bit multiply-add takes them in.
    std::vector<int32_t> pairs;
};

// Tent filter over a source axis of srcSize samples stretched to dstSize;
// only destination indices [from, to) are computed. When shrinking, the tent
// widens to the scale factor so every source sample contributes.
AxisWeights tentWeights(int srcSize, int64_t dstSize, int from, int to) {
    const double scale = double(srcSize) / double(dstSize);
    const double support = std::max(1.0, scale);
    auto tent = [&](int s, double centre) { return std::max(0.0, 1.0 - std::fabs(s + 0.5 - centre) / support); };
    auto centreOf = [&](int i) { return (i + 0.5) * scale; };

    // First each index's span of non-zero taps, which sizes the table.
    const size_t count = size_t(to - from);
    std::vector<int> lo(count), hi(count);
    int widest = 1;
    for (size_t i = 0; i < count; ++i) {
        const double centre = centreOf(from + int(i));
        int a = std::max(0, int(std::floor(centre - support)));
        int b = std::min(srcSize, int(std::ceil(centre + support)));
        while (a < b && tent(a, centre) == 0) ++a;
        while (b > a && tent(b - 1, centre) == 0) --b;
        if (a == b) {  // no sample under the tent: the nearest one alone
            a = std::clamp(int(centre), 0, srcSize - 1);
            b = a + 1;
        }
        lo[i] = a;
        hi[i] = b;
        widest = std::max(widest, b - a);
    }

    AxisWeights out;
    // An even count where the axis allows lets the taps go two at a time.
    out.taps = std::min(widest + (widest & 1), srcSize);
    out.first.resize(count);
    out.weights.assign(count * size_t(out.taps), 0);
    for (size_t i = 0; i < count; ++i) {
        const double centre = centreOf(from + int(i));
        // Shift the window left where it would run past the end.
        const int first = std::min(lo[i], srcSize - out.taps);
        int16_t* w = &out.weights[i * size_t(out.taps)] + (lo[i] - first);
        const int n = hi[i] - lo[i];
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += tent(lo[i] + k, centre);
        int32_t total = 0;
        int heaviest = 0;
        for (int k = 0; k < n; ++k) {
            w[k] = sum > 0 ? int16_t(std::lround(tent(lo[i] + k, centre) / sum * kWeightOne)) : 0;
            total += w[k];
            if (w[k] > w[heaviest]) heaviest = k;
        }
        w[heaviest] = int16_t(w[heaviest] + kWeightOne - total);  // rounding rest on the heaviest tap
        out.first[i] = first;
    }
    out.pairs.resize(out.weights.size() / 2);
    for (size_t k = 0; k < out.pairs.size(); ++k)
        out.pairs[k] = int32_t(uint32_t(uint16_t(out.weights[2 * k])) | uint32_t(uint16_t(out.weights[2 * k + 1])) << 16);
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
    if (img.format == PixelFormat::RGBX && rect.width == img.width && rect.height == img.height) {
        // 1:1, the common case of a picture drawn at its own size.
        for (int y = ys.from; y < ys.to; ++y)
            copyOpaque(img.pixels + size_t(y - rect.y) * img.bytesPerRow + size_t(xs.from - rect.x) * 4,
                       ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4, size_t(xs.to - xs.from));
        return;
    }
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

// Grey rows and the fallback for RGBX when SSE2 is missing: one source row
// through the horizontal taps into an RGBX row. Bpp is the source's bytes a
// pixel (1 grey, 4 RGBX).
template <int Bpp>
void horizontalRowScalar(const uint8_t* srcRow, uint8_t* out, const AxisWeights& wx, int cols) {
    const int taps = wx.taps;
    const int16_t* w = wx.weights.data();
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

// Weighted sum of rows into out, n bytes: out[j] = sum of w[k] * rows[k][j].
void verticalRowScalar(const uint8_t* const* rows, const int16_t* w, int taps, uint8_t* out, size_t from,
                       size_t n) {
    for (size_t j = from; j < n; ++j) {
        int32_t sum = kHalf;
        for (int k = 0; k < taps; ++k) sum += w[k] * rows[k][j];
        out[j] = uint8_t(sum >> kWeightBits);
    }
}

#if defined(__SSE2__)

// A weight pair in all four lanes.
struct Lanes {
    __m128i v;
};

// One output pixel's R, G, B, X sums from an RGBX source: the taps are
// consecutive pixels, taken two at a time so one multiply-add weighs both.
template <int Pairs>
inline __m128i horizontalPixel(const uint8_t* p, const Lanes* pairs, int pairCount) {
    const int n = Pairs > 0 ? Pairs : pairCount;
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_set1_epi32(kHalf);
    for (int q = 0; q < n; ++q, p += 8) {
        // r0 g0 b0 x0 r1 g1 b1 x1 -> r0 r1 g0 g1 b0 b1 x0 x1
        const __m128i two = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        const __m128i mixed = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(mixed, pairs[q].v));
    }
    return _mm_srai_epi32(acc, kWeightBits);
}

template <int Pairs>
void horizontalRowRgbx(const uint8_t* srcRow, uint8_t* out, const AxisWeights& wx, const Lanes* pairs, int cols) {
    const int n = wx.taps / 2;
    const int* first = wx.first.data();
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    int c = 0;
    for (; c + 2 <= cols; c += 2, pairs += 2 * n, out += 8) {
        const __m128i a = horizontalPixel<Pairs>(srcRow + size_t(first[c]) * 4, pairs, n);
        const __m128i b = horizontalPixel<Pairs>(srcRow + size_t(first[c + 1]) * 4, pairs + n, n);
        const __m128i bytes = _mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(a, b), a), opaque);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    }
    if (c < cols) {
        const __m128i a = horizontalPixel<Pairs>(srcRow + size_t(first[c]) * 4, pairs, n);
        const int32_t px = _mm_cvtsi128_si32(_mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(a, a), a), opaque));
        std::memcpy(out, &px, 4);
    }
}

// Rows taken two at a time and interleaved byte by byte, so one
// multiply-add weighs a sample of each; the sums stay in registers across
// the taps.
template <int Pairs>
void verticalRowPairs(const uint8_t* const* rows, const int16_t* w, const int32_t* pairs, int pairCount,
                      uint8_t* out, size_t n) {
    const int np = Pairs > 0 ? Pairs : pairCount;
    const __m128i zero = _mm_setzero_si128();
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i s0 = _mm_set1_epi32(kHalf), s1 = s0, s2 = s0, s3 = s0;
        for (int q = 0; q < np; ++q) {
            const __m128i wp = _mm_set1_epi32(pairs[q]);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * q] + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * q + 1] + j));
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
        }
        const __m128i lo16 = _mm_packs_epi32(_mm_srai_epi32(s0, kWeightBits), _mm_srai_epi32(s1, kWeightBits));
        const __m128i hi16 = _mm_packs_epi32(_mm_srai_epi32(s2, kWeightBits), _mm_srai_epi32(s3, kWeightBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo16, hi16));
    }
    verticalRowScalar(rows, w, 2 * np, out, j, n);
}

#endif

// The horizontal pass over RGBX rows; with SSE2 the weights are spread
// over all lanes once per draw rather than once per pixel.
class HorizontalRgbx {
public:
    explicit HorizontalRgbx(const AxisWeights& wx) : wx_(wx) {
#if defined(__SSE2__)
        if (wx.taps % 2 == 0) {
            spread_.reserve(wx.pairs.size());
            for (int32_t pair : wx.pairs) spread_.push_back(Lanes{_mm_set1_epi32(pair)});
        }
#endif
    }

    // Fixed pair counts let the compiler unroll the common scale factors.
    void row(const uint8_t* srcRow, uint8_t* out, int cols) const {
#if defined(__SSE2__)
        if (wx_.taps % 2 == 0) {
            switch (wx_.taps / 2) {
            case 1: return horizontalRowRgbx<1>(srcRow, out, wx_, spread_.data(), cols);
            case 2: return horizontalRowRgbx<2>(srcRow, out, wx_, spread_.data(), cols);
            case 3: return horizontalRowRgbx<3>(srcRow, out, wx_, spread_.data(), cols);
            default: return horizontalRowRgbx<0>(srcRow, out, wx_, spread_.data(), cols);
            }
        }
#endif
        horizontalRowScalar<4>(srcRow, out, wx_, cols);
    }

private:
    const AxisWeights& wx_;
#if defined(__SSE2__)
    std::vector<Lanes> spread_;
#endif
};

void verticalRow(const uint8_t* const* rows, const AxisWeights& wy, size_t i, uint8_t* out, size_t n) {
    const int taps = wy.taps;
    const int16_t* w = wy.weights.data() + i * size_t(taps);
#if defined(__SSE2__)
    if (taps % 2 == 0) {
        const int32_t* pairs = wy.pairs.data() + i * size_t(taps / 2);
        switch (taps / 2) {
        case 1: return verticalRowPairs<1>(rows, w, pairs, 1, out, n);
        case 2: return verticalRowPairs<2>(rows, w, pairs, 2, out, n);
        case 3: return verticalRowPairs<3>(rows, w, pairs, 3, out, n);
        default: return verticalRowPairs<0>(rows, w, pairs, taps / 2, out, n);
        }
    }
#endif
    verticalRowScalar(rows, w, taps, out, 0, n);
}

void drawResampled(BitmapContext& ctx, const Rect& rect, const ImageView& img, Span xs, Span ys) {
    const AxisWeights wx = tentWeights(img.width, rect.width, xs.from - rect.x, xs.to - rect.x);
    const AxisWeights wy = tentWeights(img.height, rect.height, ys.from - rect.y, ys.to - rect.y);
    const int cols = xs.to - xs.from;
    const int taps = wy.taps;
    const HorizontalRgbx horizontal(wx);

    // Source rows go through the horizontal taps into a ring of RGBX rows
    // whose fourth byte is 0xFF, so the vertical pass treats a row as plain
    // bytes and its result is already a finished bitmap row. The first tap
    // row never decreases, so a ring as deep as the taps holds every row an
    // output row needs and each source row is filtered once.
    const size_t tmpRow = size_t(cols) * 4;
    std::vector<uint8_t> ring(size_t(taps) * tmpRow);
    std::vector<const uint8_t*> rows(static_cast<size_t>(taps));
    int nextRow = wy.first.front();
    for (int y = ys.from; y < ys.to; ++y) {
        const size_t i = size_t(y - ys.from);
        const int first = wy.first[i];
        nextRow = std::max(nextRow, first);
        for (; nextRow < first + taps; ++nextRow) {
            const uint8_t* srcRow = img.pixels + size_t(nextRow) * img.bytesPerRow;
            uint8_t* out = ring.data() + size_t(nextRow % taps) * tmpRow;
            if (img.format == PixelFormat::Grey8)
                horizontalRowScalar<1>(srcRow, out, wx, cols);
            else
                horizontal.row(srcRow, out, cols);
        }
        for (int k = 0; k < taps; ++k) rows[size_t(k)] = ring.data() + size_t((first + k) % taps) * tmpRow;
        uint8_t* out = ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4;
        verticalRow(rows.data(), wy, i, out, tmpRow);
    }
}

}  // namespace

void copyOpaque(const uint8_t* src, uint8_t* out, size_t pixels) {
    // A word at a time; the mask is built from bytes so it holds on any
    // byte order.
    static const uint8_t kXBytes[4] = {0, 0, 0, 0xFF};
    uint32_t x;
    std::memcpy(&x, kXBytes, 4);
    for (size_t i = 0; i < pixels; ++i, src += 4, out += 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        v |= x;
        std::memcpy(out, &v, 4);
    }
}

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
