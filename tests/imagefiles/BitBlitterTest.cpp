// The preview drawer, checked on the canvas the window hands it.
#include "Mac/BitBlitterMac.h"

#include <fb/PluginEvent.h>
#include <fb/PluginWindow.h>
#include <imageio/BitmapContext.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The canvas starts filled with this byte, so any byte that differs was written by the blitter.
constexpr uint8_t kUntouched = 0x33;

// Holds a w by h canvas of 4-byte pixels wrapped in a BitmapContext, a window of the same size,
// and a BitBlitterMac attached to it as an observer, so paint passes the canvas to the blitter.
struct WindowFixture {
    int width, height;
    std::vector<uint8_t> pixels;
    std::unique_ptr<imageio::BitmapContext> canvas;
    FB::PluginWindow window;
    // Held as the base BitBlitter, so the tests call setPreviewImage through it.
    boost::shared_ptr<BitBlitter> blitter = boost::make_shared<BitBlitterMac>();

    // canvas borrows pixels.data(), so pixels has to be built first; the member declaration order
    // makes that happen.
    WindowFixture(int w, int h)
        : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, kUntouched),
          canvas(imageio::BitmapContext::create(pixels.data(), w, h, size_t(w) * 4)),
          window(FB::Rect{10, 20, 10 + h, 20 + w}) {
        window.AttachObserver(blitter);
    }
    // Pixels are 4 bytes each, in rows of width pixels with no padding, matching the stride of w *
    // 4 given to the canvas.
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    bool untouched() const {
        for (uint8_t v : pixels)
            if (v != kUntouched) return false;
        return true;
    }
};

}  // namespace

TEST(BitBlitter, RefreshWithoutPreviewDrawsNothingButIsHandled) {
    WindowFixture f(40, 30);
    // With no preview set, paint still reports the refresh as handled but writes nothing.
    EXPECT_TRUE(f.window.paint(f.canvas.get()));
    EXPECT_TRUE(f.untouched());
}

TEST(BitBlitter, OneByOnePreviewDrawsNothing) {
    // Also a single row or column: both sides must be over one pixel.
    for (auto [w, h] : {std::pair{1, 1}, {5, 1}, {1, 5}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        WindowFixture f(40, 30);
        // The () zero-fills the buffer, so a black preview would show if it were drawn.
        boost::shared_array<uint8_t> black(new uint8_t[size_t(w * h) * 4]());
        f.blitter->setPreviewImage(black, w, h, false);
        EXPECT_TRUE(f.window.paint(f.canvas.get()));
        EXPECT_TRUE(f.untouched());
    }
}

TEST(BitBlitter, ColourPreviewIsStretchedNearestWithTopRowAtTop) {
    // 923 x 519 with every pixel's colour encoding its own x and y.
    const int w = 923, h = 519;
    boost::shared_array<uint8_t> img(new uint8_t[size_t(w) * h * 4]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(size_t(y) * w + size_t(x)) * 4];
            // x = 700, y = 300 is stored as p0 = 188, p1 = 44, p2 = 2 * 16 + 1 = 33; decoding
            // gives 188 + 2 * 256 = 700 and 44 + 1 * 256 = 300.
            p[0] = uint8_t(x % 256);
            p[1] = uint8_t(y % 256);
            p[2] = uint8_t(x / 256 * 16 + y / 256);
            p[3] = 0;
        }
    WindowFixture f(400, 300);
    f.blitter->setPreviewImage(img, w, h, false);
    ASSERT_TRUE(f.window.paint(f.canvas.get()));
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 400; x += 9) {
            const uint8_t* p = f.at(x, y);
            const int sx = p[0] + p[2] / 16 * 256, sy = p[1] + p[2] % 16 * 256;
            // Each window pixel is one source pixel (no smoothing) taken at
            // the matching place; row order is kept.
            EXPECT_NEAR(sx, (x + 0.5) * w / 400.0, 1.0) << x << "," << y;
            EXPECT_NEAR(sy, (y + 0.5) * h / 300.0, 1.0) << x << "," << y;
        }
    EXPECT_EQ(f.at(0, 0)[1], 0);  // top row first
}

TEST(BitBlitter, GreyPreviewFillsTheWindow) {
    const int w = 4, h = 2;
    boost::shared_array<uint8_t> img(new uint8_t[8]{0, 40, 80, 120, 160, 200, 240, 255});
    WindowFixture f(8, 6);
    // The 4 by 2 grey image is stretched to 8 by 6 with each grey copied into the colour channels.
    // Corner (7,0) takes source (3,0), which is 120, and corner (0,5) takes source (0,1), which is
    // 160.
    f.blitter->setPreviewImage(img, w, h, true);
    ASSERT_TRUE(f.window.paint(f.canvas.get()));
    EXPECT_EQ(f.at(0, 0)[0], 0);
    EXPECT_EQ(f.at(7, 0)[1], 120);
    EXPECT_EQ(f.at(0, 5)[2], 160);
    EXPECT_EQ(f.at(7, 5)[0], 255);
    EXPECT_EQ(f.at(7, 5)[1], 255);
}

TEST(BitBlitter, OtherEventsAndSourcesAreNotHandled) {
    auto blitter = boost::make_shared<BitBlitterMac>();
    FB::PluginWindow window;
    FB::PluginEventSource notAWindow;
    FB::RefreshEvent refresh;
    FB::AttachedEvent attached;
    FB::MouseDownEvent mouse(1, 2, 0);
    // Only a RefreshEvent from a PluginWindow is handled; a null event, a null source or another
    // event type returns false.
    EXPECT_FALSE(blitter->HandleEvent(&attached, &window));
    EXPECT_FALSE(blitter->HandleEvent(&mouse, &window));
    EXPECT_FALSE(blitter->HandleEvent(nullptr, &window));
    EXPECT_FALSE(blitter->HandleEvent(&refresh, &notAWindow));
    EXPECT_FALSE(blitter->HandleEvent(&refresh, nullptr));
    EXPECT_TRUE(blitter->HandleEvent(&refresh, &window));
}

TEST(BitBlitter, MissingCanvasIsReportedOnStandardOutput) {
    WindowFixture f(8, 8);
    boost::shared_array<uint8_t> img(new uint8_t[16 * 4]());
    f.blitter->setPreviewImage(img, 4, 4, false);
    FB::RefreshEvent plainRefresh;
    for (bool viaPaint : {true, false}) {
        testing::internal::CaptureStdout();
        // A missing canvas still counts as handled, through paint(nullptr) and through a plain
        // RefreshEvent alike, but prints this message.
        EXPECT_TRUE(viaPaint ? f.window.paint(nullptr) : f.window.SendEvent(&plainRefresh));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: no coregraphics context to draw to.\n");
    }
}

TEST(BitBlitter, DetachedDrawerNoLongerDraws) {
    WindowFixture f(8, 8);
    boost::shared_array<uint8_t> img(new uint8_t[16 * 4]());
    f.blitter->setPreviewImage(img, 4, 4, false);
    f.window.DetachObserver(f.blitter);
    // After detaching, no observer handles the refresh, so paint returns false.
    EXPECT_FALSE(f.window.paint(f.canvas.get()));
    EXPECT_TRUE(f.untouched());
}

TEST(BitBlitter, PreviewsReplacedWhileTheWindowRefreshes) {
    WindowFixture f(64, 48);
    // Replaces the grey preview 300 times, with sizes from 2 to 51 by 2 to 31 and every pixel set
    // to i, while the main thread paints at the same time.
    std::thread producer([&] {
        for (int i = 0; i < 300; ++i) {
            const int w = 2 + i % 50, h = 2 + i % 30;
            boost::shared_array<uint8_t> img(new uint8_t[size_t(w) * h]);
            std::fill(img.get(), img.get() + size_t(w) * h, uint8_t(i));
            f.blitter->setPreviewImage(img, w, h, true);
            f.window.InvalidateWindow();
        }
    });
    for (int i = 0; i < 300; ++i) f.window.paint(f.canvas.get());
    producer.join();
    EXPECT_EQ(f.window.invalidationCount(), 300u);
    ASSERT_TRUE(f.window.paint(f.canvas.get()));
    // After the join, the last preview (i = 299) is the one painted, and it is stored as
    // uint8_t(299).
    EXPECT_EQ(f.at(0, 0)[0], uint8_t(299));
}
