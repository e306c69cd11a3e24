// The frame processor: analysis size and sampling, throttle and inhibit,
// previews, the page getters, debug and save files, and LogTimer.
#include "BitBlitter.h"
#include "CameraFakes.h"
#include "LogTimer.h"
#include "TempDataHome.h"

#include <Base64.h>
#include <fb/logging.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <regex>
#include <thread>

using namespace camtest;

namespace {

// Keeps what the handler hands to the preview drawer.
class PreviewCatcher : public BitBlitter {
public:
    // Drawing is a no-op here, so the tests look only at what reaches setPreviewImage.
    void drawImage(FB::PluginWindow*, FB::PluginEvent*, uint8_t*, int, int, bool) override {}
    // Called by the handler, possibly from several camera threads at once in the concurrency test,
    // so every field is written under the mutex. count lets tests tell a frame that updated the
    // preview from one that didn't.
    void setPreviewImage(const boost::shared_array<uint8_t>& image, int w, int h, bool g) override {
        std::lock_guard<std::mutex> lock(mutex);
        last = image;
        width = w;
        height = h;
        grey = g;
        ++count;
    }
    // Copies width * height 4-byte pixels out of the last image under the lock, so a test can
    // compare it after the shared array has been replaced.
    std::vector<uint8_t> pixels() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::vector<uint8_t>(last.get(), last.get() + size_t(width) * height * 4);
    }
    std::mutex mutex;
    boost::shared_array<uint8_t> last;
    int width = 0, height = 0, count = 0;
    bool grey = true;
};

// One handler wired to a fake recogniser, a counting redraw target and a PreviewCatcher. The
// default target of 800 x 600 sets the analysis area that frames are scaled down to.
struct Rig {
    boost::shared_ptr<FakeRecogniser> recogniser = boost::make_shared<FakeRecogniser>();
    CountingRedraw redraw;
    boost::shared_ptr<PreviewCatcher> preview = boost::make_shared<PreviewCatcher>();
    ImageHandlerPtr handler;

    explicit Rig(int targetWidth = 800, int targetHeight = 600) {
        // The handler is given a plain pointer to this Rig's redraw member, which dies with the
        // Rig.
        handler = boost::make_shared<ImageHandler>(recogniser, targetWidth, targetHeight, &redraw);
        handler->setPreviewSink(preview);
    }
    // Clearing the redraw target keeps a handler that is still held elsewhere from reaching the
    // destroyed CountingRedraw.
    ~Rig() { handler->setRedrawTarget(nullptr); }
};

// R = G = B = value(x, y): a gradient that tells every pixel apart.
std::vector<uint8_t> gradient(int width, int height, int bytesPerPixel, bool bottomUp = false) {
    // Every byte starts as 0xAA, so only the fourth byte of a 4-byte pixel keeps it; a test can
    // then see whether the handler reads or overwrites that byte.
    std::vector<uint8_t> frame(size_t(width) * height * bytesPerPixel, 0xAA);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A bottom-up frame stores image row y at memory row height - 1 - y, so the handler
            // must reverse rows to see the same picture as a top-down frame.
            const int row = bottomUp ? height - 1 - y : y;
            uint8_t* p = &frame[(size_t(row) * width + x) * bytesPerPixel];
            // Values stay below 256 for the sizes used here: 7 x 5 tops out at 6 * 10 + 4 * 40 =
            // 220.
            p[0] = p[1] = p[2] = uint8_t(x * 10 + y * 40);
        }
    return frame;
}

std::string decoded(const std::string& base64) { return SVIPTypes::base64_decode(base64); }

}  // namespace

TEST(ImageHandler, AnalysisSizeFollowsTheTargetAndTheHighResolutionCap) {
    struct Case {
        int width, height;
        bool highRes;
        int analysisWidth, analysisHeight;
        bool scaled;
    };
    const Case cases[] = {
        {1280, 720, false, 923, 519, true},
        {640, 480, false, 640, 480, false},
        {800, 600, false, 800, 600, false},
        {1920, 1080, true, 1847, 1039, true},
        {1280, 720, true, 1280, 720, false},
        {4000, 3000, false, 800, 600, true},
        {3000, 4000, true, 1200, 1600, true},
        {1000, 1000, false, 692, 692, true},  // truncation: sqrt(0.48) * 1000 = 692.8
    };
    // Each case needs its own Recorder and Rig, so that the log check and the reading count see
    // one frame only.
    for (const Case& c : cases) {
        FB::Log::Recorder log;
        Rig rig;
        std::vector<uint8_t> frame(size_t(c.width) * c.height * 4, 100);
        // The highRes flag is the last argument; 1280 x 720 falls under the high-resolution area
        // and is read unscaled, while 3000 x 4000 comes down to exactly 1200 x 1600.
        rig.handler->processImageRGB24(frame.data(), c.width, c.height, false, false, true, false, c.highRes);
        ASSERT_EQ(rig.recogniser->readingCount(), 1u);
        const Reading r = rig.recogniser->readings()[0];
        EXPECT_EQ(r.width, c.analysisWidth) << c.width << "x" << c.height;
        EXPECT_EQ(r.height, c.analysisHeight) << c.width << "x" << c.height;
        const std::string scaling = "Building analysis image, scaling from " + std::to_string(c.width) + "x" +
                                    std::to_string(c.height) + " to " + std::to_string(c.analysisWidth) + "x" +
                                    std::to_string(c.analysisHeight);
        // Exactly one of the two trace lines is expected, naming the source and the analysis size
        // when scaling happens.
        EXPECT_EQ(log.contains(FB::Log::LogLevel_Trace, "ImageHandler", scaling), c.scaled);
        EXPECT_EQ(log.contains(FB::Log::LogLevel_Trace, "ImageHandler", "Building analysis image without scaling"),
                  !c.scaled);
    }
    Rig rig;
    // calculateRatio exposes the same ratio the 1280 x 720 case uses.
    EXPECT_NEAR(rig.handler->calculateRatio(1280, 720, false), 0.7217f, 1e-4f);
}

TEST(ImageHandler, SamplesTheNearestPixelWithRounding) {
    // 5 x 5 onto 3 x 3: x scale 5/3, so columns and rows 0, 2 and 3.
    Rig rig(3, 3);
    // The source index is round(i * 5/3): for x = 1, 1.667 + 0.5 gives 2, and for x = 2, 3.333 +
    // 0.5 gives 3.
    std::vector<uint8_t> frame = gradient(5, 5, 4);
    rig.handler->processImageRGB24(frame.data(), 5, 5, false, false, true, false, false);
    const Reading r = rig.recogniser->readings().at(0);
    ASSERT_EQ(r.width, 3);
    const int picks[] = {0, 2, 3};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(r.pixels[y * 3 + x], picks[x] * 10 + picks[y] * 40) << x << "," << y;
}

// Checks both outputs: the analysis pixels and the 4-byte preview must show the picture upright,
// and a flip turns it by 180 degrees, reversing both columns and rows.
TEST(ImageHandler, BottomUpAndFlippedFramesComeOutUpright) {
    struct Case {
        const char* name;
        bool bottomUp, flip;
        int bytesPerPixel;
    };
    const Case cases[] = {{"plain", false, false, 4}, {"bottom-up", true, false, 3}, {"flip", false, true, 4},
                          {"flip 3 bytes", false, true, 3}};
    for (const Case& c : cases) {
        Rig rig;
        std::vector<uint8_t> frame = gradient(4, 3, c.bytesPerPixel, c.bottomUp);
        // The seventh argument says whether pixels are 4 bytes; the 3-byte cases check that the
        // handler steps by 3 and still builds a 4-byte preview.
        rig.handler->processImageRGB24(frame.data(), 4, 3, c.flip, c.bottomUp, c.bytesPerPixel == 4, false, false);
        const Reading r = rig.recogniser->readings().at(0);
        const std::vector<uint8_t> preview = rig.preview->pixels();
        ASSERT_EQ(preview.size(), 4u * 3 * 4) << c.name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const int sx = c.flip ? 3 - x : x, sy = c.flip ? 2 - y : y;
                const uint8_t want = uint8_t(sx * 10 + sy * 40);
                EXPECT_EQ(r.pixels[y * 4 + x], want) << c.name << " " << x << "," << y;
                const uint8_t* p = &preview[(y * 4 + x) * 4];
                EXPECT_EQ(p[0], want) << c.name;
                EXPECT_EQ(p[2], want) << c.name;
                // The source fourth byte is 0xAA, so a 0 here shows the handler writes it rather
                // than copying it.
                EXPECT_EQ(p[3], 0) << c.name << ": the fourth byte is written";
            }
        // A colour frame must reach the preview with the grey flag cleared.
        EXPECT_FALSE(rig.preview->grey);
        EXPECT_EQ(rig.redraw.redraws(), 1);
    }
}

// processOwnedImageRGB24 takes a shared array instead of a pointer. The analysis and preview must
// match the copying path exactly, blur included.
TEST(ImageHandler, AHandedOverFrameGivesTheSameAnalysisAndPreviewAsACopiedOne) {
    struct Case {
        const char* name;
        bool bottomUp;
        int bytesPerPixel;
        bool sameArray;  // an upright 4-byte frame becomes the preview itself
    };
    const Case cases[] = {{"upright 4 bytes", false, 4, true}, {"bottom-up 3 bytes", true, 3, false}};
    for (const Case& c : cases) {
        // The 0xAA fourth bytes matter: the upright case expects the given array itself as preview
        // and equal to the copied preview, so its fourth bytes must be overwritten in place.
        const std::vector<uint8_t> frame = gradient(7, 5, c.bytesPerPixel, c.bottomUp);  // fourth bytes 0xAA
        Rig copied(4, 3);
        std::vector<uint8_t> copy = frame;
        copied.handler->processImageRGB24(copy.data(), 7, 5, false, c.bottomUp, c.bytesPerPixel == 4, true, false);

        Rig owned(4, 3);
        boost::shared_array<uint8_t> given(new uint8_t[frame.size()]);
        std::copy(frame.begin(), frame.end(), given.get());
        owned.handler->processOwnedImageRGB24(given, 7, 5, false, c.bottomUp, c.bytesPerPixel == 4, true, false);

        EXPECT_EQ(owned.recogniser->readings().at(0).pixels, copied.recogniser->readings().at(0).pixels) << c.name;
        EXPECT_EQ(owned.preview->pixels(), copied.preview->pixels()) << c.name;
        // A bottom-up or 3-byte frame has to be rearranged, so there the preview is expected to be
        // a new array.
        EXPECT_EQ(owned.preview->last == given, c.sameArray) << c.name;
    }
}

// The blur is the mean of a pixel and its four neighbours, with neighbours off the edge clamped
// back inside. At (1, 1), 250 / 5 = 50; at (0, 1) the right neighbour is the bright one, again 50;
// at (0, 0) no neighbour is bright, so 0.
TEST(ImageHandler, BlurAveragesAPixelWithItsFourNeighbours) {
    // A single bright pixel in the middle of a 3 x 3 frame of 3-byte pixels.
    std::vector<uint8_t> frame(27, 0);
    // Bytes 12 to 14 are pixel (1, 1) at 3 bytes per pixel: (1 * 3 + 1) * 3 = 12.
    frame[12] = frame[13] = frame[14] = 250;
    EXPECT_EQ(getBlurredPixel(frame.data(), 1, 1, 3, 3, 3), 50);
    EXPECT_EQ(getBlurredPixel(frame.data(), 0, 1, 3, 3, 3), 50);
    EXPECT_EQ(getBlurredPixel(frame.data(), 0, 0, 3, 3, 3), 0);
    EXPECT_EQ(getGreyscale(frame.data(), 9, -4, 3, 3, 3), 0);  // clamped to (2, 0)
    EXPECT_EQ(getGreyscale(frame.data(), 1, 1, 3, 3, 3), 250);
}

// Compares every analysis pixel with an independent model: the nearest source pixel found by the
// lambda below, then the per-pixel blur or greyscale function, or the first (luma) byte of the
// 2-byte YUYV pixel.
TEST(ImageHandler, RowSamplingMatchesThePerPixelFunctionsOnOddSizes) {
    // Random bytes, so that a wrong neighbour, a wrong rounding or a fourth
    // byte read shows; odd and one-pixel sizes for the clamped edges.
    enum Form { Rgb3, Rgbx4, Yuyv };
    struct Case {
        int width, height, targetWidth, targetHeight;
        Form form;
        bool bottomUp, blur;
    };
    const Case cases[] = {
        {37, 23, 37, 23, Rgb3, true, true},   {37, 23, 20, 13, Rgbx4, false, true},
        {37, 23, 20, 13, Rgb3, true, true},   {1, 9, 1, 9, Rgb3, false, true},
        {9, 1, 9, 1, Rgbx4, false, true},     {2, 2, 2, 2, Rgbx4, true, true},
        {41, 29, 17, 11, Rgbx4, false, false}, {41, 29, 17, 11, Rgb3, true, false},
        {41, 29, 17, 11, Yuyv, false, false},  {7, 5, 7, 5, Yuyv, false, false},
    };
    // Nearest source index with rounding: product in float, rounding in double.
    auto source = [](int i, float scale, int limit) {
        // The product is done in float, then rounded in double, and the result is held to the last
        // column or row; a model rounded otherwise could pick a different neighbour on these odd
        // sizes.
        return std::min(int(double(float(i) * scale) + 0.5), limit - 1);
    };
    // A fixed seed makes the random frames the same on every run.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const int bytesPerPixel = c.form == Rgb3 ? 3 : c.form == Rgbx4 ? 4 : 2;
        std::vector<uint8_t> frame(size_t(c.width) * c.height * bytesPerPixel);
        for (uint8_t& b : frame)
            b = uint8_t(random());
        Rig rig(c.targetWidth, c.targetHeight);
        // YUYV frames go through processImage, which takes no blur or byte-count arguments.
        if (c.form == Yuyv)
            rig.handler->processImage(frame.data(), c.width, c.height, false, false);
        else
            rig.handler->processImageRGB24(frame.data(), c.width, c.height, false, c.bottomUp, c.form == Rgbx4,
                                           c.blur, false);
        const Reading r = rig.recogniser->readings().at(0);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " form " +
                                 std::to_string(c.form) + (c.bottomUp ? " bottom-up" : "") + (c.blur ? " blur" : "");
        // The scales come from the analysis size the handler chose, so the model follows whatever
        // size it picked.
        const float xs = float(c.width) / float(r.width), ys = float(c.height) / float(r.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const int sx = source(x, xs, c.width);
                // For bottom-up frames the analysis row y comes from the reversed row, as the
                // memory rows are stored in the opposite order.
                const int sy = source(c.bottomUp ? r.height - 1 - y : y, ys, c.height);
                uint8_t want;
                if (c.form == Yuyv)
                    want = frame[2 * (size_t(sy) * c.width + sx)];
                else if (c.blur)
                    want = getBlurredPixel(frame.data(), sx, sy, c.width, c.height, bytesPerPixel);
                else
                    want = getGreyscale(frame.data(), sx, sy, c.width, c.height, bytesPerPixel);
                ASSERT_EQ(r.pixels[size_t(y) * r.width + x], want) << name << " at " << x << "," << y;
            }
    }
}

TEST(ImageHandler, ThrottleSlowsReadingsWhileNoSheetIsFound) {
    struct Case {
        double sinceFound, sinceAnalysis;  // seconds, at the second frame
        bool read;
    };
    const Case cases[] = {
        {4.0, 0.1, true}, {6.0, 0.2, false}, {6.0, 0.3, true},   {20.0, 0.4, false},
        {20.0, 0.6, true}, {61.0, 0.9, false}, {61.0, 1.1, true},
    };
    for (const Case& c : cases) {
        // The fake clock starts at 0 when the handler is built, so the time without a sheet is
        // measured from there; seconds are turned into ticks at 1e6 each below.
        ProcessorClock::Fake clock(0);
        Rig rig;
        std::vector<uint8_t> frame(8 * 6 * 4, 50);
        clock.set(ProcessorClock::Ticks((c.sinceFound - c.sinceAnalysis) * 1e6));
        rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        ASSERT_EQ(rig.recogniser->readingCount(), 1u);
        clock.set(ProcessorClock::Ticks(c.sinceFound * 1e6));
        rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        EXPECT_EQ(rig.recogniser->readingCount(), c.read ? 2u : 1u) << c.sinceFound << " " << c.sinceAnalysis;
        // A skipped reading still redraws the preview.
        EXPECT_EQ(rig.redraw.redraws(), 2) << "the preview keeps the frame rate";
    }
}

// The clock starts at 70 s, past the slowest step above, yet once the recogniser returns a
// non-empty list the next frame 100 ms later is read again.
TEST(ImageHandler, AFoundSheetBringsBackEveryFrame) {
    ProcessorClock::Fake clock(70 * ProcessorClock::ticksPerSecond);
    Rig rig;
    std::vector<uint8_t> frame(8 * 6 * 4, 50);
    rig.recogniser->result = "[{}]\n";
    rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
    clock.advanceMs(100);
    rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
    EXPECT_EQ(rig.recogniser->readingCount(), 2u);
}

// inhibitProcessing stops readings for that many milliseconds of processor clock time, while the
// preview still updates (count 1 in every case). A zero or negative time inhibits nothing, and
// INT_MAX ms is held to a day, so a day less one second is inhibited and a day plus 1 ms is not.
TEST(ImageHandler, InhibitStopsReadingForProcessorTime) {
    struct Case {
        int ms;
        int64_t probeMs;
        bool read;
    };
    const Case cases[] = {
        {3000, 2999, false},
        {3000, 3001, true},
        {-5, 0, true},
        {0, 0, true},
        {2147483647, 86399000, false},  // far beyond a day is held to a day
        {2147483647, 24LL * 3600 * 1000 + 1, true},
    };
    for (const Case& c : cases) {
        ProcessorClock::Fake clock(ProcessorClock::ticksPerSecond);
        Rig rig;
        std::vector<uint8_t> frame(8 * 6 * 4, 50);
        // A found result removes the throttle, so only the inhibit decides the reading count.
        rig.recogniser->result = "[{}]\n";  // no throttling in the way
        rig.handler->inhibitProcessing(c.ms);
        clock.advanceMs(c.probeMs);
        EXPECT_EQ(rig.handler->isProcessingInhibited(), !c.read) << c.ms << " @" << c.probeMs;
        rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        EXPECT_EQ(rig.recogniser->readingCount(), c.read ? 1u : 0u) << c.ms << " @" << c.probeMs;
        EXPECT_EQ(rig.preview->count, 1);
    }
}

// Before any frame, the width and height are set to 0 and a fixed empty blob is returned.
TEST(ImageHandler, ProcessingImageBlob) {
    Rig rig;
    unsigned width = 99, height = 99;
    EXPECT_EQ(rig.handler->getBase64ProcessingImage(width, height), "AAAAAAAAAAA=");
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);

    const uint8_t frame[] = {  // 3 x 2, RGB
        0, 0, 0,    30, 60, 90,  255, 255, 255,
        3, 3, 3,    10, 20, 31,  200, 100, 0};
    // Seventh argument false: 3 bytes per pixel, so this is 6 pixels in 18 bytes.
    rig.handler->processImageRGB24(const_cast<uint8_t*>(frame), 3, 2, false, false, false, false, false);
    const std::string blob = decoded(rig.handler->getBase64ProcessingImage(width, height));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    // The blob is 14 bytes: 8 before the pixels plus one grey byte for each of the 3 * 2 pixels.
    EXPECT_EQ(blob, std::string("\x03\0\0\0\x02\0\0\0\x00\x3c\xff\x03\x14\x64", 14));
}

// A YUYV pair of pixels shares one U and one V. The preview gets the converted RGB with the fourth
// byte 0, and the analysis gets the two Y bytes unchanged. The third case shows out-of-range
// results held to 0 and 255.
TEST(ImageHandler, YuyvFramesAreConvertedAndReadOnTheirLuma) {
    struct Case {
        uint8_t y0, u, y1, v;
        uint8_t rgb0[3], rgb1[3];
    };
    const Case cases[] = {
        {128, 128, 128, 255, {255, 37, 128}, {255, 37, 128}},
        {16, 128, 235, 128, {16, 16, 16}, {235, 235, 235}},
        {100, 0, 200, 0, {0, 235, 0}, {20, 255, 0}},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t frame[] = {c.y0, c.u, c.y1, c.v};
        rig.handler->processImage(frame, 2, 1, false, false);
        const std::vector<uint8_t> p = rig.preview->pixels();
        ASSERT_EQ(p.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()),
                  (std::vector<uint8_t>{c.rgb0[0], c.rgb0[1], c.rgb0[2], 0, c.rgb1[0], c.rgb1[1], c.rgb1[2], 0}))
            << int(c.y0) << " " << int(c.u) << " " << int(c.y1) << " " << int(c.v);
        EXPECT_EQ(rig.recogniser->readings().at(0).pixels, (std::vector<unsigned char>{c.y0, c.y1}));
    }
}

TEST(ImageHandler, FlippedYuyvSwapsTheLumaOfEachPair) {
    Rig rig;
    uint8_t frame[] = {10, 128, 20, 128, 30, 128, 40, 128};  // 4 x 1
    // The flip reverses the pairs and also swaps the two luma values within each pair, giving 40,
    // 30, 20, 10.
    rig.handler->processImage(frame, 4, 1, true, false);
    EXPECT_EQ(rig.recogniser->readings().at(0).pixels, (std::vector<unsigned char>{40, 30, 20, 10}));
}

TEST(ImageHandler, DebugImageReplacesThePreview) {
    // The debug image name is static, so the destructor resets it even when an ASSERT leaves the
    // test early and keeps it from reaching other tests.
    struct Reset {
        ~Reset() { ImageHandler::setDebugImageName(""); }
    } reset;
    Rig rig;
    rig.recogniser->debugImageName = "edges";
    rig.recogniser->debugImage = {7, 9};
    rig.recogniser->debugWidth = 2;
    rig.recogniser->debugHeight = 1;
    std::vector<uint8_t> frame(8 * 6 * 4, 50);

    ImageHandler::setDebugImageName("edges");
    // With a name set, the recogniser is asked for debug images, and the 2 x 1 grey image it
    // returns is spread to 4-byte preview pixels in place of the camera frame.
    rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
    EXPECT_TRUE(rig.recogniser->readings().at(0).debugImages);
    EXPECT_EQ(rig.preview->pixels(), (std::vector<uint8_t>{7, 7, 7, 0, 9, 9, 9, 0}));
    EXPECT_FALSE(rig.handler->getBase64PreviewImage().empty());

    // A name that names no image blanks the window rather than leaving the
    // last picture there; the page gets no JPEG.
    for (bool yuyv : {false, true}) {
        SCOPED_TRACE(yuyv ? "YUYV" : "RGB");
        ImageHandler::setDebugImageName("");
        // A frame without a debug name first puts a real preview in place, so the blanking below
        // can be seen.
        rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        ASSERT_TRUE(rig.preview->last);
        ImageHandler::setDebugImageName("nothing by this name");
        if (yuyv)
            rig.handler->processImage(frame.data(), 8, 6, false, false);
        else
            rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        EXPECT_FALSE(rig.preview->last);
        EXPECT_EQ(rig.preview->width, 0);
        EXPECT_EQ(rig.preview->height, 0);
        EXPECT_EQ(rig.handler->getBase64PreviewImage(), "");
    }
}

// Before any frame, there is no JPEG. Afterwards, the decoded preview starts with 0xFF 0xD8, the
// JPEG start-of-image marker.
TEST(ImageHandler, PreviewJpegDecodesToTheFrame) {
    Rig rig;
    EXPECT_EQ(rig.handler->getBase64PreviewImage(), "");
    std::vector<uint8_t> frame(64 * 48 * 4, 0);
    for (size_t i = 0; i < frame.size(); i += 4)
        frame[i] = 200;  // red
    rig.handler->processImageRGB24(frame.data(), 64, 48, false, false, true, false, false);
    const std::string jpeg = decoded(rig.handler->getBase64PreviewImage());
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
}

// During a reading, the analysis image is written to the debug folder and removed once the reading
// ends. Each page getter writes what it returns to the save folder, with a running counter in the
// name.
TEST(ImageHandler, DebugAndSaveFilesGoToTheirFolders) {
    TempDataHome tmp;
    const std::string debugDir = tmp.root + "/debug", saveDir = tmp.root + "/saved";
    boost::filesystem::create_directories(debugDir);
    boost::filesystem::create_directories(saveDir);
    FB::Log::Recorder log;
    Rig rig;
    rig.handler->setDebugFolder(debugDir);
    rig.handler->setSaveFolder(saveDir);

    std::vector<std::string> seenDuringReading;
    // Runs inside the recogniser's reading, which is the only time the debug file exists; it
    // records the name and first eight bytes of each file there.
    rig.recogniser->onRead = [&] {
        for (auto& e : boost::filesystem::directory_iterator(debugDir))
            seenDuringReading.push_back(e.path().filename().string() + "=" + readFile(e.path().string()).substr(0, 8));
    };
    std::vector<uint8_t> frame(4 * 2 * 4, 60);
    rig.handler->processImageRGB24(frame.data(), 4, 2, false, false, true, false, false);
    ASSERT_EQ(seenDuringReading.size(), 1u);
    EXPECT_TRUE(std::regex_match(seenDuringReading[0],
                                 std::regex(std::string("preprocessed_file_0_[0-9]+_0x[0-9a-f]+\\.svi=") +
                                            std::string("\x04\0\0\0\x02\0\0\0", 8))))
        << seenDuringReading[0];
    EXPECT_TRUE(boost::filesystem::is_empty(debugDir)) << "deleted after the reading";

    unsigned w, h;
    rig.handler->getBase64ProcessingImage(w, h);
    rig.handler->getBase64PreviewImage();
    std::vector<std::string> saved;
    for (auto& e : boost::filesystem::directory_iterator(saveDir))
        saved.push_back(e.path().filename().string());
    std::sort(saved.begin(), saved.end());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(std::regex_match(saved[0], std::regex("saved_file_0_[0-9]+_0x[0-9a-f]+\\.svi"))) << saved[0];
    EXPECT_TRUE(std::regex_match(saved[1], std::regex("saved_file_1_[0-9]+_0x[0-9a-f]+\\.jpg"))) << saved[1];
    // The saved analysis image is 8 bytes before the pixels plus one byte for each of the 4 * 2
    // pixels.
    EXPECT_EQ(readFile(saveDir + "/" + saved[0]).size(), 8u + 4 * 2);

    bool wroteLine = false;
    for (const auto& line : log.lines())
        wroteLine |= line.text.rfind("Writing temporary debug file " + debugDir + "/preprocessed_file_0_", 0) == 0;
    EXPECT_TRUE(wroteLine);
}

// Folders that cannot be written to only lose the files; readings and both getters still work.
TEST(ImageHandler, AnUnwritableFolderIsNoError) {
    Rig rig;
    rig.handler->setDebugFolder("/nonexistent/scrivo/debug");
    rig.handler->setSaveFolder("/nonexistent/scrivo/saved");
    std::vector<uint8_t> frame(4 * 2 * 4, 60);
    rig.handler->processImageRGB24(frame.data(), 4, 2, false, false, true, false, false);
    unsigned w, h;
    EXPECT_FALSE(rig.handler->getBase64ProcessingImage(w, h).empty());
    EXPECT_FALSE(rig.handler->getBase64PreviewImage().empty());
    EXPECT_EQ(rig.recogniser->readingCount(), 1u);
}

// A null frame, a zero or negative side, or a size whose byte count is far too big (40 gigapixels)
// is dropped before any reading or preview.
TEST(ImageHandler, UnusableFramesAreIgnored) {
    Rig rig;
    uint8_t pixel[4] = {};
    rig.handler->processImageRGB24(nullptr, 4, 4, false, false, true, false, false);
    rig.handler->processImageRGB24(pixel, 0, 1, false, false, true, false, false);
    rig.handler->processImageRGB24(pixel, 1, -1, false, false, true, false, false);
    rig.handler->processImageRGB24(pixel, 200000, 200000, false, false, true, false, false);  // 40 gigapixels
    rig.handler->processImage(pixel, -2, 1, false, false);
    EXPECT_EQ(rig.recogniser->readingCount(), 0u);
    EXPECT_EQ(rig.preview->count, 0);
}

// Three pings over 2 s give 1.5 calls per second. After reset, a single ping over 1.5 s is
// reported by the destructor as a duration only, so the log holds just three lines. A timer built
// with false logs nothing.
TEST(LogTimer, SummaryLines) {
    ProcessorClock::Fake clock(0);
    FB::Log::Recorder log;
    {
        LogTimer timer("Frames", true);
        timer.ping();
        timer.ping();
        timer.ping();
        clock.advanceMs(2000);
        timer.logNow();
        EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Frames", "Frames timer: Duration: 2 seconds"));
        EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Frames", "Frames timer: Calls per second: 1.5"));
        timer.reset();
        timer.ping();
        clock.advanceMs(1500);
    }
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Frames", "Frames timer: Duration: 1.5 seconds"));
    EXPECT_EQ(log.lines().size(), 3u) << "one ping: no rate line";
    {
        LogTimer quiet("Quiet", false);
    }
    EXPECT_EQ(log.lines().size(), 3u);
}

// The handler's timers report only once more than 10 s of processor time have passed: ten frames
// at 1 s steps reach exactly 10 s and log nothing, and the eleventh at 10.5 s logs 11 / 10.5 =
// 1.04762 calls per second.
TEST(ImageHandler, HandlerTimersLogEveryTenSecondsOfProcessorTime) {
    ProcessorClock::Fake clock(0);
    FB::Log::Recorder log;
    Rig rig;
    rig.recogniser->result = "[{}]\n";
    std::vector<uint8_t> frame(8 * 6 * 4, 50);
    for (int i = 0; i < 10; ++i) {
        rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
        clock.advanceMs(1000);
    }
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("timer:"), std::string::npos) << "10 s are not yet more than 10 s";
    clock.advanceMs(500);
    rig.handler->processImageRGB24(frame.data(), 8, 6, false, false, true, false, false);
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "ImageHandler Draw", "ImageHandler Draw timer: Duration: 10.5 seconds"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "ImageHandler SVIP", "ImageHandler SVIP timer: Calls per second: 1.04762"));
}

// Two workers in one handler (a camera switch) while the page reads.
TEST(ImageHandler, PageGettersSeeOneConsistentImageWhileFramesChangeSize) {
    Rig rig;
    rig.recogniser->result = "[{}]\n";
    std::atomic<bool> stop{false};
    // Each worker alternates 64 x 48 and 40 x 30 frames, with every third big frame flipped; the
    // different seeds put the two workers out of step, so sizes change under the page getters.
    auto camera = [&](int seed) {
        std::vector<uint8_t> big(64 * 48 * 4, uint8_t(seed)), small(40 * 30 * 4, uint8_t(seed + 1));
        for (int i = 0; i < 150 && !stop; ++i) {
            if ((i + seed) % 2)
                rig.handler->processImageRGB24(big.data(), 64, 48, i % 3 == 0, false, true, false, false);
            else
                rig.handler->processImageRGB24(small.data(), 40, 30, false, false, true, false, false);
        }
    };
    std::thread a(camera, 0), b(camera, 1);
    for (int i = 0; i < 150; ++i) {
        unsigned w = 0, h = 0;
        const std::string blob = decoded(rig.handler->getBase64ProcessingImage(w, h));
        // Width, height and pixel bytes must come from the same image: the blob is always 8 bytes
        // plus one per pixel, whichever frame it was.
        ASSERT_EQ(blob.size(), 8u + size_t(w) * h);
        // 0 x 0 is allowed because the getter may run before either worker's first frame.
        ASSERT_TRUE((w == 64 && h == 48) || (w == 40 && h == 30) || (w == 0 && h == 0)) << w << "x" << h;
        rig.handler->getBase64PreviewImage();
        // Takes the analysis mutex briefly each round while the workers run.
        std::lock_guard<std::mutex> lock(rig.handler->getAnalysisMutex());
    }
    stop = true;
    a.join();
    b.join();
}
