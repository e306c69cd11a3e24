#pragma once
// The per-format decoders behind PictureSource. Each fills picture and
// returns true, or returns false for anything it cannot read.

#include <imageio/PictureSource.h>

namespace imageio::detail {

bool decodeJpeg(const uint8_t* bytes, size_t length, const DrawSizeHint& drawSize, Picture& picture);
bool decodePng(const uint8_t* bytes, size_t length, Picture& picture);
bool decodeGif(const uint8_t* bytes, size_t length, Picture& picture);
bool decodeBmp(const uint8_t* bytes, size_t length, Picture& picture);

// Sizes picture's own size and raster as width x height. Decoders that
// write every pixel pass clear false. False when the size is empty or over
// the pixel limit, or memory is short.
bool allocatePicture(Picture& picture, int64_t width, int64_t height, bool clear);

// RGBA with straight alpha to RGBX composited onto black.
void compositeOnBlack(const uint8_t* rgba, size_t pixelCount, uint8_t* rgbx);

}  // namespace imageio::detail
