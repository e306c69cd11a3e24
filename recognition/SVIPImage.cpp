#include "SVIPImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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
    for (int oy = 0; oy < out->height; ++oy) {
        const int y = oy * s;
        const unsigned char* r0 = in->row(y);
        const unsigned char* r1 = y + 1 < h ? in->row(y + 1) : nullptr;
        unsigned char* o = out->row(oy);
        for (int ox = 0; ox < out->width; ++ox) {
            const int x = ox * s;
            // Only s == 1 can reach past the last row or column; those count 0.
            const bool right = x + 1 < w;
            const int sum = r0[x] + (right ? r0[x + 1] : 0) + (r1 ? r1[x] + (right ? r1[x + 1] : 0) : 0);
            o[ox] = static_cast<unsigned char>(sum >> 2);
        }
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
// filters below read their neighbours without a bounds test.
std::vector<unsigned char> padded(const Image* in, unsigned char pad) {
    const int pw = in->width + 2 * PAD;
    std::vector<unsigned char> buf(static_cast<size_t>(pw) * (in->height + 2 * PAD), pad);
    for (int y = 0; y < in->height; ++y)
        std::memcpy(&buf[static_cast<size_t>(y + PAD) * pw + PAD], in->row(y), in->width);
    return buf;
}

// out(x, y) = combine(in(x, y), in at the four given offsets); dx, dy are
// steps of at most PAD.
template <class Combine>
Image* fiveTap(const Image* in, unsigned char pad, const int (&dx)[4], const int (&dy)[4], Combine combine) {
    Image* out = new Image(in->width, in->height);
    if (out->size == 0) return out;
    const std::vector<unsigned char> buf = padded(in, pad);
    const long pw = in->width + 2 * PAD;
    const long o0 = dx[0] + dy[0] * pw, o1 = dx[1] + dy[1] * pw, o2 = dx[2] + dy[2] * pw, o3 = dx[3] + dy[3] * pw;
    for (int y = 0; y < in->height; ++y) {
        const unsigned char* c = &buf[(y + PAD) * pw + PAD];
        unsigned char* o = out->row(y);
        for (int x = 0; x < in->width; ++x) o[x] = combine(c[x], c[x + o0], c[x + o1], c[x + o2], c[x + o3]);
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
        return static_cast<unsigned char>((a + b + c + d + e) / 5);
    }
};

// hdome value for paper b and sample p: 0 on dark paper (b < 20) or where
// the sample is brighter than its paper, else (b - p) * 255 / b.
struct HdomeTable {
    unsigned char v[256][256];
    HdomeTable() {
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < 256; ++p) v[b][p] = (b < 20 || b < p) ? 0 : static_cast<unsigned char>((b - p) * 255 / b);
    }
};

const HdomeTable& hdomeTable() {
    static const HdomeTable table;  // built once, thread-safe
    return table;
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
    const HdomeTable& table = hdomeTable();
    // a == 0 (no background) leaves every sample without paper: all 0.
    const int a = background->width > 0 ? image->width / background->width : 0;
    for (int y = 0; y < image->height; ++y) {
        const unsigned char* in = image->row(y);
        unsigned char* o = out->row(y);
        const int by = a ? y / a : background->height;
        if (by >= background->height) {
            std::memset(o, 0, image->width);
            continue;
        }
        const unsigned char* bg = background->row(by);
        int x = 0;
        for (int bx = 0; bx < background->width && x < image->width; ++bx) {
            const unsigned char* lut = table.v[bg[bx]];
            for (int end = std::min(x + a, image->width); x < end; ++x) o[x] = lut[in[x]];
        }
        for (; x < image->width; ++x) o[x] = 0;  // beyond the background: no paper
    }

    unsigned char m = 0;
    for (int i = 0; i < out->size; ++i) m = std::max(m, out->data[i]);
    if (m > 10) {
        unsigned char stretch[256];
        for (int v = 0; v < 256; ++v) stretch[v] = static_cast<unsigned char>(v * 255 / m);
        for (int i = 0; i < out->size; ++i) out->data[i] = stretch[out->data[i]];
    }

    if (otsuThreshold(out) >= 76) {
        Image* blurred = blurFilter(out);
        delete out;
        out = blurred;
    }
    return out;
}

int otsuThreshold(const Image* image) {
    int histogram[256] = {0};
    for (int i = 0; i < image->size; ++i) ++histogram[image->data[i]];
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
