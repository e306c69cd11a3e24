#pragma once
// An RGBX drawing surface over caller-owned memory, and the non-owning view
// of pixels that can be drawn into it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imageio {

enum class PixelFormat {
    Grey8,  // 1 byte a pixel
    RGBX    // 4 bytes a pixel: R, G, B, ignored byte
};

// Pixels owned by someone else; valid only as long as that owner keeps them.
struct ImageView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
    PixelFormat format = PixelFormat::RGBX;

    bool empty() const { return !pixels || width <= 0 || height <= 0; }
};

// Top-left origin, y grows downwards; rows are stored top row first.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class Interpolation {
    None,  // nearest neighbour
    High   // tent filter widened to the scale factor, so shrinking averages
};

// Copies RGBX pixels from src to out with every ignored byte set to
// 0xFF. src may be out, to make pixels opaque in place.
void copyOpaque(const uint8_t* src, uint8_t* out, size_t pixels);

class BitmapContext {
public:
    // Wraps width x height RGBX pixels at data without copying; the memory
    // must outlive the context. Null when the size or row stride is invalid.
    static std::unique_ptr<BitmapContext> create(uint8_t* data, int width, int height,
                                                 size_t bytesPerRow);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    uint8_t* data() const { return data_; }
    ImageView view() const;

    void setInterpolation(Interpolation quality) { interpolation_ = quality; }
    Interpolation interpolation() const { return interpolation_; }

    // Sets every byte of the bitmap to 0.
    void clear();

    // Draws the whole image stretched to rect (aspect not kept), clipped to
    // the bitmap. Every bitmap pixel inside rect is replaced, never blended,
    // by an opaque one: its ignored byte becomes 0xFF.
    void drawImage(const Rect& rect, const ImageView& image);

private:
    BitmapContext(uint8_t* data, int width, int height, size_t bytesPerRow)
        : data_(data), width_(width), height_(height), bytesPerRow_(bytesPerRow) {}

    uint8_t* data_;
    int width_;
    int height_;
    size_t bytesPerRow_;
    Interpolation interpolation_ = Interpolation::High;
};

}  // namespace imageio
