// The frame road on one core: a 1280 x 720 camera frame of a generated sheet
// through the frame processor with the real recogniser, the page's preview
// JPEG, and the hand-off, which must cost the same at any frame size.
#include "CameraController.h"
#include "ImageHandler.h"

#include <SVIP.h>
#include <SheetGen.h>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace {

// upsideDown: the sheet lies turned by 180 degrees, so that the flip of a
// camera (on by default) shows it upright.
boost::shared_array<uint8_t> sheetFrame(int width, int height, bool upsideDown) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.width = width;
    spec.height = height;
    spec.camera.rotation = upsideDown ? 180 : 0;
    const sheetgen::Picture pic = sheetgen::render(spec);
    boost::shared_array<uint8_t> frame(new uint8_t[pic.pixels.size() * 4]);
    for (size_t i = 0; i < pic.pixels.size(); ++i) {
        frame[4 * i] = frame[4 * i + 1] = frame[4 * i + 2] = pic.pixels[i];
        frame[4 * i + 3] = 0;
    }
    return frame;
}

struct Road {
    boost::shared_ptr<SVIP> svip = boost::make_shared<SVIP>();
    ImageHandler handler{svip, 800, 600};
    boost::shared_array<uint8_t> frame;
    bool flip;

    explicit Road(bool flip) : frame(sheetFrame(1280, 720, flip)), flip(flip) {}
    // Cameras send RGBX, top row first; flip is on unless the page turns it off.
    void process() { handler.processImageRGB24(frame.get(), 1280, 720, flip, false, true, false, false); }
};

void checkFound(Road& road, benchmark::State& state) {
    if (road.svip->lastResult.empty())
        state.SkipWithError("the recogniser found no sheet: the figure would not include a reading");
}

void BM_ProcessFrame_1280x720(benchmark::State& state) {
    Road road(state.range(0) != 0);
    for (auto _ : state)
        road.process();
    checkFound(road, state);
}
BENCHMARK(BM_ProcessFrame_1280x720)->ArgName("flip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The frame processor's own share: the same frame with a recogniser that
// answers at once.
class InstantRecogniser : public ImageRecogniser {
public:
    std::string readImage(int, int, const unsigned char*, bool, bool, bool) override { return "[]\n"; }
    std::string readImageV1(int, int, const unsigned char*, bool) override { return "[]\n"; }
    const unsigned char* getDebugImageBuf(const std::string&, int&, int&) override { return nullptr; }
};

void BM_ProcessFrameWithoutReading_1280x720(benchmark::State& state) {
    ImageHandler handler(boost::make_shared<InstantRecogniser>(), 800, 600);
    boost::shared_array<uint8_t> frame = sheetFrame(1280, 720, false);
    const bool flip = state.range(0) != 0;
    for (auto _ : state)
        handler.processImageRGB24(frame.get(), 1280, 720, flip, false, true, false, false);
}
BENCHMARK(BM_ProcessFrameWithoutReading_1280x720)->ArgName("flip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewJpeg_1280x720(benchmark::State& state) {
    Road road(false);
    road.process();
    for (auto _ : state)
        benchmark::DoNotOptimize(road.handler.getBase64PreviewImage());
}
BENCHMARK(BM_PreviewJpeg_1280x720)->Unit(benchmark::kMillisecond);

// What one camera frame costs in all: processing and the page's preview.
void BM_FrameEndToEnd_1280x720(benchmark::State& state) {
    Road road(true);
    for (auto _ : state) {
        road.process();
        benchmark::DoNotOptimize(road.handler.getBase64PreviewImage());
    }
    checkFound(road, state);
}
BENCHMARK(BM_FrameEndToEnd_1280x720)->Unit(benchmark::kMillisecond);

class SlotOnly : public CameraController {
public:
    SlotOnly() : CameraController(ImageHandlerPtr(), false) {}
    std::vector<std::string> getCameraList() override { return {}; }
    void connect(const std::string&) override {}
    void disconnect() override {}
};

// Handing a frame in shares its array: the same time at every size.
void BM_HandOff(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    boost::shared_array<uint8_t> frame(new uint8_t[size_t(width) * height * 4]());
    auto camera = boost::make_shared<SlotOnly>();
    for (auto _ : state)
        camera->imageCallbackRGB24(frame, width, height, false, true, false);
}
BENCHMARK(BM_HandOff)->ArgNames({"width", "height"})->Args({640, 480})->Args({1920, 1080});

}  // namespace
