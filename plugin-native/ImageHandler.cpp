/*
 * Turns colour frames (3 or 4 bytes a pixel) or YUYV frames into a small grey analysis image for
 * the recogniser, and into a colour preview (R, G, B, 0) for the preview drawer. Each frame is
 * handled in the same order. It is checked with validFrame. analysisWanted then sizes the analysis
 * buffer and applies throttling. The frame may be turned by 180 degrees, then analysed unless
 * inhibited, and a preview or debug image is published. finishFrame ends it. The analysis image,
 * the preview, the file settings and the timers each sit under their own mutex, and the debug
 * image name is a process-wide static shared by every handler. The base64 getters only read the
 * stored analysis image and preview.
 */
#include "ImageHandler.h"

#include "BitBlitter.h"
#include "ImageFileLoader.h"
#include "RedrawTarget.h"

#include <Base64.h>
#include <capture/PixelConvert.h>
#include <SVIP.h>
#include <fb/logging.h>
#include <imageio/PictureSource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <pthread.h>
#include <sstream>
#include <vector>

namespace {

// Log tag for every trace and info message written from this file.
const char* const kImageHandlerLog = "ImageHandler";

// Longest inhibit accepted: a day, far above any real use, so ms * 1000 stays
// well inside 64 bits.
constexpr int64_t maxInhibitMs = 24LL * 60 * 60 * 1000;

// One name for the whole process, so setDebugImageName on any handler changes what every handler
// previews and asks the recogniser to keep.
std::mutex debugImageNameMutex;
std::string debugImageName;  // guarded by debugImageNameMutex

// Guards every width * height product that follows; both process entries return on false with no
// preview, redraw or timer ping.
bool validFrame(const uint8_t* data, int width, int height) {
    return data && width > 0 && height > 0 && imageio::withinPixelLimit(width, height);
}

// Widened before multiplying: 46341 x 46341 is 2,147,488,281, past INT_MAX, but fits size_t. Also
// used as a row offset, pixelCount(aw, y).
std::size_t pixelCount(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The trailing () value-initialises the array, so every byte starts at 0; the YUYV flip relies on
// this for an odd last pixel.
boost::shared_array<uint8_t> zeroed(std::size_t bytes) { return boost::shared_array<uint8_t>(new uint8_t[bytes]()); }

// "0x" and the calling thread's identifier in lower-case hexadecimal.
std::string threadTag() {
    std::ostringstream out;
    // Used in file names so that two handlers writing to one folder in the same second, each with
    // its own counters, still get different names.
    out << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(pthread_self()));
    return out.str();
}

void writeFile(const std::string& path, const void* data, std::size_t length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // An unopenable path is skipped without a message, and the fwrite result is not checked.
    if (!file)
        return;
    std::fwrite(data, 1, length, file);
    std::fclose(file);
}

// The processing image blob: u32 width, u32 height (little-endian), pixels.
std::string makeBlob(uint32_t width, uint32_t height, const uint8_t* pixels) {
    // width * height is done in size_t. For 800 x 600 the blob is 480,008 bytes, and width 800
    // (0x320) is stored as bytes 0x20, 0x03, 0, 0.
    std::string blob(8 + static_cast<std::size_t>(width) * height, '\0');
    for (int i = 0; i < 4; ++i) {
        blob[i] = static_cast<char>((width >> (8 * i)) & 0xFF);
        blob[4 + i] = static_cast<char>((height >> (8 * i)) & 0xFF);
    }
    // A null buffer (no frame yet) or a 0 x 0 size leaves just the header, or zeros after it.
    if (pixels && blob.size() > 8)
        std::memcpy(&blob[8], pixels, blob.size() - 8);
    return blob;
}

// Nearest-neighbour source index for destination index i, rounding: the
// product in single precision, the rounding in double precision.
inline int sourceIndex(int i, float scale, int limit) {
    // For example, shrinking 1000 columns to 800 gives scale 1.25. i = 2 gives 2.5 + 0.5 = 3.0, so
    // 3. i = 3 gives 3.75 + 0.5 = 4.25, so 4. The min keeps the index at or below limit - 1.
    const int s = static_cast<int>(static_cast<double>(static_cast<float>(i) * scale) + 0.5);
    return std::min(s, limit - 1);
}

// The grey value of one 3- or 4-byte pixel: the same integer division as
// getGreyscale.
template <int BytesPerPixel>
inline int greyAt(const uint8_t* row, int x) {
    const uint8_t* p = row + static_cast<std::size_t>(x) * BytesPerPixel;
    // Only the first three bytes count, and the division truncates: 255, 255, 254 gives 764 / 3 =
    // 254.
    return (p[0] + p[1] + p[2]) / 3;
}

// Grey values of the given columns of one row, as getGreyscale gives them.
template <int BytesPerPixel>
void greyRow(uint8_t* dst, const uint8_t* row, const int* columns, int count) {
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<uint8_t>(greyAt<BytesPerPixel>(row, columns[i]));
}

// getBlurredPixel for sampled rows and columns. Neighbouring samples share
// source rows, so the grey value of every pixel of a row is worked out once
// and kept while the row is in use; the sums and divisions stay those of
// getBlurredPixel.
template <int BytesPerPixel>
class BlurredRows {
public:
    // frame is not owned and must outlive the object; greys holds slots rows of width grey bytes.
    BlurredRows(const uint8_t* frame, int width, int height)
        : frame(frame), width(width), height(height), greys(slots * static_cast<std::size_t>(width)) {}

    // Rows and columns given are inside the frame.
    void fill(uint8_t* dst, const int* columns, int count, int y) {
        // Edge rows clamp onto themselves as getGreyscale does: at y = 0, above is 0, so row 0 is
        // counted twice.
        const int above = y > 0 ? y - 1 : 0;
        const int below = y < height - 1 ? y + 1 : height - 1;
        // Each fetch names the other two rows as kept, so loading one row never evicts another
        // still needed for this output row.
        const uint8_t* row = greyRow(y, above, below);
        const uint8_t* up = greyRow(above, y, below);
        const uint8_t* down = greyRow(below, y, above);
        for (int i = 0; i < count; ++i) {
            const int x = columns[i];
            const int left = x > 0 ? x - 1 : 0;
            const int right = x < width - 1 ? x + 1 : width - 1;
            // Same five terms as getBlurredPixel. The largest sum, 5 * 255 = 1275, fits an int. At
            // x = 0, left is 0, so row[0] counts twice.
            const int sum = row[x] + row[right] + row[left] + down[x] + up[x];
            dst[i] = static_cast<uint8_t>(sum / 5);
        }
    }

private:
    static constexpr int slots = 4;  // three rows in use, one to fill

    // The grey values of source row y, kept in a slot that holds neither of
    // the other two rows in use.
    const uint8_t* greyRow(int y, int keep1, int keep2) {
        // A row already cached is returned without recomputing; the initial -1 never matches a
        // real row.
        int slot = -1;
        for (int s = 0; s < slots; ++s)
            if (rowOf[s] == y)
                return &greys[s * static_cast<std::size_t>(width)];
        // Rows are unique among slots and at most two slots are kept, so with four slots at least
        // two qualify and slot is never left at -1.
        for (int s = 0; s < slots && slot < 0; ++s)
            if (rowOf[s] != keep1 && rowOf[s] != keep2)
                slot = s;
        rowOf[slot] = y;
        uint8_t* out = &greys[slot * static_cast<std::size_t>(width)];
        // y becomes size_t before the multiply, so the byte offset of a late row cannot overflow
        // int.
        const uint8_t* src = frame + static_cast<std::size_t>(y) * width * BytesPerPixel;
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>(greyAt<BytesPerPixel>(src, x));
        return out;
    }

    const uint8_t* frame;
    int width;
    int height;
    std::vector<uint8_t> greys;
    int rowOf[slots] = {-1, -1, -1, -1};
};

// The frame turned by 180 degrees: the last pixel first. Only the colour
// bytes are copied; a fourth byte is 0, so a turned 4-byte frame is also its
// own preview.
boost::shared_array<uint8_t> flipped(const uint8_t* data, std::size_t pixels, int bytesPerPixel) {
    // Not zero-filled: both branches write every byte of every pixel.
    boost::shared_array<uint8_t> out(new uint8_t[pixels * bytesPerPixel]);
    uint8_t* dst = out.get();
    if (bytesPerPixel == 4) {
        for (std::size_t i = 0; i < pixels; ++i) {
            uint32_t px;
            // Output pixel i takes input pixel pixels - 1 - i; with 3 pixels, output 0 is input 2.
            std::memcpy(&px, data + 4 * (pixels - 1 - i), 4);
            px &= 0x00FFFFFFu;  // little-endian: the fourth byte is the high one
            std::memcpy(dst + 4 * i, &px, 4);
        }
        return out;
    }
    // validFrame ensures pixels >= 1, so pixels - 1 cannot wrap around.
    const uint8_t* src = data + (pixels - 1) * 3;
    for (std::size_t i = 0; i < pixels; ++i, dst += 3, src -= 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
    return out;
}

// A YUYV frame turned by 180 degrees: groups of two pixels in reverse order,
// the two luma samples of each group swapped.
boost::shared_array<uint8_t> flippedYuyv(const uint8_t* data, std::size_t pixels) {
    // With an odd pixel count the last output pixel is never written and stays zero from zeroed.
    const std::size_t groups = pixels / 2;
    boost::shared_array<uint8_t> out = zeroed(pixels * 2);
    for (std::size_t g = 0; g < groups; ++g) {
        // For 4 pixels, output group 0 comes from input group 1. Y0 U Y1 V becomes Y1 U Y0 V,
        // because the two pixels of a pair swap places while sharing their chroma.
        const uint8_t* src = data + (groups - 1 - g) * 4;
        uint8_t* dst = out.get() + g * 4;
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
    }
    return out;
}

// The fourth byte of every 4-byte pixel set to 0, in place.
void clearFourthBytes(uint8_t* data, std::size_t pixels) {
    // Writes the caller's buffer, so only a handed-over frame may pass through here.
    for (std::size_t i = 0; i < pixels; ++i) {
        uint32_t px;
        std::memcpy(&px, data + 4 * i, 4);
        px &= 0x00FFFFFFu;  // little-endian: the fourth byte is the high one
        std::memcpy(data + 4 * i, &px, 4);
    }
}

// R, G, B, 0 from 3- or 4-byte colour pixels, upright.
boost::shared_array<uint8_t> colourPreview(const uint8_t* data, int width, int height, int bytesPerPixel,
                                           bool bottomUp) {
    // Always four bytes a pixel, top row first, whatever the source layout.
    boost::shared_array<uint8_t> out(new uint8_t[pixelCount(width, height) * 4]);
    const std::size_t srcRow = static_cast<std::size_t>(width) * bytesPerPixel;
    for (int r = 0; r < height; ++r) {
        // For bottom-up sources the rows are read from the end: with height 3, output row 0 takes
        // source row 2.
        const uint8_t* src = data + srcRow * (bottomUp ? height - 1 - r : r);
        uint8_t* dst = out.get() + static_cast<std::size_t>(r) * width * 4;
        if (bytesPerPixel == 4) {
            for (int x = 0; x < width; ++x) {
                uint32_t px;
                std::memcpy(&px, src + 4 * x, 4);
                px &= 0x00FFFFFFu;  // little-endian: the fourth byte is the high one
                std::memcpy(dst + 4 * x, &px, 4);
            }
        } else {
            for (int x = 0; x < width; ++x) {
                // Three-byte pixels are widened, with 0 written as the fourth byte.
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = 0;
            }
        }
    }
    return out;
}

// R, G, B, 0 from YUYV.
boost::shared_array<uint8_t> yuyvPreview(const uint8_t* data, int width, int height) {
    const std::size_t pixels = pixelCount(width, height);
    boost::shared_array<uint8_t> out(new uint8_t[pixels * 4]);
    // The conversion itself is done by capture::yuyvToRgbx into four bytes a pixel.
    capture::yuyvToRgbx(data, pixels, out.get());
    return out;
}

}  // namespace

std::string SvipRecogniser::readImage(int width, int height, const unsigned char* pixels, bool debugImages,
                                      bool meta, bool higherRes) {
    // The three SvipRecogniser methods pass their arguments to svip unchanged.
    return svip->readImage(width, height, pixels, debugImages, meta, higherRes);
}

std::string SvipRecogniser::readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) {
    return svip->readImageV1(width, height, pixels, debugImages);
}

const unsigned char* SvipRecogniser::getDebugImageBuf(const std::string& name, int& width, int& height) {
    return svip->getDebugImageBuf(name, width, height);
}

uint8_t getGreyscale(const uint8_t* data, int x, int y, int width, int height, int bytesPerPixel) {
    // Out-of-range coordinates snap to the nearest edge. With width 10, 3 bytes a pixel, x = -2
    // and y = 4, the read comes from byte 3 * (0 + 40) = 120.
    x = std::max(0, std::min(x, width - 1));
    y = std::max(0, std::min(y, height - 1));
    const uint8_t* p = data + static_cast<std::size_t>(bytesPerPixel) * (x + pixelCount(width, y));
    return static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
}

uint8_t getBlurredPixel(const uint8_t* data, int x, int y, int width, int height, int bytesPerPixel) {
    // The centre uses x and y as given, since getGreyscale clamps them. The horizontal neighbours
    // use the clamped row and the vertical ones the clamped column, so at x = 0 the x - 1 term
    // repeats the centre. For example, 100 + 100 + 100 + 110 + 90 = 500, and 500 / 5 = 100.
    const int cx = std::max(0, std::min(x, width - 1));
    const int cy = std::max(0, std::min(y, height - 1));
    const int sum = getGreyscale(data, x, y, width, height, bytesPerPixel) +
                    getGreyscale(data, x + 1, cy, width, height, bytesPerPixel) +
                    getGreyscale(data, x - 1, cy, width, height, bytesPerPixel) +
                    getGreyscale(data, cx, y + 1, width, height, bytesPerPixel) +
                    getGreyscale(data, cx, y - 1, width, height, bytesPerPixel);
    return static_cast<uint8_t>(sum / 5);
}

// Wraps the SVIP in an SvipRecogniser and delegates.
ImageHandler::ImageHandler(const boost::shared_ptr<SVIP>& svip, int targetWidth, int targetHeight,
                           RedrawTarget* redrawTarget)
    : ImageHandler(boost::shared_ptr<ImageRecogniser>(new SvipRecogniser(svip)), targetWidth, targetHeight,
                   redrawTarget) {}

ImageHandler::ImageHandler(const boost::shared_ptr<ImageRecogniser>& recogniser, int targetWidth,
                           int targetHeight, RedrawTarget* redrawTarget)
    : recogniser(recogniser),
      targetWidth(targetWidth),
      targetHeight(targetHeight),
      lastFound(ProcessorClock::now()),
      lastAnalysis(ProcessorClock::now()),
      redrawTarget(redrawTarget),
      drawTimer("ImageHandler Draw", true),
      readTimer("ImageHandler SVIP", true) {}

ImageHandler::~ImageHandler() = default;

// For 1920 x 1080 with target 800 x 600, sTarget = sqrt(480000 / 2073600) = 0.4811, giving 923 x
// 519. In high-resolution mode t = 1, and sMax = sqrt(1920000 / 2073600) = 0.9623 gives 1847 x
// 1039. A 640 x 480 frame has sTarget > 1 and sMax = 2.5, so its ratio is 1: frames are never
// enlarged.
float ImageHandler::calculateRatio(int width, int height, bool highRes) const {
    const float pixels = static_cast<float>(pixelCount(width, height));
    const float sMax = std::sqrt(static_cast<float>(highResPixels) / pixels);
    const float sTarget = std::sqrt(static_cast<float>(pixelCount(targetWidth, targetHeight)) / pixels);
    const float t = (highRes || sTarget > 1) ? 1.0f : sTarget;
    return std::min(sMax, t);
}

void ImageHandler::initBuffers(int width, int height) {
    std::lock_guard<std::mutex> lock(analysisMutex);
    resizeAnalysis(width, height);
}

void ImageHandler::resizeAnalysis(int width, int height) {
    // An unchanged size keeps the buffer and its contents; a new size gives a zero-filled one,
    // which may be 0 bytes.
    if (width == analysisWidth && height == analysisHeight)
        return;
    analysisImage = zeroed(pixelCount(width, height));
    analysisWidth = width;
    analysisHeight = height;
}

void ImageHandler::inhibitProcessing(int ms) {
    // For ms = 500, the end is now + 500 * (ticks per millisecond). A negative ms makes the end
    // equal to now, so isProcessingInhibited is false at once.
    const int64_t bounded = std::min<int64_t>(std::max(ms, 0), maxInhibitMs);
    inhibitUntil = ProcessorClock::now() + bounded * (ProcessorClock::ticksPerSecond / 1000);
}

bool ImageHandler::isProcessingInhibited() const {
    // Loaded once so the zero test and the comparison see the same value; 0 means never inhibited.
    const ProcessorClock::Ticks until = inhibitUntil;
    return until != 0 && ProcessorClock::now() < until;
}

bool ImageHandler::throttled(ProcessorClock::Ticks now) const {
    // lastFound moves only on a non-empty result. After 10 s without a find, a frame 0.2 s after
    // the last reading is skipped, but one 0.3 s after is read. That is roughly 4 readings a
    // second past 5 s, 2 past 15 s and 1 past 60 s.
    const double sinceFound = static_cast<double>(now - lastFound.load()) / ProcessorClock::ticksPerSecond;
    const double sinceAnalysis = static_cast<double>(now - lastAnalysis.load()) / ProcessorClock::ticksPerSecond;
    return (sinceFound > 5 && sinceAnalysis < 0.25) || (sinceFound > 15 && sinceAnalysis < 0.5) ||
           (sinceFound > 60 && sinceAnalysis < 1);
}

template <typename FillRow>
void ImageHandler::analyse(const FillRow& fillRow, int width, int height, int sampleWidth, int sampleHeight,
                           bool bottomUp, bool highRes, bool yuyv) {
    std::lock_guard<std::mutex> lock(analysisMutex);
    resizeAnalysis(sampleWidth, sampleHeight);  // another worker may have resized it since
    // After resizeAnalysis these equal sampleWidth and sampleHeight.
    const int aw = analysisWidth;
    const int ah = analysisHeight;
    uint8_t* const out = analysisImage.get();

    // The source column of each analysis column, worked out once for all rows.
    std::vector<int> columns(aw);
    // Same size: identity columns, and for bottom-up frames only the row order is reversed.
    if (aw == width && ah == height) {
        FB::Log::trace(kImageHandlerLog, "Building analysis image without scaling");
        for (int x = 0; x < aw; ++x)
            columns[x] = x;
        for (int y = 0; y < ah; ++y)
            fillRow(out + pixelCount(aw, y), columns.data(), aw, bottomUp ? height - 1 - y : y);
    } else {
        std::ostringstream text;
        text << "Building analysis image, scaling from " << width << "x" << height << " to " << aw << "x" << ah;
        FB::Log::trace(kImageHandlerLog, text.str());
        // Both scales are at least 1 here, since the ratio never exceeds 1; 1920 to 923 columns
        // gives 2.0802.
        const float xs = static_cast<float>(width) / static_cast<float>(aw);
        const float ys = static_cast<float>(height) / static_cast<float>(ah);
        for (int x = 0; x < aw; ++x)
            columns[x] = sourceIndex(x, xs, width);
        for (int y = 0; y < ah; ++y)
            fillRow(out + pixelCount(aw, y), columns.data(), aw, sourceIndex(bottomUp ? ah - 1 - y : y, ys, height));
    }

    // The temporary file holds exactly the bytes the recogniser reads, and it is removed right
    // after the reading.
    const bool debugFiles = !debugFolder().empty();
    if (debugFiles)
        writeTempDebugFile(aw, ah, out);
    // With a debug image name set, the recogniser is asked to keep its debug images for
    // debugPreview.
    const bool keepDebugImages = !getDebugImageName().empty();
    if (yuyv)
        FB::Log::trace(kImageHandlerLog, "Analyzing image");
    const std::string result = useV2 ? recogniser->readImage(aw, ah, out, keepDebugImages, true, highRes)
                                     : recogniser->readImageV1(aw, ah, out, keepDebugImages);
    const ProcessorClock::Ticks now = ProcessorClock::now();
    // The result text is not kept here; only whether it is empty, which feeds throttled.
    if (!result.empty())
        lastFound = now;
    lastAnalysis = now;
    pingTimer(readTimer);
    if (debugFiles)
        deleteTempDebugFile();
}

// Both folder getters return copies, so file I/O runs without fileMutex held.
std::string ImageHandler::saveFolder() {
    std::lock_guard<std::mutex> lock(fileMutex);
    return savePath;
}

std::string ImageHandler::debugFolder() {
    std::lock_guard<std::mutex> lock(fileMutex);
    return debugPath;
}

bool ImageHandler::analysisWanted(int width, int height, bool highRes, int& sampleWidth, int& sampleHeight) {
    const float ratio = calculateRatio(width, height, highRes);
    // Truncated toward zero: can come out one pixel under the target.
    sampleWidth = static_cast<int>(static_cast<float>(width) * ratio);
    sampleHeight = static_cast<int>(ratio * static_cast<float>(height));
    // The buffer is resized even for a frame that is then skipped, so getBase64ProcessingImage
    // reports the current frame size.
    initBuffers(sampleWidth, sampleHeight);
    // A zero sample size, such as one from a 0 x 0 target, means there is nothing to read.
    if (sampleWidth <= 0 || sampleHeight <= 0)
        return false;
    return !throttled(ProcessorClock::now());
}

void ImageHandler::processImageRGB24(uint8_t* data, int width, int height, bool flip, bool bottomUp,
                                     bool fourBytes, bool blur, bool highRes) {
    // No owned array: the caller's buffer is only read.
    processRGB24(data, nullptr, width, height, flip, bottomUp, fourBytes, blur, highRes);
}

void ImageHandler::processOwnedImageRGB24(const boost::shared_array<uint8_t>& frame, int width, int height,
                                          bool flip, bool bottomUp, bool fourBytes, bool blur, bool highRes) {
    // The array's address lets the preview share the frame instead of copying it.
    processRGB24(frame.get(), &frame, width, height, flip, bottomUp, fourBytes, blur, highRes);
}

void ImageHandler::processRGB24(uint8_t* data, const boost::shared_array<uint8_t>* owned, int width, int height,
                                bool flip, bool bottomUp, bool fourBytes, bool blur, bool highRes) {
    if (!validFrame(data, width, height))
        return;
    int sampleWidth = 0;
    int sampleHeight = 0;
    // Sizing and the throttle check happen before the inhibit test, so an inhibited frame still
    // resizes the buffer.
    const bool analyseFrame = analysisWanted(width, height, highRes, sampleWidth, sampleHeight);
    const int bytesPerPixel = fourBytes ? 4 : 3;

    boost::shared_array<uint8_t> turned;
    const uint8_t* frame = data;
    // The turned copy is a new array; data itself is not changed by flipping.
    if (flip) {
        FB::Log::trace(kImageHandlerLog, "Flipping input");
        turned = flipped(data, pixelCount(width, height), bytesPerPixel);
        frame = turned.get();
    }

    // Skipped frames still publish a preview and redraw below.
    if (analyseFrame && !isProcessingInhibited()) {
        const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
        if (blur && fourBytes) {
            // A fresh BlurredRows per frame, so its row cache never carries values over from an
            // earlier frame.
            BlurredRows<4> rows(frame, width, height);
            analyse([&](uint8_t* dst, const int* columns, int count, int y) { rows.fill(dst, columns, count, y); },
                    width, height, sampleWidth, sampleHeight, bottomUp, highRes, false);
        } else if (blur) {
            BlurredRows<3> rows(frame, width, height);
            analyse([&](uint8_t* dst, const int* columns, int count, int y) { rows.fill(dst, columns, count, y); },
                    width, height, sampleWidth, sampleHeight, bottomUp, highRes, false);
        } else {
            auto fillRow = [&](uint8_t* dst, const int* columns, int count, int y) {
                // rowBytes is size_t, so the offset of late rows cannot overflow.
                const uint8_t* row = frame + rowBytes * y;
                if (fourBytes)
                    greyRow<4>(dst, row, columns, count);
                else
                    greyRow<3>(dst, row, columns, count);
            };
            analyse(fillRow, width, height, sampleWidth, sampleHeight, bottomUp, highRes, false);
        }
    }

    if (!debugPreview(false)) {
        // A turned 4-byte frame is already laid out as the preview.
        const bool turnedIsPreview = turned && fourBytes && !bottomUp;
        // So is an upright 4-byte frame the caller gave up, once its fourth
        // bytes are cleared: no fresh buffer and copy for every image file.
        const bool ownedIsPreview = owned && !turned && fourBytes && !bottomUp;
        // A camera frame (4 bytes, upright, not flipped) handed over through
        // processOwnedImageRGB24 becomes the preview with no copy; the same frame through
        // processImageRGB24 is copied by colourPreview. Bottom-up and 3-byte frames are always
        // copied.
        if (turnedIsPreview) {
            publishPreview(turned, width, height);
        } else if (ownedIsPreview) {
            // Allowed only because the caller handed the frame over.
            clearFourthBytes(data, pixelCount(width, height));
            publishPreview(*owned, width, height);
        } else {
            publishPreview(colourPreview(frame, width, height, bytesPerPixel, bottomUp), width, height);
        }
    }
    // Every valid frame redraws, whether or not it was read.
    finishFrame();
}

void ImageHandler::processImage(uint8_t* data, int width, int height, bool flip, bool highRes) {
    if (!validFrame(data, width, height))
        return;
    int sampleWidth = 0;
    int sampleHeight = 0;
    const bool analyseFrame = analysisWanted(width, height, highRes, sampleWidth, sampleHeight);

    boost::shared_array<uint8_t> turned;
    const uint8_t* frame = data;
    if (flip) {
        FB::Log::trace(kImageHandlerLog, "Flipping input");
        turned = flippedYuyv(data, pixelCount(width, height));
        frame = turned.get();
    }

    if (analyseFrame && !isProcessingInhibited())
        analyse(
            [&](uint8_t* dst, const int* columns, int count, int y) {
                // A YUYV row is 2 * width bytes, and pixel x's luma is at byte 2x: x = 3 reads
                // byte 6, the Y1 of the second pair.
                const uint8_t* row = frame + 2 * pixelCount(width, y);
                for (int i = 0; i < count; ++i)
                    dst[i] = row[2 * static_cast<std::size_t>(columns[i])];
            },
            width, height, sampleWidth, sampleHeight, false, highRes, true);

    if (!debugPreview(true))
        publishPreview(yuyvPreview(frame, width, height), width, height);
    finishFrame();
}

bool ImageHandler::debugPreview(bool infoLog) {
    // Read once so the empty test and the lookup use the same name.
    const std::string name = getDebugImageName();
    if (name.empty())
        return false;
    if (infoLog)
        FB::Log::info(kImageHandlerLog, "Updating preview image with debug image");
    boost::shared_array<uint8_t> preview;
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(analysisMutex);  // the recogniser's debug images change with a reading
        const unsigned char* grey = recogniser->getDebugImageBuf(name, width, height);
        // The debug buffer is checked like a frame; otherwise an empty 0 x 0 preview is published.
        if (grey && width > 0 && height > 0 && imageio::withinPixelLimit(width, height)) {
            const std::size_t pixels = pixelCount(width, height);
            preview.reset(new uint8_t[pixels * 4]);
            for (std::size_t i = 0; i < pixels; ++i) {
                uint8_t* dst = preview.get() + 4 * i;
                // Grey is copied into R, G and B, with 0 as the fourth byte.
                dst[0] = dst[1] = dst[2] = grey[i];
                dst[3] = 0;
            }
        } else {
            width = height = 0;
        }
    }
    // Published after analysisMutex is released, keeping the two locks apart.
    publishPreview(preview, width, height);
    return true;
}

void ImageHandler::publishPreview(const boost::shared_array<uint8_t>& preview, int width, int height) {
    {
        std::lock_guard<std::mutex> lock(previewMutex);
        // The array is replaced, never written, so a copy taken by getBase64PreviewImage stays
        // valid.
        previewImage = preview;
        previewWidth = width;
        previewHeight = height;
    }
    boost::shared_ptr<BitBlitter> sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        // Locked under sinkMutex so setPreviewSink cannot race it; the drawer is then called
        // without the lock, and skipped once it has gone.
        sink = previewSink.lock();
    }
    // An empty preview (a debug name that names no image) goes to the drawer
    // too, so the window goes blank instead of keeping the last frame.
    if (sink) {
        FB::Log::trace(kImageHandlerLog, "Updating preview image");
        sink->setPreviewImage(preview, width, height, false);
    }
}

void ImageHandler::finishFrame() {
    // Redraw first, then the draw timer.
    forceRedraw();
    pingTimer(drawTimer);
}

void ImageHandler::pingTimer(LogTimer& timer) {
    // One mutex for both timers, since two workers can ping at once. Once calcSeconds reports more
    // than 10, the timer logs and starts over.
    std::lock_guard<std::mutex> lock(timerMutex);
    timer.ping();
    if (timer.calcSeconds() > 10) {
        timer.logNow();
        timer.reset();
    }
}

std::string ImageHandler::getBase64ProcessingImage(unsigned& width, unsigned& height) {
    std::string blob;
    {
        // Copied under the lock so a concurrent reading cannot change it mid-copy. Before any
        // frame the size is 0 x 0 and the blob is the 8-byte header.
        std::lock_guard<std::mutex> lock(analysisMutex);
        width = static_cast<unsigned>(analysisWidth);
        height = static_cast<unsigned>(analysisHeight);
        blob = makeBlob(width, height, analysisImage.get());
    }
    if (!saveFolder().empty())
        writeBuffer(blob.data(), blob.size(), ".svi");
    return SVIPTypes::base64_encode(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
}

std::string ImageHandler::getBase64PreviewImage() {
    boost::shared_array<uint8_t> preview;
    int width;
    int height;
    {
        std::lock_guard<std::mutex> lock(previewMutex);
        // Only the pointer and size are taken under the lock.
        preview = previewImage;
        width = previewWidth;
        height = previewHeight;
    }
    if (!preview || width <= 0 || height <= 0)
        return "";
    // A published preview is never written again, so it is encoded unlocked.
    unsigned length = 0;
    boost::shared_array<uint8_t> jpeg = ImageFileLoader::get()->getJpegDataFrom24bpp(preview.get(), width, height, length);
    // A failed or empty JPEG gives "" and writes no file.
    if (!jpeg || length == 0)
        return "";
    if (!saveFolder().empty())
        writeBuffer(reinterpret_cast<const char*>(jpeg.get()), length, ".jpg");
    return SVIPTypes::base64_encode(jpeg.get(), length);
}

void ImageHandler::setRedrawTarget(RedrawTarget* target) {
    std::lock_guard<std::mutex> lock(redrawMutex);
    redrawTarget = target;
}

void ImageHandler::forceRedraw() {
    // The target is called under redrawMutex, so its forceRedraw must not call setRedrawTarget on
    // this handler, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(redrawMutex);
    if (redrawTarget)
        redrawTarget->forceRedraw();
}

void ImageHandler::setPreviewSink(const boost::weak_ptr<BitBlitter>& sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    previewSink = sink;
}

void ImageHandler::setSaveFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(fileMutex);
    savePath = path;
}

void ImageHandler::setDebugFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(fileMutex);
    debugPath = path;
}

void ImageHandler::setDebugImageName(const std::string& name) {
    // Static and process-wide, under the file-scope mutex rather than a handler's.
    std::lock_guard<std::mutex> lock(debugImageNameMutex);
    debugImageName = name;
}

std::string ImageHandler::getDebugImageName() {
    std::lock_guard<std::mutex> lock(debugImageNameMutex);
    return debugImageName;
}

void ImageHandler::writeTempDebugFile(int32_t width, int32_t height, const uint8_t* pixels) {
    std::string path;
    {
        // The name and counter are taken under fileMutex so each name is unique. analyse calls
        // this and deleteTempDebugFile under analysisMutex, so within one handler each file is
        // removed before the next is written.
        std::lock_guard<std::mutex> lock(fileMutex);
        std::ostringstream name;
        name << "preprocessed_file_" << debugFileCount++ << "_" << std::time(nullptr) << "_" << threadTag()
             << ".svi";
        path = (std::filesystem::path(debugPath) / name.str()).string();
        tempDebugFile = path;
    }
    FB::Log::info(kImageHandlerLog, "Writing temporary debug file " + path);
    const std::string blob = makeBlob(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels);
    // Written after fileMutex is released.
    writeFile(path, blob.data(), blob.size());
}

void ImageHandler::deleteTempDebugFile() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        path = tempDebugFile;
    }
    FB::Log::info(kImageHandlerLog, "Deleting temporary debug file " + path);
    // The result of std::remove is ignored.
    std::remove(path.c_str());
}

void ImageHandler::writeBuffer(const char* data, std::size_t length, const std::string& extension) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        std::ostringstream name;
        // A separate counter from the debug files; the caller gives ".svi" or ".jpg".
        name << "saved_file_" << saveFileCount++ << "_" << std::time(nullptr) << "_" << threadTag() << extension;
        path = (std::filesystem::path(savePath) / name.str()).string();
    }
    FB::Log::info(kImageHandlerLog, "Writing save file " + path);
    writeFile(path, data, length);
}
