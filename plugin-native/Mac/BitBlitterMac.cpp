/*
 * Draws a preview buffer, grey or RGBX, onto the CoreGraphics context carried by the window's draw
 * event.
 */
#include "Mac/BitBlitterMac.h"

#include <fb/PluginEvent.h>

#include <imageio/BitmapContext.h>

#include <cstdio>

void BitBlitterMac::drawImage(FB::PluginWindow*, FB::PluginEvent* event, uint8_t* pixels, int width,
                              int height, bool grey) {
    // Any other kind of event casts to null and is reported on stdout, with nothing drawn.
    auto* draw = FB::ptr_cast<FB::CoreGraphicsDraw>(event);
    imageio::BitmapContext* context = draw ? draw->context : nullptr;
    if (!context) {
        std::printf("Error: no coregraphics context to draw to.\n");
        std::fflush(stdout);
        return;
    }
    // A 1 x 1 preview (the blank a stopped camera leaves) draws nothing.
    if (width <= 1 || height <= 1) return;

    imageio::ImageView image;
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.format = grey ? imageio::PixelFormat::Grey8 : imageio::PixelFormat::RGBX;
    // Rows are packed: a 640-pixel row is 640 bytes when grey and 2,560 bytes when RGBX.
    image.bytesPerRow = grey ? size_t(width) : size_t(width) * 4;

    // The context's interpolation is put back afterwards, so later drawing on the same context
    // keeps its own setting.
    const imageio::Interpolation saved = context->interpolation();
    context->setInterpolation(imageio::Interpolation::None);
    const FB::Rect& b = draw->bounds;
    // Stretched to the whole window; the aspect is not kept.
    context->drawImage(imageio::Rect{0, 0, b.right - b.left, b.bottom - b.top}, image);
    context->setInterpolation(saved);
}
