#pragma once
// Pixel conversions shared by the capture backends and the frame processor.

#include <cstddef>
#include <cstdint>

namespace capture {

// YUYV (Y0 U Y1 V for each pair of pixels) to 4-byte pixels with the
// fourth byte 0: R, G, B when bgr is false, else B, G, R. Integer BT.601 with
// arithmetic right shifts, each channel clamped to 0..255. A lone last pixel
// without its pair comes out black.
void yuyvToRgbx(const uint8_t* yuyv, std::size_t pixels, uint8_t* out, bool bgr = false);

// Swaps the first and third byte of every 4-byte pixel (RGBX <-> BGRX) from
// src to out (which may be src); the fourth byte is copied.
void swapRedBlue(const uint8_t* src, uint8_t* out, std::size_t pixels);

}  // namespace capture
