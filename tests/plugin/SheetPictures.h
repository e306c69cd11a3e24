#pragma once
// Generated sheets as colour pictures for the image-file writers.

#include "Fixtures.h"
#include "SheetGen.h"

namespace plugintest {

inline fixtures::RgbImage rgbOf(const sheetgen::Picture& pic) {
    fixtures::RgbImage img;
    img.width = pic.width;
    img.height = pic.height;
    img.pixels.reserve(pic.pixels.size());
    for (uint8_t g : pic.pixels)
        img.pixels.push_back({g, g, g});
    return img;
}

inline fixtures::RgbImage rgbOf(const sheetgen::PictureSpec& spec) {
    return rgbOf(sheetgen::render(spec));
}

} // namespace plugintest
