#include "SVIPImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace SVIPTypes {

Image::Image(int width, int height) : data(nullptr), size(0), width(0), height(0) { allocate(width, height); }

Image::Image(int width, int height, const unsigned char* src) : Image(width, height) {
    if (size == 0) return;
    if (src)
        std::memcpy(data, src, size);
    else
        std::memset(data, 0, size);
}

Image::~Image() { delete[] data; }

void Image::allocate(int w, int h) {
    // A negative side, or a product beyond int, makes an empty image rather
    // than a wrapped size.
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (static_cast<long long>(w) * h > INT32_MAX) w = h = 0;
    unsigned char* fresh = new unsigned char[w * h > 0 ? w * h : 1];
    delete[] data;
    data = fresh;
    width = w;
    height = h;
    size = w * h;
}

void Image::copy(const Image& other) {
    if (&other == this) return;
    allocate(other.width, other.height);
    if (size) std::memcpy(data, other.data, size);
}

// ---------------------------------------------------------------------------

ImageSet::ImageSet(int width, int height, const unsigned char* pixels, int scale) {
    Image* original = new Image(width, height, pixels);
    if (scale > 1) {
        Image* reduced = scaleDownMinFilter(original, scale);
        delete original;
        original = reduced;
    }
    images_["original"] = original;
    width_ = original->width;
    height_ = original->height;
}

ImageSet::~ImageSet() {
    for (auto& entry : images_) delete entry.second;
}

void ImageSet::process() {
    Image* original = get("original");
    if (!original) return;
    int s = std::min(original->width / 320, original->height / 240);
    if (s < 2) s = 2;
    store("small", scaleDownFilter(original, s));

    // Grey closing of "small": the dilations fill the ink with the paper
    // around it, the erosions give the paper back its extent.
    store("bg_dilated_h", dilateH24Filter(get("small")));
    store("bg_dilated_hv", dilateV24Filter(get("bg_dilated_h")));
    store("bg_dilated_hvs", dilateSmallFilter(get("bg_dilated_hv")));
    store("bg_eroded_h", erodeH24Filter(get("bg_dilated_hvs")));
    store("bg_eroded_hv", erodeV24Filter(get("bg_eroded_h")));
    store("bg", erodeSmallFilter(get("bg_eroded_hv")));
    for (const char* name : {"bg_dilated_h", "bg_dilated_hv", "bg_dilated_hvs", "bg_eroded_h", "bg_eroded_hv"})
        remove(name);

    store("hdome", hdomeFilter(original, get("bg")));
}

std::vector<std::string> ImageSet::getImages() const {
    std::vector<std::string> names;
    names.reserve(images_.size());
    for (const auto& entry : images_) names.push_back(entry.first);
    return names;
}

void ImageSet::remove(const std::string& name) {
    auto it = images_.find(name);
    if (it == images_.end()) return;
    delete it->second;
    images_.erase(it);
}

Image* ImageSet::get(const std::string& name) const {
    auto it = images_.find(name);
    return it == images_.end() ? nullptr : it->second;
}

void ImageSet::store(const std::string& name, Image* image) {
    Image*& slot = images_[name];
    if (slot != image) delete slot;
    slot = image;
}

// ---------------------------------------------------------------------------

Image* scaleDownFilter(const Image* in, int s) {
    if (s < 1) s = 1;
    const int w = in->width, h = in->height;
    Image* out = new Image(w / s, h / s);
    const int ow = out->width;
    for (int oy = 0; oy < out->height; ++oy) {
        const int y = oy * s;
        const unsigned char* __restrict r0 = in->row(y);
        unsigned char* __restrict o = out->row(oy);
        // Only s == 1 reaches past the last row or column; those count 0.
        if (y + 1 >= h) {
            for (int ox = 0; ox < ow; ++ox) {
                const int x = ox * s;
                o[ox] = static_cast<unsigned char>((r0[x] + (x + 1 < w ? r0[x + 1] : 0)) >> 2);
            }
            continue;
        }
        const unsigned char* __restrict r1 = in->row(y + 1);
        if (s == 2) {
            // Each cell is one byte pair of each row, read as a 16-bit word:
            // the sum of its two bytes does not depend on their order.
            for (int ox = 0; ox < ow; ++ox) {
                uint16_t a, b;
                std::memcpy(&a, r0 + 2 * ox, 2);
                std::memcpy(&b, r1 + 2 * ox, 2);
                o[ox] = static_cast<unsigned char>(((a & 255) + (a >> 8) + (b & 255) + (b >> 8)) >> 2);
            }
            continue;
        }
        const int inner = (s >= 2 || ow == 0) ? ow : ow - 1;
        for (int ox = 0; ox < inner; ++ox) {
            const int x = ox * s;
            o[ox] = static_cast<unsigned char>((r0[x] + r0[x + 1] + r1[x] + r1[x + 1]) >> 2);
        }
        for (int ox = inner; ox < ow; ++ox) o[ox] = static_cast<unsigned char>((r0[ox] + r1[ox]) >> 2);
    }
    return out;
}

Image* scaleDownMinFilter(const Image* in, int s) {
    if (s < 1) s = 1;
    Image* out = new Image(in->width / s, in->height / s);
    for (int oy = 0; oy < out->height; ++oy) {
        unsigned char* o = out->row(oy);
        std::memset(o, 255, out->width);
        for (int k = 0; k < s; ++k) {
            const unsigned char* r = in->row(oy * s + k);
            for (int ox = 0; ox < out->width; ++ox) {
                const unsigned char* cell = r + ox * s;
                unsigned char m = o[ox];
                for (int j = 0; j < s; ++j) m = std::min(m, cell[j]);
                o[ox] = m;
            }
        }
    }
    return out;
}

namespace {

constexpr int PAD = 4;

// A copy of in with PAD samples of the value pad on every side, so the
// filters below read their neighbours without a bounds test. Only the
// border is filled with pad; the rows overwrite the rest.
std::unique_ptr<unsigned char[]> padded(const Image* in, unsigned char pad) {
    const size_t pw = in->width + 2 * PAD;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[pw * (in->height + 2 * PAD)]);
    std::memset(buf.get(), pad, pw * PAD);
    for (int y = 0; y < in->height; ++y) {
        unsigned char* row = buf.get() + (y + PAD) * pw;
        std::memset(row, pad, PAD);
        std::memcpy(row + PAD, in->row(y), in->width);
        std::memset(row + PAD + in->width, pad, PAD);
    }
    std::memset(buf.get() + (in->height + PAD) * pw, pad, pw * PAD);
    return buf;
}

// out(x, y) = combine(in(x, y), in at the four given offsets); dx, dy are
// steps of at most PAD.
template <class Combine>
Image* fiveTap(const Image* in, unsigned char pad, const int (&dx)[4], const int (&dy)[4], Combine combine) {
    Image* out = new Image(in->width, in->height);
    if (out->size == 0) return out;
    const std::unique_ptr<unsigned char[]> buf = padded(in, pad);
    const long pw = in->width + 2 * PAD;
    const long o0 = dx[0] + dy[0] * pw, o1 = dx[1] + dy[1] * pw, o2 = dx[2] + dy[2] * pw, o3 = dx[3] + dy[3] * pw;
    const int w = in->width;
    for (int y = 0; y < in->height; ++y) {
        // Separate restrict pointers let the compiler vectorise the row.
        const unsigned char* __restrict c = buf.get() + (y + PAD) * pw + PAD;
        const unsigned char* __restrict p0 = c + o0;
        const unsigned char* __restrict p1 = c + o1;
        const unsigned char* __restrict p2 = c + o2;
        const unsigned char* __restrict p3 = c + o3;
        unsigned char* __restrict o = out->row(y);
        for (int x = 0; x < w; ++x) o[x] = combine(c[x], p0[x], p1[x], p2[x], p3[x]);
    }
    return out;
}

const int H24x[4] = {-4, -2, 2, 4}, H24y[4] = {0, 0, 0, 0};
const int V24x[4] = {0, 0, 0, 0}, V24y[4] = {-4, -2, 2, 4};
const int CROSSx[4] = {-1, 1, 0, 0}, CROSSy[4] = {0, 0, -1, 1};

struct Max5 {
    unsigned char operator()(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char e) const {
        return std::max(std::max(std::max(a, b), std::max(c, d)), e);
    }
};
struct Min5 {
    unsigned char operator()(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char e) const {
        return std::min(std::min(std::min(a, b), std::min(c, d)), e);
    }
};
struct Mean5 {
    unsigned char operator()(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char e) const {
        // sum / 5 as the high half of a 16-bit multiply, which vectorises
        // well: exact for every sum below 16384, and five samples reach 1275.
        const uint16_t sum = static_cast<uint16_t>(a + b + c + d + e);
        return static_cast<unsigned char>((static_cast<uint32_t>(sum) * 13108u) >> 16);
    }
};

// Four partial histograms: runs of equal samples (paper is one long run)
// would otherwise wait on the previous increment of the same bin.
void histogram256(const Image* image, int* histogram) {
    int part[4][256] = {};
    const unsigned char* d = image->data;
    const int n = image->size;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][d[i]];
        ++part[1][d[i + 1]];
        ++part[2][d[i + 2]];
        ++part[3][d[i + 3]];
    }
    for (; i < n; ++i) ++part[0][d[i]];
    for (int v = 0; v < 256; ++v) histogram[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

}  // namespace

Image* dilateH24Filter(const Image* in) { return fiveTap(in, 0, H24x, H24y, Max5()); }
Image* dilateV24Filter(const Image* in) { return fiveTap(in, 0, V24x, V24y, Max5()); }
Image* erodeH24Filter(const Image* in) { return fiveTap(in, 255, H24x, H24y, Min5()); }
Image* erodeV24Filter(const Image* in) { return fiveTap(in, 255, V24x, V24y, Min5()); }
Image* dilateSmallFilter(const Image* in) { return fiveTap(in, 0, CROSSx, CROSSy, Max5()); }
Image* erodeSmallFilter(const Image* in) { return fiveTap(in, 255, CROSSx, CROSSy, Min5()); }
Image* blurFilter(const Image* in) { return fiveTap(in, 0, CROSSx, CROSSy, Mean5()); }

Image* hdomeFilter(const Image* image, const Image* background) {
    Image* out = new Image(image->width, image->height);
    if (out->size == 0) return out;
    // a == 0 (no background) leaves every sample without paper: all 0.
    const int w = image->width;
    const int a = background->width > 0 ? w / background->width : 0;
    std::vector<unsigned char> paperRow(w);
    unsigned char m = 0;
    for (int y = 0; y < image->height; ++y) {
        unsigned char* __restrict o = out->row(y);
        const int by = a ? y / a : background->height;
        if (by >= background->height) {
            std::memset(o, 0, w);
            continue;
        }
        if (y % a == 0) {
            // The paper under each sample of this row; beyond the background none.
            const unsigned char* bg = background->row(by);
            unsigned char* paper = paperRow.data();
            const int covered = std::min(w, background->width * a);
            if (a == 2) {  // the usual case, in a loop the compiler vectorises
                for (int bx = 0; bx < covered / 2; ++bx) paper[2 * bx] = paper[2 * bx + 1] = bg[bx];
            } else {
                for (int x = 0; x < covered; ++x) paper[x] = bg[x / a];
            }
            for (int x = covered; x < w; ++x) paper[x] = 0;
        }
        const unsigned char* __restrict in = image->row(y);
        const unsigned char* __restrict paper = paperRow.data();
        for (int x = 0; x < w; ++x) {
            const int b = paper[x], p = in[x];
            // (b - p) * 255 / b in integers. The float quotient truncates to
            // the same value: a non-integer quotient lies at least 1/255 from
            // the next integer, far more than the rounding error below 4096.
            const float q = static_cast<float>((b - p) * 255) / static_cast<float>(std::max(b, 20));
            const int keep = (b >= 20) & (b >= p);  // no branch: the loop vectorises
            const int v = static_cast<int>(q) * keep;
            o[x] = static_cast<unsigned char>(v);
            m = std::max(m, static_cast<unsigned char>(v));
        }
    }

    if (m > 10) {
        // v * 255 / m in integers, by the same exact float quotient as above
        // (below 5912, so rounding stays far from the next integer).
        unsigned char* __restrict d = out->data;
        const float fm = m;
        const int n = out->size;  // hoisted: a store through d could alias it
        for (int i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(d[i] * 255) / fm));
    }
    int histogram[256];
    histogram256(out, histogram);
    if (otsuMinimizer(histogram, 256) >= 76) {
        Image* blurred = blurFilter(out);
        delete out;
        out = blurred;
    }
    return out;
}

int otsuThreshold(const Image* image) {
    int histogram[256];
    histogram256(image, histogram);
    return otsuMinimizer(histogram, 256);
}

int otsuMinimizer(const int* histogram, int bins) {
    if (bins <= 0) return 0;
    // Class sums from exact integer prefix sums; the statistics themselves
    // are single precision.
    int64_t n = 0, s1 = 0, s2 = 0;
    for (int j = 0; j < bins; ++j) {
        n += histogram[j];
        s1 += static_cast<int64_t>(j) * histogram[j];
        s2 += static_cast<int64_t>(j) * j * histogram[j];
    }
    auto spread = [](int64_t w, int64_t sum, int64_t sumSq) -> float {
        const float W = static_cast<float>(w);
        float M = 0.0f, Q = 100000000.0f;
        if (w != 0) {
            M = static_cast<float>(sum) / W;
            Q = static_cast<float>(sumSq) / W;
        }
        return W * (Q - M * M);
    };
    int best = 1000000, result = 0;
    int64_t n0 = 0, a1 = 0, a2 = 0;
    for (int i = 0; i < bins; ++i) {
        const float score = (spread(n0, a1, a2) + spread(n - n0, s1 - a1, s2 - a2)) / static_cast<float>(n);
        // An empty histogram gives NaN, a score too large for an int
        // never beats the starting minimum: both are skipped before truncation.
        if (score < static_cast<float>(best)) {
            const int truncated = static_cast<int>(score);
            if (truncated < best) {
                best = truncated;
                result = i;
            }
        }
        n0 += histogram[i];
        a1 += static_cast<int64_t>(i) * histogram[i];
        a2 += static_cast<int64_t>(i) * i * histogram[i];
    }
    return result;
}

}  // namespace SVIPTypes
