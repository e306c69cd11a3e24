#include "Decoders.h"

#include <png.h>

namespace imageio::detail {

bool decodePng(const uint8_t* bytes, size_t length, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, length)) return false;
    // From here on every failure path must free the reader.
    struct Reader {
        png_image& image;
        ~Reader() { png_image_free(&image); }
    } reader{image};
    if (!allocatePicture(picture, image.width, image.height, false)) return false;
    image.format = PNG_FORMAT_RGBA;
    // Decoded straight into the raster, then composited in place.
    if (!png_image_finish_read(&image, nullptr, picture.raster.get(), 0, nullptr)) return false;
    compositeOnBlack(picture.raster.get(), size_t(picture.width) * size_t(picture.height),
                     picture.raster.get());
    return true;
}

}  // namespace imageio::detail
