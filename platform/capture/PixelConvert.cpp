/*
 * Converts pixel layouts into 4-byte pixels. yuyvToRgbx decodes YUYV with fixed-point coefficients
 * scaled by 256. swapRedBlue exchanges bytes 0 and 2 of each pixel.
 */
#include "capture/PixelConvert.h"

#include <cstring>

namespace capture {
namespace {
inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void yuyvToRgbx(const uint8_t* yuyv, std::size_t pixels, uint8_t* out, bool bgr) {
    const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
    std::size_t p = 0;
    // Each 4-byte group Y0 U Y1 V gives two pixels that share U and V. For example, y=100, u=0,
    // v=50 gives dr=17950>>8=70 and dg=-9150>>8=-36, so the pixel is red 170, green 64, blue 100.
    for (; p + 1 < pixels; p += 2) {
        const uint8_t* src = yuyv + 2 * p;
        const int u = src[1] - 128;
        const int v = src[3] - 128;
        const int dr = (359 * v) >> 8;
        const int dg = (-88 * u - 183 * v) >> 8;
        const int db = (453 * u) >> 8;
        for (int k = 0; k < 2; ++k) {
            const int y = src[2 * k];
            uint8_t* dst = out + 4 * (p + k);
            dst[red] = clampByte(y + dr);
            dst[1] = clampByte(y + dg);
            dst[blue] = clampByte(y + db);
            // The fourth byte is written as 0, not 255.
            dst[3] = 0;
        }
    }
    // With an odd count the last pixel has no pair and is zeroed; a width of 5 converts two pairs
    // and clears pixel 4.
    if (p < pixels)
        std::memset(out + 4 * p, 0, 4);
}

void swapRedBlue(const uint8_t* src, uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, src += 4, out += 4) {
        // Red is saved before anything is written, so src and out may be the same buffer.
        const uint8_t r = src[0];
        out[0] = src[2];
        out[1] = src[1];
        out[2] = r;
        out[3] = src[3];
    }
}

}  // namespace capture
