#include <imageio/BitmapContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
// Byte shuffles (SSSE3) are used where the processor has them, checked at
// run time; the build itself assumes only SSE2.
#define IMAGEIO_SSSE3 __attribute__((target("ssse3")))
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
    // With an even tap count, the same weights two at a time (low half the
    // even tap), the form a 16-bit multiply-add takes them in.
    std::vector<int32_t> pairs;
};

// Tent filter over a source axis of srcSize samples stretched to dstSize;
// only destination indices [from, to) are computed. When shrinking, the tent
// widens to the scale factor so every source sample contributes. inPairs
// asks for an even tap count where the axis allows, so the taps can go two
// at a time.
AxisWeights tentWeights(int srcSize, int64_t dstSize, int from, int to, bool inPairs) {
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
    out.taps = std::min(inPairs ? widest + (widest & 1) : widest, srcSize);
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
    if (out.taps % 2 == 0) out.pairs.resize(out.weights.size() / 2);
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

// Grey rows, and RGBX rows where the taps cannot go two at a time (an odd
// count, or no byte shuffles): one source row through the horizontal taps
// into an RGBX row. Bpp is the source's bytes a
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

// The vertical pass works in 16 bits, as the SIMD form does: each sample
// times its weight is cut to 1/128 of a level before the sum, which keeps
// the sum of any weights within 16 bits and costs at most taps/128 of a
// level. The weights are doubled to that scale (kWeightOne becomes 2^15).
constexpr int kRowBits = 7;

inline uint16_t rowTerm(uint8_t sample, int16_t weight) {
    return uint16_t((unsigned(sample) * unsigned(2 * weight)) >> 8);
}

// Weighted sum of rows into out, bytes [from, n): out[j] = sum of w[k] * rows[k][j].
void verticalRowScalar(const uint8_t* const* rows, const int16_t* w, int taps, uint8_t* out, size_t from,
                       size_t n) {
    for (size_t j = from; j < n; ++j) {
        unsigned sum = 1u << (kRowBits - 1);
        for (int k = 0; k < taps; ++k) sum += rowTerm(rows[k][j], w[k]);
        out[j] = uint8_t(sum >> kRowBits);
    }
}

#if defined(__SSE2__)

// A weight pair in all four lanes.
struct Lanes {
    __m128i v;
};

#if defined(IMAGEIO_SSSE3)

bool hasSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Two consecutive RGBX pixels at p as 16-bit r0 r1 g0 g1 b0 b1 x0 x1, the
// layout in which one multiply-add weighs both.
IMAGEIO_SSSE3 inline __m128i interleavedPair(const uint8_t* p) {
    const __m128i order = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    return _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), order);
}

// One output pixel's R, G, B, X sums from an RGBX source: the taps are
// consecutive pixels, taken two at a time.
template <int Pairs>
IMAGEIO_SSSE3 inline __m128i horizontalPixel(const uint8_t* p, const Lanes* pairs, int pairCount) {
    const int n = Pairs > 0 ? Pairs : pairCount;
    __m128i acc = _mm_set1_epi32(kHalf);
    for (int q = 0; q < n; ++q, p += 8) acc = _mm_add_epi32(acc, _mm_madd_epi16(interleavedPair(p), pairs[q].v));
    return _mm_srai_epi32(acc, kWeightBits);
}

template <int Pairs>
IMAGEIO_SSSE3 void horizontalRowRgbx(const uint8_t* srcRow, uint8_t* out, const AxisWeights& wx, const Lanes* pairs,
                                     int cols) {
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

#endif

// Each row's bytes go to the high halves of 16-bit lanes, so the high
// half of the product with the doubled weight is rowTerm.
template <int Taps>
void verticalRowSse2(const uint8_t* const* rows, const int16_t* w, const Lanes* spread, int taps, uint8_t* out,
                     size_t n) {
    const int nt = Taps > 0 ? Taps : taps;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(1 << (kRowBits - 1));
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i lo = half, hi = half;
        for (int k = 0; k < nt; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, a), spread[k].v));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, a), spread[k].v));
        }
        const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(lo, kRowBits), _mm_srli_epi16(hi, kRowBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
    }
    verticalRowScalar(rows, w, nt, out, j, n);
}

#endif

// The horizontal pass over RGBX rows; on the fast path the weights are
// spread over all lanes once per draw rather than once per pixel.
class HorizontalRgbx {
public:
    explicit HorizontalRgbx(const AxisWeights& wx) : wx_(wx) {
#if defined(IMAGEIO_SSSE3)
        if (wx.taps % 2 == 0 && hasSsse3()) {
            spread_.reserve(wx.pairs.size());
            for (int32_t pair : wx.pairs) spread_.push_back(Lanes{_mm_set1_epi32(pair)});
        }
#endif
    }

    // Fixed pair counts let the compiler unroll the common scale factors.
    void row(const uint8_t* srcRow, uint8_t* out, int cols) const {
#if defined(IMAGEIO_SSSE3)
        if (!spread_.empty()) {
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
#if defined(IMAGEIO_SSSE3)
    std::vector<Lanes> spread_;
#endif
};

// The vertical pass; the row's weights are spread over the lanes once per
// output row.
class Vertical {
public:
    explicit Vertical(const AxisWeights& wy) : wy_(wy) {
#if defined(__SSE2__)
        spread_.resize(size_t(wy.taps));
#endif
    }

    void row(const uint8_t* const* rows, size_t i, uint8_t* out, size_t n) {
        const int taps = wy_.taps;
        const int16_t* w = wy_.weights.data() + i * size_t(taps);
#if defined(__SSE2__)
        for (int k = 0; k < taps; ++k) spread_[size_t(k)].v = _mm_set1_epi16(int16_t(uint16_t(2 * w[k])));
        switch (taps) {
        case 2: return verticalRowSse2<2>(rows, w, spread_.data(), taps, out, n);
        case 3: return verticalRowSse2<3>(rows, w, spread_.data(), taps, out, n);
        case 4: return verticalRowSse2<4>(rows, w, spread_.data(), taps, out, n);
        case 5: return verticalRowSse2<5>(rows, w, spread_.data(), taps, out, n);
        default: return verticalRowSse2<0>(rows, w, spread_.data(), taps, out, n);
        }
#else
        verticalRowScalar(rows, w, taps, out, 0, n);
#endif
    }

private:
    const AxisWeights& wy_;
#if defined(__SSE2__)
    std::vector<Lanes> spread_;
#endif
};

void drawResampled(BitmapContext& ctx, const Rect& rect, const ImageView& img, Span xs, Span ys) {
    AxisWeights wx = tentWeights(img.width, rect.width, xs.from - rect.x, xs.to - rect.x, true);
    const AxisWeights wy = tentWeights(img.height, rect.height, ys.from - rect.y, ys.to - rect.y, false);
    const int cols = xs.to - xs.from;
    const int taps = wy.taps;
    const bool grey = img.format == PixelFormat::Grey8;
    std::vector<const uint8_t*> rows(static_cast<size_t>(taps));
    Vertical vertical(wy);
    auto outRow = [&](int y) { return ctx.data() + size_t(y) * ctx.bytesPerRow() + size_t(xs.from) * 4; };

    if (img.height > rect.height) {
        // Fewer output rows than source rows: the vertical taps go first,
        // straight over the source rows, so the costlier horizontal pass
        // runs once per output row. The line holds only the source columns
        // the horizontal taps reach.
        const int bpp = grey ? 1 : 4;
        const int colFirst = wx.first.front();
        const size_t lineBytes = size_t(wx.first.back() + wx.taps - colFirst) * size_t(bpp);
        for (int& f : wx.first) f -= colFirst;
        const HorizontalRgbx horizontal(wx);
        std::vector<uint8_t> line(lineBytes);
        for (int y = ys.from; y < ys.to; ++y) {
            const size_t i = size_t(y - ys.from);
            for (int k = 0; k < taps; ++k)
                rows[size_t(k)] = img.pixels + size_t(wy.first[i] + k) * img.bytesPerRow + size_t(colFirst) * size_t(bpp);
            vertical.row(rows.data(), i, line.data(), lineBytes);
            if (grey)
                horizontalRowScalar<1>(line.data(), outRow(y), wx, cols);
            else
                horizontal.row(line.data(), outRow(y), cols);
        }
        return;
    }

    // Otherwise source rows go through the horizontal taps into a ring of
    // RGBX rows whose fourth byte is 0xFF, so the vertical pass treats a row
    // as plain bytes and its result is already a finished bitmap row. The
    // first tap row never decreases, so a ring as deep as the taps holds
    // every row an output row needs and each source row is filtered once.
    const HorizontalRgbx horizontal(wx);
    const size_t tmpRow = size_t(cols) * 4;
    std::vector<uint8_t> ring(size_t(taps) * tmpRow);
    int nextRow = wy.first.front();
    for (int y = ys.from; y < ys.to; ++y) {
        const size_t i = size_t(y - ys.from);
        const int first = wy.first[i];
        nextRow = std::max(nextRow, first);
        for (; nextRow < first + taps; ++nextRow) {
            const uint8_t* srcRow = img.pixels + size_t(nextRow) * img.bytesPerRow;
            uint8_t* out = ring.data() + size_t(nextRow % taps) * tmpRow;
            if (grey)
                horizontalRowScalar<1>(srcRow, out, wx, cols);
            else
                horizontal.row(srcRow, out, cols);
        }
        for (int k = 0; k < taps; ++k) rows[size_t(k)] = ring.data() + size_t((first + k) % taps) * tmpRow;
        vertical.row(rows.data(), i, outRow(y), tmpRow);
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
