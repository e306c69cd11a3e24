#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio {

// Encodes width x height RGBX pixels (top row first) as a baseline JPEG.
// quality is 0.0 to 1.0. Returns the JPEG bytes; empty when there is nothing
// to encode or the encoder refuses the size.
std::vector<uint8_t> encodeJpeg(const uint8_t* rgbx, int width, int height, size_t bytesPerRow,
                                double quality);

}  // namespace imageio
