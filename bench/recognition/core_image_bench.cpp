/*
 * Times the image-set preprocessing of a generated standard sheet at 800 x 600 and at 1600 x 1200,
 * and a full readImageV1 at 800 x 600. The sheet is rendered once per benchmark, with twice
 * supersampling and camera noise 4. Only process() or the reading runs inside the timed loop.
 */
#include <benchmark/benchmark.h>

#include "SVIP.h"
#include "SVIPImage.h"
#include "SheetGen.h"

namespace {

sheetgen::Picture sheet(int width, int height) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.width = width;
    spec.height = height;
    spec.supersample = 2;
    spec.camera.noise = 4;
    return sheetgen::render(spec);
}

void preprocess(benchmark::State& state, int width, int height) {
    const sheetgen::Picture pic = sheet(width, height);
    SVIPTypes::ImageSet set(pic.width, pic.height, pic.pixels.data(), 1);
    for (auto _ : state) {
        // process runs again on the same set each iteration, and the hdome data pointer is kept
        // alive so the work is not dropped.
        set.process();
        benchmark::DoNotOptimize(set.get("hdome")->data);
    }
    // Items are pixels: an 800 x 600 run counts 480000 per iteration.
    state.SetItemsProcessed(state.iterations() * width * height);
}

void readV1(benchmark::State& state, int width, int height) {
    const sheetgen::Picture pic = sheet(width, height);
    SVIP svip;
    for (auto _ : state) benchmark::DoNotOptimize(svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false));
}

}  // namespace

BENCHMARK_CAPTURE(preprocess, 800x600, 800, 600)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(preprocess, 1600x1200, 1600, 1200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(readV1, 800x600, 800, 600)->Unit(benchmark::kMicrosecond);
