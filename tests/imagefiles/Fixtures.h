#pragma once
// Small pictures written with the codec libraries themselves, so decoder
// tests compare against pixels we chose.

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

// width x height pixels, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Four flat quadrants: red top-left, green top-right, blue bottom-left,
// white bottom-right. Flat areas survive JPEG nearly unchanged.
RgbImage quadrants(int width, int height);
// A camera-like picture: a bright sheet with dark marks, a gradient and
// noise, deterministic.
RgbImage cameraLike(int width, int height);

std::vector<uint8_t> toRgbx(const RgbImage& image);

Bytes jpeg(const RgbImage& image, int quality = 95, bool progressive = false, bool grey = false);
// Every pixel the same CMYK value, stored the way common editors do
// (inverted, with an Adobe marker).
Bytes jpegCmyk(int width, int height, uint8_t c, uint8_t m, uint8_t y, uint8_t k);
Bytes png(const RgbImage& image, const std::vector<uint8_t>* alpha = nullptr);
// Palette picture; index transparent (or -1) is transparent.
Bytes gif(int width, int height, const std::vector<uint8_t>& indices, const std::vector<Rgb>& palette,
          int transparent = -1, bool interlaced = false);
Bytes bmp(const RgbImage& image);
// One page per image.
Bytes tiff(const std::vector<RgbImage>& pages);

// Sets a numeric tag of the first directory of a little-endian TIFF.
void patchTiffTag(Bytes& tiff, uint16_t tag, uint32_t value);
// Where directory index (from 0) of a little-endian TIFF starts, and where
// the link to the directory after it is.
struct TiffDirectory {
    size_t offset;
    size_t link;
};
TiffDirectory tiffDirectory(const Bytes& tiff, int index);
// Sets the frame size in the first SOF marker of a JPEG.
void patchJpegSize(Bytes& jpeg, uint16_t width, uint16_t height);
// Sets the IHDR size of a PNG and mends its CRC.
void patchPngSize(Bytes& png, uint32_t width, uint32_t height);

void writeFile(const std::string& path, const Bytes& bytes);

// A fresh folder under the build tree for one test.
std::string tempDir(const std::string& name);

}  // namespace fixtures
