#include "Mac/ImageFileLoaderMac.h"

#include <fb/logging.h>

#include <imageio/BitmapContext.h>
#include <imageio/JpegEncoder.h>
#include <imageio/PictureSource.h>

#include <climits>
#include <new>
#include <sstream>
#include <stdexcept>

namespace {

constexpr const char* kImageFileLoaderMacLog = "ImageFileLoaderMac";
constexpr double kJpegQuality = 0.45;

// An RGBX bitmap of width x height with its context, or nothing when the
// size is unusable or memory is short.
struct Bitmap {
    boost::shared_array<uint8_t> pixels;
    std::unique_ptr<imageio::BitmapContext> context;
};

Bitmap createBitmap(int width, int height) {
    Bitmap bitmap;
    if (!imageio::withinPixelLimit(width, height)) return bitmap;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    bitmap.pixels.reset(new (std::nothrow) uint8_t[bytes]);
    if (!bitmap.pixels) return bitmap;
    bitmap.context = imageio::BitmapContext::create(bitmap.pixels.get(), width, height, size_t(width) * 4);
    return bitmap;
}

// Draws the picture over the whole bitmap. The bitmap is cleared first only
// when the picture cannot cover it: drawing replaces every pixel of the
// rect, and on the camera path a clear would cost a pass over each frame.
void drawWhole(Bitmap& bitmap, const imageio::Picture& picture) {
    imageio::BitmapContext& ctx = *bitmap.context;
    const imageio::ImageView view = picture.view();
    if (view.empty()) ctx.clear();
    ctx.drawImage(imageio::Rect{0, 0, ctx.width(), ctx.height()}, view);
}

// The raster of a picture decoded at exactly the drawn size, made opaque
// and handed over, since drawing it 1:1 into a new bitmap would copy every
// frame. Empty when the sizes differ.
boost::shared_array<uint8_t> adoptRaster(imageio::Picture& picture, int width, int height) {
    if (!picture.raster || picture.rasterWidth != width || picture.rasterHeight != height) return {};
    uint8_t* raster = picture.raster.get();
    imageio::copyOpaque(raster, raster, size_t(width) * size_t(height));
    return boost::shared_array<uint8_t>(picture.raster.release(), imageio::FreeDeleter());
}

int truncateToInt(double v) {
    if (!(v >= 0) || v > double(INT_MAX)) return 0;
    return int(v);
}

}  // namespace

FitSize fitIntoBox(int pw, int ph, int bw, int bh) {
    if (pw < bw && ph < bh) return {pw, ph};  // never enlarged
    if (ph <= 0) return {0, 0};
    const double aspect = double(pw) / double(ph);
    if (pw > ph) return {bw, truncateToInt(bw / aspect)};
    return {truncateToInt(aspect * bh), bh};
}

boost::shared_array<uint8_t> ImageFileLoaderMac::loadImageData(const uint8_t* bytes, int length,
                                                               int& width, int& height, bool& ok) {
    ok = false;
    auto source = length > 0 ? imageio::PictureSource::createWithData(bytes, size_t(length)) : nullptr;
    if (!source) throw std::runtime_error("CGImageSourceCreateWithURL failed.");

    const int boxWidth = width, boxHeight = height;
    // The decoder is told the drawn size so a JPEG can be decoded at a
    // reduced scale; the fit itself is always computed from the own size.
    auto picture = source->createPicture([&](int pw, int ph) {
        FitSize fit = fitIntoBox(pw, ph, boxWidth, boxHeight);
        return imageio::Size{fit.width, fit.height};
    });
    if (!picture) throw std::runtime_error("CGImageSourceCreate failed.");

    const FitSize fit = fitIntoBox(picture->width, picture->height, boxWidth, boxHeight);
    width = fit.width;
    height = fit.height;
    if (auto pixels = adoptRaster(*picture, width, height)) {
        ok = true;
        return pixels;
    }
    Bitmap bitmap = createBitmap(width, height);
    if (!bitmap.context) {
        const int64_t bytesPerRow = int64_t(width) * 4;
        std::ostringstream text;
        text << "Could not create bitmap context. " << width << "x" << height << " at " << bytesPerRow
             << " bytes per row. Total " << bytesPerRow * height << " bytes.";
        FB::Log::warn(kImageFileLoaderMacLog, text.str());
        throw std::runtime_error("CGBitmapContextCreate failed.");
    }
    bitmap.context->setInterpolation(imageio::Interpolation::High);
    drawWhole(bitmap, *picture);
    ok = true;
    return bitmap.pixels;
}

boost::shared_array<uint8_t> ImageFileLoaderMac::loadImage(const std::string& path, int& width,
                                                           int& height, bool& ok) {
    ok = false;
    if (path.empty() || path.find('\0') != std::string::npos)
        throw std::runtime_error("CFURLCreateFromFileSystemRepresentation failed.");
    auto source = imageio::PictureSource::createWithPath(path);
    if (!source) throw std::runtime_error("CGImageSourceCreateWithURL failed.");
    auto picture = source->createPicture();
    if (!picture) throw std::runtime_error("CGImageSourceCreate failed.");

    width = picture->width;
    height = picture->height;
    if (auto pixels = adoptRaster(*picture, width, height)) {
        ok = true;
        return pixels;
    }
    Bitmap bitmap = createBitmap(width, height);
    if (!bitmap.context) throw std::runtime_error("CGBitmapContextCreate failed.");
    drawWhole(bitmap, *picture);
    ok = true;
    return bitmap.pixels;
}

boost::shared_array<uint8_t> ImageFileLoaderMac::getJpegDataFrom24bpp(uint8_t* pixels, int width,
                                                                     int height, unsigned& length) {
    length = 0;
    if (!pixels || width <= 0 || height <= 0) return {};
    const std::vector<uint8_t> jpeg =
        imageio::encodeJpeg(pixels, width, height, size_t(width) * 4, kJpegQuality);
    if (jpeg.empty()) return {};
    boost::shared_array<uint8_t> out(new uint8_t[jpeg.size()]);
    std::copy(jpeg.begin(), jpeg.end(), out.get());
    length = unsigned(jpeg.size());
    return out;
}
