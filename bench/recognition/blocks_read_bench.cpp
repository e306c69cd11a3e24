// readImageV1 on a generated sheet: four 10 x 5 grids (200 bubbles) framed
// by two bar codes, at the default analysis size and at the high-resolution
// one. Also the grid stages alone (scan building over the found candidates).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "FeatureFinder.h"
#include "SVIP.h"
#include "SVIPImage.h"
#include "ScanBuilder.h"
#include "SheetGen.h"

namespace {

// Renders the test sheet at the requested picture size. Grid g starts at x = 150 + 120 g, so the
// four grids start at 150, 270, 390 and 510. Each grid is filled one mark per row, with its own
// value from 40 to 43, and the two frame codes are added around the same sheet.
sheetgen::Picture fourGridSheet(int width, int height) {
    sheetgen::PictureSpec spec;
    spec.width = width;
    spec.height = height;
    sheetgen::SheetSpec sheet = sheetgen::makeSheet(120, 80, 520, 360);
    for (int g = 0; g < 4; ++g) {
        // Two empty columns between grids keep them apart.
        sheetgen::GridSpec grid = sheetgen::makeGrid(150 + 120 * g, 130, 10, 5, 20, 22, 6);
        sheetgen::fillOnePerRow(grid, 40 + g);
        sheet.grids.push_back(grid);
    }
    spec.sheets.push_back(sheet);
    sheetgen::addFrameCodes(spec, sheet, "123456789", "987654321");
    return sheetgen::render(spec);
}

// ru_maxrss is the process's high-water mark, in kilobytes on Linux. It covers everything the
// process has done so far, including the sheet rendering and earlier benchmarks, not just one
// reading.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReadImageV1(benchmark::State& state) {
    const sheetgen::Picture pic = fourGridSheet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SVIP svip;
    // A first reading outside the loop: an empty result marks the run as an error instead of
    // timing a sheet that does not read.
    std::string text = svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
    if (text.empty()) state.SkipWithError("the sheet did not read");
    for (auto _ : state) {
        text = svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
        benchmark::DoNotOptimize(text.data());
    }
    // Taken after the loop, so the counter holds the peak reached by the rendering and all the
    // timed readings together.
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_ReadImageV1)->Args({800, 600})->Args({1600, 1200})->Unit(benchmark::kMillisecond);

void BM_BuildScan(benchmark::State& state) {
    const sheetgen::Picture pic = fourGridSheet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Preprocessing and the feature search run once, outside the loop, so only the scan building
    // is timed.
    SVIPTypes::ImageSet images(pic.width, pic.height, pic.pixels.data(), 1);
    images.process();
    SVIPTypes::Image* hdome = images["hdome"];
    SVIPTypes::FeatureFinder finder(hdome, 1);
    finder.findAll();
    if (finder.getRects().empty()) state.SkipWithError("no sheet found");
    for (auto _ : state) {
        // A fresh builder each iteration, given an empty image-set pointer. It builds one scan for
        // every rectangle the finder found, all from the same bubble list and hdome image.
        SVIPTypes::ScanBuilder builder{boost::shared_ptr<SVIPTypes::ImageSet>()};
        for (const SVIPTypes::Rect& rect : finder.getRects()) {
            boost::shared_ptr<SVIPTypes::Scan> scan = builder.buildScan(rect, finder.getBubbles(), hdome);
            benchmark::DoNotOptimize(scan.get());
        }
    }
}
BENCHMARK(BM_BuildScan)->Args({800, 600})->Args({1600, 1200})->Unit(benchmark::kMicrosecond);

}  // namespace
