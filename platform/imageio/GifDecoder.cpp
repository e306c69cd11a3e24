// GIF through giflib, record by record rather than slurping the whole file:
// only the first image is decoded, and its size is checked before any
// pixel buffer is allocated.
#include "Decoders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

namespace imageio::detail {

namespace {

struct MemoryReader {
    const uint8_t* bytes;
    size_t length;
    size_t position;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (wanted <= 0) return 0;
    const size_t n = std::min(size_t(wanted), reader->length - reader->position);
    std::memcpy(out, reader->bytes + reader->position, n);
    reader->position += n;
    return int(n);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// Reads the first image's rows (in file order, de-interlacing) onto the canvas.
bool readImage(GifFileType* gif, int transparent, Picture& picture) {
    const GifImageDesc& desc = gif->Image;
    const int64_t w = desc.Width, h = desc.Height;
    // The picture is the first frame itself; its place on the logical
    // screen is not kept. Scanned and camera pictures fill the screen, and
    // a few bytes declaring a vast screen around a small frame would
    // otherwise cost a vast canvas.
    if (!allocatePicture(picture, w, h, true)) return false;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return false;

    std::vector<GifPixelType> line(static_cast<size_t>(w));
    auto writeRow = [&](int64_t y) {
        uint8_t* out = picture.raster.get() + size_t(y) * size_t(w) * 4;
        for (int64_t x = 0; x < w; ++x, out += 4) {
            const int index = line[size_t(x)];
            if (index == transparent || index >= map->ColorCount) continue;
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
            out[3] = 0xFF;
        }
    };
    // An interlaced image comes in four passes over its rows; a plain one in
    // a single pass over every row.
    static const int kStart[] = {0, 4, 2, 1};
    static const int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = desc.Interlace ? kStep[pass] : 1;
        for (int64_t y = kStart[pass]; y < h; y += step) {
            if (DGifGetLine(gif, line.data(), int(w)) == GIF_ERROR) return false;
            writeRow(y);
        }
    }
    return true;
}

}  // namespace

bool decodeGif(const uint8_t* bytes, size_t length, Picture& picture) {
    MemoryReader reader{bytes, length, 0};
    int error = 0;
    GifCloser closer{DGifOpen(&reader, readFromMemory, &error)};
    GifFileType* gif = closer.gif;
    if (!gif) return false;
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return false;
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE:
            return DGifGetImageDesc(gif) != GIF_ERROR && readImage(gif, transparent, picture);
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            break;
        }
        case TERMINATE_RECORD_TYPE:
            return false;  // no image at all
        default:
            break;
        }
    }
}

}  // namespace imageio::detail
