// JPEG decoding and encoding with libjpeg. libjpeg reports fatal errors
// through a callback that must not return, so both directions use
// setjmp/longjmp; the functions holding the jump buffer keep only plain
// locals, and everything owned lives in objects outside them.
#include <imageio/JpegEncoder.h>

#include "Decoders.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace imageio {

namespace {

// A progressive file can ask for thousands of scans over one picture;
// real cameras and scanners use a dozen at most.
constexpr long kMaxScans = 256;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool truncated;   // a scan's data ran out
    bool endedEarly;  // the bytes ended before the end-of-image marker
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    // Warnings are not printed. A scan whose data runs out (at the end of
    // the bytes or at the next marker) is remembered because libjpeg would
    // otherwise hand back a grey-filled picture as a success. Reaching the
    // end of the bytes is only noted (see scansMissing): the decoder reads
    // ahead, so a complete picture that lacks only its closing marker warns
    // too.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) err->truncated = true;
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->endedEarly = true;
}

void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        onError(cinfo);
}

void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.truncated = false;
    err.endedEarly = false;
}

// Whether a file read whole before decoding (several scans) still misses
// scans when its bytes ended early: a progressive file is complete only once
// every coefficient of every component has all its bits; for sequential
// scans libjpeg keeps no such record, so a missing end is taken as a cut.
bool scansMissing(jpeg_decompress_struct& cinfo, bool endedEarly) {
    if (!endedEarly || !jpeg_has_multiple_scans(&cinfo)) return false;
    if (!cinfo.progressive_mode || !cinfo.coef_bits) return true;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0) return true;
    return false;
}

// CMYK as written by common editors is stored inverted (Adobe marker).
void cmykRowToRgbx(uint8_t* row, int width, bool inverted) {
    for (int x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = uint8_t(c * k / 255);
        row[1] = uint8_t(m * k / 255);
        row[2] = uint8_t(y * k / 255);
        row[3] = 0xFF;
    }
}

// The smallest libjpeg scale (n/8) whose output still covers the draw size.
void chooseScale(jpeg_decompress_struct& cinfo, Size want) {
    for (unsigned num = 1; num <= 8; ++num) {
        cinfo.scale_num = num;
        cinfo.scale_denom = 8;
        jpeg_calc_output_dimensions(&cinfo);
        if (int64_t(cinfo.output_width) >= want.width && int64_t(cinfo.output_height) >= want.height)
            return;
    }
}

}  // namespace

namespace detail {

bool decodeJpeg(const uint8_t* bytes, size_t length, const DrawSizeHint& drawSize, Picture& picture) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    if (!withinPixelLimit(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    const int ownWidth = int(cinfo.image_width);
    const int ownHeight = int(cinfo.image_height);
    Size want{ownWidth, ownHeight};
    if (drawSize) want = drawSize(ownWidth, ownHeight);
    chooseScale(cinfo, want);
    jpeg_start_decompress(&cinfo);
    // A progressive file is read whole here; a file cut short ends now
    // rather than after filling a large picture with grey.
    if (err.truncated || scansMissing(cinfo, err.endedEarly)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool allocated = false;
    try {
        allocated = cinfo.output_components == 4 &&
                    allocatePicture(picture, cinfo.output_width, cinfo.output_height, false);
    } catch (const std::bad_alloc&) {
    }
    if (!allocated) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    picture.width = ownWidth;
    picture.height = ownHeight;
    const size_t stride = size_t(picture.rasterWidth) * 4;
    // Several rows a call spare libjpeg's per-call work on every row.
    constexpr JDIMENSION kRowsPerRead = 16;
    JSAMPROW rows[kRowsPerRead];
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min(kRowsPerRead, cinfo.output_height - first);
        for (JDIMENSION k = 0; k < count; ++k) rows[k] = picture.raster.get() + size_t(first + k) * stride;
        const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, count);
        if (read == 0) break;
        if (cmyk)
            for (JDIMENSION k = 0; k < read; ++k) cmykRowToRgbx(rows[k], picture.rasterWidth, cinfo.saw_Adobe_marker);
    }
    if (!err.truncated) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return !err.truncated;
}

}  // namespace detail

namespace {

// libjpeg allocates the output with malloc and may grow it; free() on
// every path, also after a longjmp.
struct MemoryDestination {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~MemoryDestination() { std::free(buffer); }
};

bool compressRgbx(const uint8_t* rgbx, int width, int height, size_t bytesPerRow, int quality,
                  MemoryDestination& dest) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &dest.buffer, &dest.size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgbx + size_t(cinfo.next_scanline) * bytesPerRow);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const uint8_t* rgbx, int width, int height, size_t bytesPerRow,
                                double quality) {
    if (!rgbx || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4) return {};
    const int q = std::clamp(int(std::lround(quality * 100.0)), 1, 100);
    MemoryDestination dest;
    if (!compressRgbx(rgbx, width, height, bytesPerRow, q, dest) || !dest.buffer) return {};
    return std::vector<uint8_t>(dest.buffer, dest.buffer + dest.size);
}

}  // namespace imageio
