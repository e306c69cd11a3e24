#include "TiffImageSource.h"

#include <fb/logging.h>

#include <imageio/PictureSource.h>

#include <cstdarg>
#include <cstdio>
#include <new>

#include <tiffio.h>

namespace {

constexpr const char* kTiffImageSourceLog = "TiffImageSource";

// libtiff's complaints go to the debug log rather than standard error.
int logTiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    FB::Log::debug(kTiffImageSourceLog, std::string(module ? module : "libtiff") + ": " + text);
    return 1;
}

TIFF* openTiff(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, logTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, logTiffMessage, nullptr);
    // No single allocation of libtiff's own beyond what our page limit allows.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, imageio::kMaxPixels * 4);
    // "m": read rather than map, so a file cut short under us cannot fault.
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace

struct TiffImageSource::Handle {
    TIFF* tif;
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
};

TiffImageSource::TiffImageSource(const std::string& path)
    : ImageSource(path), tiff(new Handle{openTiff(path)}) {}

TiffImageSource::~TiffImageSource() = default;

bool TiffImageSource::next() {
    if (broken) return false;
    if (!tiff->tif) {
        broken = true;
    } else if (page > 0) {
        // The end of the chain is no damage; a link to a directory that
        // cannot be read (past the end, cut short, looping) is.
        if (TIFFLastDirectory(tiff->tif)) return false;
        broken = TIFFReadDirectory(tiff->tif) != 1;
    }
    ++page;
    return true;
}

ImageData TiffImageSource::getData() {
    ImageData data;
    if (broken || page < 1) return data;
    uint32_t width = 0, height = 0;
    if (TIFFGetField(tiff->tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff->tif, TIFFTAG_IMAGELENGTH, &height) != 1)
        return data;
    // The sizes come from the file: refuse absurd ones before allocating.
    if (!imageio::withinPixelLimit(width, height)) return data;
    const size_t count = size_t(width) * size_t(height);
    // Cleared, so a page read only in part never shows stale memory.
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[count]());
    if (!raster) return data;
    if (TIFFReadRGBAImage(tiff->tif, width, height, raster.get(), 0) != 1) return data;

    boost::shared_array<uint8_t> pixels(new (std::nothrow) uint8_t[count * 3]);
    if (!pixels) return data;
    uint8_t* out = pixels.get();
    for (size_t i = 0; i < count; ++i, out += 3) {
        const uint32_t v = raster[i];
        out[0] = uint8_t(v & 0xFF);
        out[1] = uint8_t((v >> 8) & 0xFF);
        out[2] = uint8_t((v >> 16) & 0xFF);
    }
    data.pixels = pixels;
    data.width = int32_t(width);
    data.height = int32_t(height);
    data.format = ImageData::RgbBottomUp;  // libtiff's raster starts with the bottom row
    return data;
}

std::string TiffImageSource::getReportFilename() {
    if (!tiff->tif) return ImageSource::getReportFilename();
    return ImageSource::getReportFilename() + " Image #" + std::to_string(page);
}
