// The camera path: decode a camera JPEG fitted to the shim's box, and
// encode the page's preview JPEG.
#include "Fixtures.h"

#include "ImageFileLoader.h"

#include <imageio/BitmapContext.h>
#include <imageio/PictureSource.h>

#include <benchmark/benchmark.h>

// loadImageData of a camera-like JPEG of pw x ph into the box bw x bh.
static void decodeFitted(benchmark::State& state, int pw, int ph, int bw, int bh) {
    const auto jpeg = fixtures::jpeg(fixtures::cameraLike(pw, ph), 80);
    for (auto _ : state) {
        int w = bw, h = bh;
        bool ok = false;
        auto px = ImageFileLoader::get()->loadImageData(jpeg.data(), int(jpeg.size()), w, h, ok);
        benchmark::DoNotOptimize(px.get());
    }
    state.counters["jpeg_kB"] = double(jpeg.size()) / 1024.0;
}

static void BM_DecodeCameraJpeg_1600x1200_to_640x480(benchmark::State& state) {
    decodeFitted(state, 1600, 1200, 640, 480);
}
BENCHMARK(BM_DecodeCameraJpeg_1600x1200_to_640x480)->Unit(benchmark::kMillisecond);

// The decoding share of the above: libjpeg at its reduced scale, 800 x 600.
static void BM_DecodeOnly_1600x1200_at_800x600(benchmark::State& state) {
    const auto jpeg = fixtures::jpeg(fixtures::cameraLike(1600, 1200), 80);
    const auto source = imageio::PictureSource::createWithData(jpeg.data(), jpeg.size());
    for (auto _ : state) {
        auto picture = source->createPicture([](int, int) { return imageio::Size{640, 480}; });
        benchmark::DoNotOptimize(picture.get());
    }
}
BENCHMARK(BM_DecodeOnly_1600x1200_at_800x600)->Unit(benchmark::kMillisecond);

// A camera that already sends the box size: nothing to scale.
static void BM_DecodeCameraJpeg_640x480_to_640x480(benchmark::State& state) {
    decodeFitted(state, 640, 480, 640, 480);
}
BENCHMARK(BM_DecodeCameraJpeg_640x480_to_640x480)->Unit(benchmark::kMillisecond);

static void BM_DecodeFile_1600x1200_FullSize(benchmark::State& state) {
    decodeFitted(state, 1600, 1200, 4000, 4000);
}
BENCHMARK(BM_DecodeFile_1600x1200_FullSize)->Unit(benchmark::kMillisecond);

static void BM_EncodePreview_800x600_q045(benchmark::State& state) {
    auto rgbx = fixtures::toRgbx(fixtures::cameraLike(800, 600));
    for (auto _ : state) {
        unsigned length = 0;
        auto out = ImageFileLoader::get()->getJpegDataFrom24bpp(rgbx.data(), 800, 600, length);
        benchmark::DoNotOptimize(out.get());
    }
}
BENCHMARK(BM_EncodePreview_800x600_q045)->Unit(benchmark::kMillisecond);

static void BM_Resample_800x600_to_640x480(benchmark::State& state) {
    const auto src = fixtures::toRgbx(fixtures::cameraLike(800, 600));
    std::vector<uint8_t> dst(640 * 480 * 4);
    auto ctx = imageio::BitmapContext::create(dst.data(), 640, 480, 640 * 4);
    const imageio::ImageView view{src.data(), 800, 600, 800 * 4, imageio::PixelFormat::RGBX};
    for (auto _ : state) {
        ctx->drawImage({0, 0, 640, 480}, view);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Resample_800x600_to_640x480)->Unit(benchmark::kMillisecond);
