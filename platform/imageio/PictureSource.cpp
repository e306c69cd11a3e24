/*
 * Gathers a picture's bytes from a regular file or a caller's buffer into an owned vector, then
 * decodes the first image into a Picture whose raster comes from malloc or calloc and is released
 * by FreeDeleter. The factories only collect bytes, and format() re-detects the format from the
 * leading bytes on every call. createPicture dispatches to one decoder and turns a decoder's false
 * or a bad_alloc into null. Decoders share allocatePicture, which applies the pixel limit before
 * any allocation, and compositeOnBlack, which flattens RGBA to opaque RGBX.
 */
#include <imageio/PictureSource.h>

#include "Decoders.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace imageio {

// Each side is checked before the product so that width * height stays below about 1e16 and cannot
// overflow int64; for example 100000 x 2000 passes on each side but is refused at 2e8 pixels.
bool withinPixelLimit(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
           width * height <= kMaxPixels;
}

PictureFormat detectFormat(const uint8_t* bytes, size_t length) {
    auto startsWith = [&](const char* magic, size_t n) {
        return length >= n && std::memcmp(bytes, magic, n) == 0;
    };
    // The null check runs before startsWith, and startsWith tests length before memcmp, so no
    // magic check reads past the buffer.
    if (!bytes) return PictureFormat::Unknown;
    if (startsWith("\xFF\xD8\xFF", 3)) return PictureFormat::Jpeg;
    if (startsWith("\x89PNG\r\n\x1A\n", 8)) return PictureFormat::Png;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return PictureFormat::Gif;
    // A buffer that starts with "BM" but has fewer than 26 bytes is reported as Unknown.
    if (startsWith("BM", 2) && length >= 26) return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

void FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

ImageView Picture::view() const {
    // Rows are packed with no padding, so a 640-wide raster has 2560 bytes a row; the raster size
    // is used here, not the picture's own size.
    return ImageView{raster.get(), rasterWidth, rasterHeight, size_t(rasterWidth) * 4,
                     PixelFormat::RGBX};
}

namespace {

// Closes the descriptor on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::unique_ptr<PictureSource> PictureSource::createWithPath(const std::string& path) {
    // O_NONBLOCK keeps open itself from waiting on a FIFO that has no writer, so the fstat check
    // below gets to refuse it.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return nullptr;
    struct stat st;
    // Only regular files: a directory cannot be read and a FIFO could block.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes)
        return nullptr;
    std::vector<uint8_t> bytes;
    try {
        // st_size is at most kMaxFileBytes at this point; an allocation failure returns null
        // instead of throwing out of the factory.
        bytes.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;  // the file shrank while we read it
        done += size_t(n);
    }
    // Trims the buffer to what was read, so a file that shrank gives a shorter buffer, and bytes
    // added after the fstat are not read.
    bytes.resize(done);
    return std::unique_ptr<PictureSource>(new PictureSource(std::move(bytes)));
}

std::unique_ptr<PictureSource> PictureSource::createWithData(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return nullptr;
    return std::unique_ptr<PictureSource>(
        new PictureSource(std::vector<uint8_t>(bytes, bytes + length)));
}

std::unique_ptr<Picture> PictureSource::createPicture(const DrawSizeHint& drawSize) const {
    auto picture = std::make_unique<Picture>();
    const uint8_t* b = bytes_.data();
    const size_t n = bytes_.size();
    bool ok = false;
    try {
        switch (format()) {
        // Only the JPEG decoder receives the draw-size hint; the other formats always decode at
        // full size.
        case PictureFormat::Jpeg: ok = detail::decodeJpeg(b, n, drawSize, *picture); break;
        case PictureFormat::Png: ok = detail::decodePng(b, n, *picture); break;
        case PictureFormat::Gif: ok = detail::decodeGif(b, n, *picture); break;
        case PictureFormat::Bmp: ok = detail::decodeBmp(b, n, *picture); break;
        case PictureFormat::Unknown: break;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) return nullptr;
    return picture;
}

namespace detail {

bool allocatePicture(Picture& picture, int64_t width, int64_t height, bool clear) {
    if (!withinPixelLimit(width, height)) return false;
    // Under the limit this is at most 400,000,000 bytes, so the size_t product cannot overflow.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // malloc and calloc leave large blocks untouched until written, so a
    // tiny file claiming a huge picture costs little before it fails.
    picture.raster.reset(static_cast<uint8_t*>(clear ? std::calloc(bytes, 1) : std::malloc(bytes)));
    if (!picture.raster) return false;
    // Both int casts are safe because withinPixelLimit caps each side at kMaxPixels.
    picture.width = picture.rasterWidth = int(width);
    picture.height = picture.rasterHeight = int(height);
    return true;
}

void compositeOnBlack(const uint8_t* rgba, size_t pixelCount, uint8_t* rgbx) {
    for (size_t i = 0; i < pixelCount; ++i, rgba += 4, rgbx += 4) {
        // Alpha is read before any byte of the pixel is written, so the loop also works in place
        // when rgba and rgbx are the same buffer.
        const unsigned a = rgba[3];
        // Multiplies by alpha with rounding to nearest; for example, red 200 with alpha 128 gives
        // (25600 + 127) / 255 = 100.
        rgbx[0] = uint8_t((rgba[0] * a + 127) / 255);
        rgbx[1] = uint8_t((rgba[1] * a + 127) / 255);
        rgbx[2] = uint8_t((rgba[2] * a + 127) / 255);
        rgbx[3] = 0xFF;
    }
}

}  // namespace detail
}  // namespace imageio
