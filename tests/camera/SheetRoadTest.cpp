// A generated sheet through the whole frame road with the real recogniser.
#include "CameraFakes.h"

#include <SVIP.h>
#include <SheetGen.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace camtest;

namespace {

// Each grey byte becomes four bytes per pixel: the grey value fills the first three and the fourth
// is zero. A 1280 x 720 picture therefore gives 3,686,400 bytes.
boost::shared_array<uint8_t> rgbxFromGrey(const sheetgen::Picture& pic) {
    boost::shared_array<uint8_t> frame(new uint8_t[pic.pixels.size() * 4]);
    for (size_t i = 0; i < pic.pixels.size(); ++i) {
        frame[4 * i] = frame[4 * i + 1] = frame[4 * i + 2] = pic.pixels[i];
        frame[4 * i + 3] = 0;
    }
    return frame;
}

// Nearest neighbour with rounding, worked out here independently.
std::vector<unsigned char> sampled(const sheetgen::Picture& pic, int width, int height) {
    std::vector<unsigned char> out(size_t(width) * height);
    // The ratios are kept in float, and each product is widened to double only for the rounding.
    const float xs = float(pic.width) / float(width), ys = float(pic.height) / float(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Adding 0.5 and truncating rounds to the nearest source pixel, and the clamp keeps
            // the last column or row in range. For 1280 to 923, column 922 lands at 1278.6, which
            // rounds to 1279, the final column.
            const int sx = std::min(int(double(float(x) * xs) + 0.5), pic.width - 1);
            const int sy = std::min(int(double(float(y) * ys) + 0.5), pic.height - 1);
            out[size_t(y) * width + x] = pic.pixels[size_t(sy) * pic.width + sx];
        }
    return out;
}

}  // namespace

TEST(SheetRoad, ACameraFrameReadsAsTheSheetReadDirectlyAtTheAnalysisSize) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.width = 1280;
    spec.height = 720;
    const sheetgen::Picture pic = sheetgen::render(spec);

    auto svip = boost::make_shared<SVIP>();
    CountingRedraw redraw;
    auto handler = boost::make_shared<ImageHandler>(svip, 800, 600, &redraw);
    auto camera = boost::make_shared<TestController>(handler, true);
    camera->setFlip(false);
    camera->imageCallbackRGB24(rgbxFromGrey(pic), pic.width, pic.height, false, true, false);
    // Waits for the single frame to produce exactly one redraw.
    ASSERT_TRUE(eventually([&] { return redraw.redraws() == 1; }));
    camera->shutdown();
    std::string viaCamera;
    {
        // lastResult is read under the handler's analysis mutex.
        std::lock_guard<std::mutex> lock(handler->getAnalysisMutex());
        viaCamera = svip->lastResult;
    }
    // Detaches the local redraw counter so the handler no longer holds its address.
    handler->setRedrawTarget(nullptr);

    // 923 x 519 keeps the 1280:720 proportions, since 923/1280 and 519/720 are both about 0.721.
    // It comes to 479,037 pixels, close to the 480,000 of the handler's 800 x 600.
    const std::vector<unsigned char> direct = sampled(pic, 923, 519);
    SVIP reference;
    const std::string expected = reference.readImageV1(923, 519, direct.data(), false);
    // A non-empty expected result keeps the equality below from passing on two empty strings.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(viaCamera, expected);
    unsigned w, h;
    // The processing image reports the size the frame was analysed at, which must be the directly
    // sampled 923 x 519.
    handler->getBase64ProcessingImage(w, h);
    EXPECT_EQ(w, 923u);
    EXPECT_EQ(h, 519u);
}
