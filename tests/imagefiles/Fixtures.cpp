/*
 * Builds small, fixed RGB pictures and encodes them into JPEG, PNG, GIF and TIFF bytes with
 * libjpeg, libpng's simplified API, giflib and libtiff, and into BMP by hand. An RgbImage from
 * quadrants or cameraLike goes into an encoder, which returns Bytes. The patch functions then
 * rewrite header fields of those bytes in place, reading little-endian TIFF fields through get16
 * and get32. The TIFF encoder needs a path, so it writes into a folder from tempDir and reads the
 * file back. tempDir hands out folders under one root per process in the system temporary
 * directory, and that root is removed at exit.
 */
#include "Fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>
#include <unistd.h>

namespace fixtures {

RgbImage quadrants(int width, int height) {
    RgbImage img{width, height, {}};
    img.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The halves split at width / 2 and height / 2 by integer division, so with width 5,
            // columns 2 to 4 count as right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            Rgb c = !bottom ? (!right ? Rgb{255, 0, 0} : Rgb{0, 255, 0})
                            : (!right ? Rgb{0, 0, 255} : Rgb{255, 255, 255});
            img.pixels[size_t(y) * size_t(width) + size_t(x)] = c;
        }
    return img;
}

RgbImage cameraLike(int width, int height) {
    RgbImage img{width, height, {}};
    img.pixels.resize(size_t(width) * size_t(height));
    // A fixed seed makes the noise, and with it every byte of the picture, the same on each run.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A left-to-right gradient from 150 up to 229, since 80 * x / width stays below 80.
            int base = 150 + 80 * x / width;
            // Rows of bubbles and a frame like an answer sheet.
            const int cx = x % 40 - 20, cy = y % 30 - 15;
            // Dark discs of radius under 8, centred in each 40x30 cell, drawn only in cells whose
            // column plus row is a multiple of 3.
            if (cx * cx + cy * cy < 64 && (x / 40 + y / 30) % 3 == 0) base = 40;
            if (x % 200 < 6 || y % 150 < 6) base = 30;
            auto v = [&](int d) { return uint8_t(std::clamp(base + d + noise(rng), 0, 255)); };
            // Each call of v draws fresh noise. A braced list is evaluated left to right, so the
            // three channels take the noise in a fixed order.
            img.pixels[size_t(y) * size_t(width) + size_t(x)] = {v(0), v(-4), v(-10)};
        }
    return img;
}

std::vector<uint8_t> toRgbx(const RgbImage& image) {
    std::vector<uint8_t> out(image.pixels.size() * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        out[i * 4] = image.pixels[i].r;
        out[i * 4 + 1] = image.pixels[i].g;
        out[i * 4 + 2] = image.pixels[i].b;
        out[i * 4 + 3] = 0xFF;
    }
    return out;
}

namespace {

// Compresses height rows that fillRow writes (components bytes a pixel).
template <class FillRow>
Bytes compressJpeg(int width, int height, int components, J_COLOR_SPACE space, int quality,
                   bool progressive, FillRow fillRow) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // libjpeg's standard error handler, which ends the process on a fatal error rather than
    // returning.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself. It is copied and released with free
    // once compression ends.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    // The colour space and component count are set before jpeg_set_defaults, which picks its
    // defaults from them.
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation table entries to the baseline range.
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    while (cinfo.next_scanline < cinfo.image_height) {
        // fillRow fills the scanline about to be written, one row per call, top row first.
        fillRow(int(cinfo.next_scanline), row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer stays valid after jpeg_destroy_compress, so it is copied here and only then freed.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

Bytes jpeg(const RgbImage& image, int quality, bool progressive, bool grey) {
    return compressJpeg(image.width, image.height, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB, quality,
                        progressive, [&](int y, uint8_t* row) {
                            for (int x = 0; x < image.width; ++x) {
                                const Rgb c = image.at(x, y);
                                if (grey) {
                                    row[x] = c.r;
                                } else {
                                    row[x * 3] = c.r;
                                    row[x * 3 + 1] = c.g;
                                    row[x * 3 + 2] = c.b;
                                }
                            }
                        });
}

Bytes jpegCmyk(int width, int height, uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    // jpeg_set_defaults writes an Adobe marker for CMYK.
    return compressJpeg(width, height, 4, JCS_CMYK, 100, false, [&](int, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            // Each ink is stored as 255 minus its amount. The row index is ignored, so every
            // scanline gets the same bytes.
            row[x * 4] = uint8_t(255 - c);
            row[x * 4 + 1] = uint8_t(255 - m);
            row[x * 4 + 2] = uint8_t(255 - y);
            row[x * 4 + 3] = uint8_t(255 - k);
        }
    });
}

Bytes png(const RgbImage& image, const std::vector<uint8_t>* alpha) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = png_uint_32(image.width);
    pi.height = png_uint_32(image.height);
    pi.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> px(image.pixels.size() * size_t(channels));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        px[i * size_t(channels)] = image.pixels[i].r;
        px[i * size_t(channels) + 1] = image.pixels[i].g;
        px[i * size_t(channels) + 2] = image.pixels[i].b;
        // alpha must hold one byte per pixel. The index uses 4 because this branch runs only with
        // four channels.
        if (alpha) px[i * 4 + 3] = (*alpha)[i];
    }
    png_alloc_size_t size = 0;
    // The first call, given no buffer, only reports the size needed.
    if (!png_image_write_to_memory(&pi, nullptr, &size, 0, px.data(), 0, nullptr))
        throw std::runtime_error("png size");
    Bytes out(size);
    if (!png_image_write_to_memory(&pi, out.data(), &size, 0, px.data(), 0, nullptr))
        throw std::runtime_error("png write");
    // The second call sets size to the number of bytes actually written.
    out.resize(size);
    return out;
}

namespace {
// giflib's output callback: it appends the n bytes to the Bytes given to EGifOpen and reports all
// n as written.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}
}  // namespace

Bytes gif(int width, int height, const std::vector<uint8_t>& indices, const std::vector<Rgb>& palette,
          int transparent, bool interlaced) {
    Bytes out;
    int error = 0;
    GifFileType* g = EGifOpen(&out, gifWrite, &error);
    // GIF colour tables hold a power of two of entries, at least 2. For example, 5 palette colours
    // give a table of 8.
    int colours = 2;
    while (colours < int(palette.size())) colours *= 2;
    ColorMapObject* map = GifMakeMapObject(colours, nullptr);
    for (size_t i = 0; i < palette.size(); ++i)
        map->Colors[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
    // Marks the file as GIF89, the version that carries graphics control extensions.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, width, height, 8, 0, map);
    if (transparent >= 0) {
        // Zero-initialised apart from the transparent index, so no delay and no disposal method
        // are set.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    }
    // One frame covering the whole screen at (0, 0), with no local colour table.
    EGifPutImageDesc(g, 0, 0, width, height, interlaced, nullptr);
    // EGifPutLine takes a non-const buffer, so each row is copied into this one first.
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    auto put = [&](int y) {
        std::memcpy(line.data(), indices.data() + size_t(y) * size_t(width), size_t(width));
        EGifPutLine(g, line.data(), width);
    };
    if (interlaced) {
        // The four interlace passes, the order in which an interlaced GIF stores its rows. For
        // height 8 the rows go 0; 4; 2, 6; 1, 3, 5, 7.
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < height; y += step[p]) put(y);
    } else {
        for (int y = 0; y < height; ++y) put(y);
    }
    // Closing writes the trailer and frees g. The colour map is freed only after that.
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
    return out;
}

Bytes bmp(const RgbImage& image) {
    // Each row is padded to a multiple of 4 bytes: width 10 gives 30 bytes, padded to 32.
    const uint32_t rowBytes = (uint32_t(image.width) * 3 + 3) & ~3u;
    const uint32_t dataSize = rowBytes * uint32_t(image.height);
    // The pixel data comes after 54 bytes of headers: the 14-byte file header and the 40-byte info
    // header. The zero fill leaves compression and the remaining fields at 0.
    Bytes out(54 + dataSize, 0);
    // Writes v little-endian, starting at byte at.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(image.width));
    put32(22, uint32_t(image.height));  // positive: bottom row first
    // One plane and 24 bits per pixel.
    out[26] = 1;
    out[28] = 24;
    put32(34, dataSize);
    for (int y = 0; y < image.height; ++y) {
        // Image row y goes to file row height - 1 - y.
        uint8_t* row = out.data() + 54 + size_t(image.height - 1 - y) * rowBytes;
        for (int x = 0; x < image.width; ++x) {
            Rgb c = image.at(x, y);
            // The bytes go in blue, green, red order.
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return out;
}

namespace {

std::filesystem::path processTempRoot() {
    // The process id keeps test processes running at the same time from sharing a root.
    return std::filesystem::temp_directory_path() / ("scrivo-imagefiles-" + std::to_string(::getpid()));
}

void removeProcessTempRoot() {
    // Errors are ignored, since nothing at exit can act on them.
    std::error_code ignored;
    std::filesystem::remove_all(processTempRoot(), ignored);
}

}  // namespace

std::string tempDir(const std::string& name) {
    namespace fs = std::filesystem;
    // A function-local static registers the exit cleanup once per process, on the first call.
    static const bool cleanupRegistered = std::atexit(removeProcessTempRoot) == 0;
    (void)cleanupRegistered;
    fs::path dir = processTempRoot() / name;
    // Anything left by an earlier call with the same name is removed first, so the folder starts
    // empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

Bytes tiff(const std::vector<RgbImage>& pages) {
    // libtiff writes to a path, so the file goes through a temporary folder. Each call reuses and
    // empties that same folder.
    const std::string path = tempDir("tiff-writer") + "/out.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    for (const RgbImage& page : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // One strip holds the whole page.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        // In multi-page files, each directory is marked as one page of many.
        if (pages.size() > 1) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row(size_t(page.width) * 3);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                Rgb c = page.at(x, y);
                row[size_t(x) * 3] = c.r;
                row[size_t(x) * 3 + 1] = c.g;
                row[size_t(x) * 3 + 2] = c.b;
            }
            // Rows are written in order from 0, as writing into a single strip needs.
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
        // Ends this page's directory; the next pass of the loop starts a new one.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    // The file is read only after TIFFClose has flushed it.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Little-endian reads. at throws std::out_of_range past the end.
uint16_t get16(const Bytes& t, size_t at) { return uint16_t(t.at(at) | t.at(at + 1) << 8); }
uint32_t get32(const Bytes& t, size_t at) { return uint32_t(get16(t, at)) | uint32_t(get16(t, at + 2)) << 16; }

}  // namespace

TiffDirectory tiffDirectory(const Bytes& t, int index) {
    // The offset of the first directory sits at byte 4 of the header.
    size_t ifd = get32(t, 4);
    for (int i = 0;; ++i) {
        // A directory is a 2-byte entry count, then 12 bytes per entry, then the 4-byte offset of
        // the next directory. With 15 entries at offset 8, the link is at 8 + 2 + 180 = 190.
        const size_t link = ifd + 2 + size_t(get16(t, ifd)) * 12;
        if (i == index) return {ifd, link};
        // index must be below the number of directories.
        ifd = get32(t, link);
    }
}

void patchTiffTag(Bytes& t, uint16_t tag, uint32_t value) {
    const size_t ifd = tiffDirectory(t, 0).offset;
    const unsigned n = get16(t, ifd);
    for (unsigned i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if (get16(t, e) != tag) continue;
        // The type becomes LONG, and the value goes into the entry's own 4-byte value field at e +
        // 8, little-endian. The count at e + 4 is left as it is.
        t[e + 2] = 4;  // LONG
        t[e + 3] = 0;
        for (int k = 0; k < 4; ++k) t[e + 8 + size_t(k)] = uint8_t(value >> (8 * k));
        return;
    }
    throw std::runtime_error("tag not found");
}

void patchJpegSize(Bytes& j, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < j.size(); ++i) {
        // The first baseline or progressive start-of-frame marker, found by a byte scan that
        // begins after the start-of-image marker.
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            // After the marker (2 bytes), the length (2) and the precision (1) come the height and
            // the width, each big-endian.
            j[i + 5] = uint8_t(height >> 8);
            j[i + 6] = uint8_t(height);
            j[i + 7] = uint8_t(width >> 8);
            j[i + 8] = uint8_t(width);
            return;
        }
    }
    throw std::runtime_error("no SOF");
}

void patchPngSize(Bytes& p, uint32_t width, uint32_t height) {
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    auto put32be = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put32be(16, width);
    put32be(20, height);
    // The CRC covers the chunk type and the 13 data bytes, 17 bytes from offset 12. It is stored
    // big-endian right after them, at 29.
    const uLong crc = crc32(crc32(0, nullptr, 0), p.data() + 12, 17);
    put32be(29, uint32_t(crc));
}

void writeFile(const std::string& path, const Bytes& bytes) {
    // Binary mode, replacing any earlier contents.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace fixtures
