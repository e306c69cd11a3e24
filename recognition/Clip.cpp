#include "Clip.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include <jpeglib.h>

#include "Base64.h"
#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

const char* const kJpegPrefix = "data:image/jpeg;base64,";

float length(const Point& a, const Point& b) {
    const float dx = static_cast<float>(b.x - a.x);
    const float dy = static_cast<float>(b.y - a.y);
    return std::sqrt(dx * dx + dy * dy);
}

// Bilinear value at (x, y); samples outside the image count 0.
float bilinear(const Image* image, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    // Far outside: every neighbour is 0, and the casts below stay in range.
    if (x < -2 || y < -2 || x > image->width + 1 || y > image->height + 1) return 0;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0;
    const float fy = y - y0;
    auto at = [image](int px, int py) -> float { return image->atOr(px, py, 0); };
    const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The output buffer lives here too, not in a local of the function that
// calls setjmp, so it is still known after a jump back.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

}  // namespace

Clip::Clip() = default;

std::string Clip::getImage(const Image* image) const {
    const int W = static_cast<int>(length(bl, br));
    const int H = static_cast<int>(static_cast<double>(length(tl, bl)) * 1.3);
    if (W <= 0 || H <= 0 || image == nullptr) return kJpegPrefix;

    // The bottom line and its parallel through tl bound the clip vertically;
    // the left line and its parallel through br bound it horizontally.
    const float mB = static_cast<float>(br.y - bl.y) / static_cast<float>(br.x - bl.x);
    const float cTop = tl.y - tl.x * mB;
    const float S = (br.y - br.x * mB) - cTop;
    const float mL = static_cast<float>(bl.x - tl.x) / static_cast<float>(bl.y - tl.y);
    const float cL = bl.x - bl.y * mL;
    const float D = (br.x - br.y * mL) - cL;
    const float denom = 1 - mB * mL;

    std::vector<unsigned char> pic(static_cast<size_t>(W) * H);
    for (int k = 0; k < W; ++k) {
        const float a = static_cast<float>(k) / W * D + cL;
        for (int i = 0; i < H; ++i) {
            // 15 % of the bracket's height above the top line and below the
            // bottom line, so writing on the lines is kept.
            const float t = static_cast<float>(static_cast<double>(static_cast<float>(i) / H) * 1.3f + -0.15f);
            const float b = t * S + cTop;
            const float x = (mL * b + a) / denom;
            const float y = (b + mB * a) / denom;
            const float v = bilinear(image, x, y) * 3;
            pic[k + static_cast<size_t>(i) * W] = v > 255 ? 0 : static_cast<unsigned char>(255 - v);
        }
    }

    if (W >= 3 && H >= 3) {
        std::vector<unsigned char> sharp(pic);
        for (int i = 1; i < H - 1; ++i) {
            for (int k = 1; k < W - 1; ++k) {
                const size_t p = k + static_cast<size_t>(i) * W;
                int s = 5 * pic[p] - (pic[p - 1] + pic[p + 1] + pic[p - W] + pic[p + W]);
                sharp[p] = static_cast<unsigned char>(std::min(255, std::max(0, s)));
            }
        }
        pic.swap(sharp);  // the border of sharp is still the unsharpened copy
    }
    return kJpegPrefix + convertToJpeg(pic.data(), W, H);
}

bool Clip::overlap(const Point& p, int margin) const {
    const int g0x = tl.x - margin, g0y = tl.y - margin;
    const int g1x = bl.x - margin, g1y = bl.y + margin;
    const int g2x = br.x + margin, g2y = br.y + margin;
    return insideQuad(p, g0x, g0y, g1x, g1y, g2x, g2y, g0x + g2x - g1x, g0y + g2y - g1y);
}

bool Clip::overlap(const Clip& other, int margin) const {
    return overlap(other.tl, margin) || overlap(other.bl, margin) || overlap(other.br, margin);
}

float Clip::getArea() const {
    const long long a = static_cast<long long>(tl.x - bl.x) * (bl.y - br.y);
    const long long b = static_cast<long long>(tl.y - bl.y) * (bl.x - br.x);
    return static_cast<float>(std::llabs(a - b));
}

std::string convertToJpeg(const unsigned char* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return std::string();

    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilence;
    // Nothing with a destructor lives between setjmp and the calls that may
    // jump back here.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(err.buffer);
        return std::string();
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &err.buffer, &err.size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) * width);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string text = base64_encode(err.buffer, err.size);
    std::free(err.buffer);
    return text;
}

}  // namespace SVIPTypes
