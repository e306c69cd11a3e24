// BMP through stb_image, restricted to its BMP reader and compiled into this
// file only.
#include "Decoders.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 20)
#include <stb/stb_image.h>

namespace imageio::detail {

namespace {

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// stb_image reads missing bytes as zeros, so a file cut short would come out
// as a partly black picture, and it takes an unknown compression code for
// uncompressed data. Only uncompressed and bit-field files are accepted, and
// they must hold all their rows.
bool holdsAllRows(const uint8_t* b, size_t length) {
    if (length < 26) return false;
    const uint32_t offset = le(b + 10, 4);
    const uint32_t headerSize = le(b + 14, 4);
    uint64_t width, height, bpp, compression = 0;
    if (headerSize == 12) {
        width = le(b + 18, 2);
        height = le(b + 20, 2);
        bpp = le(b + 24, 2);
    } else {
        if (length < 34) return false;
        width = uint64_t(std::abs(int64_t(int32_t(le(b + 18, 4)))));
        height = uint64_t(std::abs(int64_t(int32_t(le(b + 22, 4)))));
        bpp = le(b + 28, 2);
        compression = le(b + 30, 4);
    }
    if (compression != 0 && compression != 3) return false;
    // Sizes and depths stb_image refuses anyway are left to it; this also
    // keeps the product below from overflowing.
    if (width > (1u << 24) || height > (1u << 24) || bpp > 64) return true;
    const uint64_t rowBytes = (width * bpp + 31) / 32 * 4;
    return uint64_t(offset) + rowBytes * height <= length;
}

}  // namespace

bool decodeBmp(const uint8_t* bytes, size_t length, Picture& picture) {
    if (length > size_t(INT_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    // The header alone first, so the pixel limit applies before stb allocates.
    if (!stbi_info_from_memory(bytes, int(length), &width, &height, &channels)) return false;
    // A top-down file's height comes back negative from the header alone.
    const int64_t rows = std::abs(int64_t(height));
    if (!allocatePicture(picture, width, rows, false) || !holdsAllRows(bytes, length)) return false;
    stbi_uc* rgba = stbi_load_from_memory(bytes, int(length), &width, &height, &channels, 4);
    if (!rgba) return false;
    const bool sameSize = width == picture.width && height == picture.height;
    if (sameSize) compositeOnBlack(rgba, size_t(width) * size_t(height), picture.raster.get());
    stbi_image_free(rgba);
    return sameSize;
}

}  // namespace imageio::detail
