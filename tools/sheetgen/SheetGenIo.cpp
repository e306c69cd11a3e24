// Pictures as grey PNG files.
#include "SheetGen.h"

#include <png.h>

#include <stdexcept>

namespace sheetgen {

void writePng(const std::string& path, const Picture& picture) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() != std::size_t(picture.width) * picture.height)
        throw std::runtime_error("picture has no valid pixels");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_GRAY;
    // The row stride passed is picture.width because each grey pixel is one byte, which matches
    // the pixel buffer's stride = width layout checked just above.
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), picture.width, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    // The size cap is applied before any pixel buffer is allocated. begin_read succeeded and holds
    // libpng state, so it is released here before throwing.
    if (image.width > 20000 || image.height > 20000) {
        png_image_free(&image);
        throw std::runtime_error("picture too large: " + path);
    }
    // Setting the format after begin_read asks libpng to convert colour, alpha or other bit depths
    // to 8-bit grey. PNG_IMAGE_SIZE then yields width * height bytes.
    image.format = PNG_FORMAT_GRAY;
    Picture pic;
    pic.width = int(image.width);
    pic.height = int(image.height);
    pic.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng derive it from width and format, so rows land packed at stride
    // = width.
    if (!png_image_finish_read(&image, nullptr, pic.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    return pic;
}

} // namespace sheetgen
