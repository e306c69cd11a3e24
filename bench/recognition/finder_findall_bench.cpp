// The feature finder's full search on a generated sheet, preprocessing
// done beforehand: a finder is made and run per iteration, as one reading
// does.
#include <benchmark/benchmark.h>

#include <memory>

#include "Bubble.h"
#include "FeatureFinder.h"
#include "SVIPImage.h"
#include "SheetGen.h"

using namespace SVIPTypes;

namespace {

// Renders the standard sheet turned by rotation 3 with noise 3, then preprocesses it once. Neither
// step is timed.
std::unique_ptr<ImageSet> preparedSheet(int width, int height) {
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.width = width;
    spec.height = height;
    spec.camera.rotation = 3;
    spec.camera.noise = 3;
    const sheetgen::Picture pic = sheetgen::render(spec);
    std::unique_ptr<ImageSet> set(new ImageSet(pic.width, pic.height, pic.pixels.data(), 1));
    set->process();
    return set;
}

void findAllOn(benchmark::State& state, int width, int height) {
    std::unique_ptr<ImageSet> set = preparedSheet(width, height);
    Image* hdome = set->get("hdome");
    size_t found = 0;
    for (auto _ : state) {
        // The finder is constructed inside the loop, so its setup is timed along with findAll, as
        // in one reading.
        FeatureFinder finder(hdome, 1);
        finder.findAll();
        // Sums all four result lists. Only the last iteration's sum reaches the "features"
        // counter, which shows whether anything was found at each size.
        found = finder.rects.size() + finder.bubbles.size() + finder.barCodes.size() + finder.clips.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["features"] = static_cast<double>(found);
}

void BM_FindAll_800x600(benchmark::State& state) { findAllOn(state, 800, 600); }
void BM_FindAll_1600x1200(benchmark::State& state) { findAllOn(state, 1600, 1200); }

}  // namespace

BENCHMARK(BM_FindAll_800x600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAll_1600x1200)->Unit(benchmark::kMillisecond);
