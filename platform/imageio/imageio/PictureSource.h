#pragma once
// Opening a picture file or an in-memory picture and decoding its first image.
// The decoder is chosen by the leading bytes, never by the file name.

#include <imageio/BitmapContext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imageio {

// Pictures with more pixels than this are refused by every decoder, so a
// hostile header cannot make us allocate gigabytes.
constexpr int64_t kMaxPixels = 100'000'000;
// Files larger than this are not read at all.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;

bool withinPixelLimit(int64_t width, int64_t height);

enum class PictureFormat { Unknown, Jpeg, Png, Gif, Bmp };

PictureFormat detectFormat(const uint8_t* bytes, size_t length);

struct Size {
    int width = 0;
    int height = 0;
};

// Told the picture's own size, answers the size it will be drawn at; a
// decoder may then decode at a reduced size that is still at least that big.
using DrawSizeHint = std::function<Size(int width, int height)>;

// A decoded first image. width and height are the picture's own size; the
// raster holds it as RGBX, top row first, transparent parts composited onto
// black, and may be smaller than the own size when a draw size was hinted.
struct FreeDeleter {
    void operator()(uint8_t* p) const;
};

struct Picture {
    int width = 0;
    int height = 0;
    int rasterWidth = 0;
    int rasterHeight = 0;
    std::unique_ptr<uint8_t[], FreeDeleter> raster;  // rasterWidth x rasterHeight x 4 bytes

    ImageView view() const;
};

class PictureSource {
public:
    // Null when the path is not a readable regular file (a missing path, a
    // directory) or the file is larger than kMaxFileBytes.
    static std::unique_ptr<PictureSource> createWithPath(const std::string& path);
    // Copies the bytes. Null when there are none.
    static std::unique_ptr<PictureSource> createWithData(const uint8_t* bytes, size_t length);

    PictureFormat format() const { return detectFormat(bytes_.data(), bytes_.size()); }

    // Decodes the first image. Null for an unknown format, a damaged or
    // truncated file, or a picture over kMaxPixels.
    std::unique_ptr<Picture> createPicture(const DrawSizeHint& drawSize = {}) const;

private:
    explicit PictureSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::vector<uint8_t> bytes_;
};

}  // namespace imageio
