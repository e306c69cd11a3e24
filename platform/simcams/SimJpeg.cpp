/*
 * Builds JPEGs in memory with libjpeg for the camera emulators, and cuts a JPEG down to its scan
 * data. encodeJpeg422 forces 2x1 luma sampling and can swap in the cameras' quantisation tables,
 * which it first turns from zig-zag into natural order. testJpeg feeds it a generated picture, and
 * testJpegOfAtLeast grows that picture until the output is large enough. Fatal libjpeg errors jump
 * back into encodeJpeg422, which then returns an empty result.
 */
#include "simcams/SimJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <csetjmp>

namespace simcam {

namespace {

// The cameras' tables as they stand in their header (zig-zag order).
const unsigned cameraLuma[64] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 5, 3, 3, 3, 3, 3, 6,
                                 4, 4, 3, 5, 7, 6, 7, 7, 7, 6, 7, 6, 8, 8, 11, 9, 8, 8, 10, 8, 6, 7,
                                 9, 13, 9, 10, 11, 11, 12, 12, 12, 7, 9, 13, 14, 13, 12, 14, 11, 12, 12, 12};
// Only the first 15 chroma values are listed; encodeJpeg422 fills the remaining 49 with 12.
const unsigned cameraChromaHead[15] = {2, 2, 2, 3, 2, 3, 6, 3, 3, 6, 12, 8, 7, 8, 12};

// Position in natural order of the k-th zig-zag coefficient.
const int zigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// pub must come first, so that the info->err pointer can be cast back to the whole struct.
struct ErrorJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onError(j_common_ptr info)
{
    // Replaces libjpeg's default exit on a fatal error; it never returns, jumping to the setjmp in
    // encodeJpeg422 instead.
    longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

void addTable(jpeg_compress_struct& info, int which, const unsigned (&zigzagValues)[64])
{
    unsigned natural[64];
    for (int k = 0; k < 64; ++k)
        natural[zigZag[k]] = zigzagValues[k];
    // Scale 100 keeps the values as given, and TRUE limits them to the baseline range.
    jpeg_add_quant_table(&info, which, natural, 100, TRUE);
}

}

Bytes encodeJpeg422(const uint8_t* rgb, int width, int height, int quality, bool cameraTables)
{
    if (!rgb || width <= 0 || height <= 0)
        return {};
    jpeg_compress_struct info;
    ErrorJump error;
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = onError;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Reached again through onError: the compressor is destroyed and any buffer libjpeg grew is
    // freed.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // The camera tables then overwrite slots 0 and 1, so quality has no effect on them.
    jpeg_set_quality(&info, quality, TRUE);
    if (cameraTables) {
        unsigned chroma[64];
        for (int k = 0; k < 64; ++k)
            chroma[k] = k < 15 ? cameraChromaHead[k] : 12;
        addTable(info, 0, cameraLuma);
        addTable(info, 1, reinterpret_cast<const unsigned(&)[64]>(chroma));
    }
    // 2x1 luma against 1x1 chroma: each chroma sample covers two columns of one row, which gives
    // 4:2:2.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
    info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        // Each row is width * 3 bytes from the start of rgb; libjpeg only reads it, and the
        // const_cast just fits its row type.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(y) * size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes result(out, out + outSize);
    free(out);
    return result;
}

Bytes testJpeg(int width, int height, bool cameraTables)
{
    Bytes rgb(size_t(width) * size_t(height) * 3);
    // A fixed seed, so the same sizes always give the same pixels.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Some grain, so the picture is as hard to compress as a photograph.
            noise = noise * 1103515245u + 12345u;
            // grain runs from -10 to 10; squares of 16x16 where x/16 + y/16 is a multiple of 3 get
            // channels 40, 90 and 140, all others 200, each plus grain.
            const int grain = int((noise >> 16) % 21) - 10;
            const bool bar = (x / 16 + y / 16) % 3 == 0;
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t((bar ? 40 + 50 * c : 200) + grain);
        }
    }
    return encodeJpeg422(rgb.data(), width, height, 85, cameraTables);
}

Bytes testJpegOfAtLeast(size_t bytes, bool cameraTables)
{
    // Widths 1024, 1280 and so on, with heights 768, 960 and so on; there is no upper bound, so
    // only a large enough or empty result ends the loop.
    for (int width = 1024;; width += 256) {
        Bytes jpeg = testJpeg(width, width * 3 / 4, cameraTables);
        if (jpeg.empty() || jpeg.size() >= bytes)
            return jpeg;
    }
}

Bytes scanData(const Bytes& jpeg)
{
    // Segment by segment, so table bytes are never taken for a marker.
    size_t i = 2;
    // Skips the first two bytes and then jumps over each segment by its big-endian length, which
    // counts its own two bytes, so FF E0 00 10 moves 18 bytes on. A non-FF byte at a segment
    // start, or too few bytes left, gives an empty result.
    while (i + 3 < jpeg.size() && jpeg[i] == 0xFF) {
        if (jpeg[i + 1] == 0xDA)
            return Bytes(jpeg.begin() + long(i), jpeg.end());
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return {};
}

}  // namespace simcam
