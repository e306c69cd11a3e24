// One "GetImage" round trip through the shim client and the real shim with
// the fake camera library, with and without the document camera's decode
// and fit into 640 x 480. The client polls back to back (no pacing), so the
// time per frame is the round trip plus what the handler does.

#include "Fixtures.h"
#include "ImageFileLoader.h"
#include "ShimClient.h"
#include "ShimHarness.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

class FrameCounter {
public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        arrived.notify_all();
    }
    // Waits for the frame after the one seen last; false after 5 s.
    bool next() {
        std::unique_lock<std::mutex> lock(mutex);
        const long want = seen + 1;
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return count >= want; }))
            return false;
        seen = count;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    long count = 0;
    long seen = 0;
};

void roundTrip(benchmark::State& state, bool decode) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    shimtest::ShimFolder folder(SHIM_EXECUTABLE, FAKE_LIBRARY_DIR);
    folder.install("fake");
    const auto jpeg = fixtures::jpeg(fixtures::cameraLike(width, height), 85);
    shimtest::writeFile(folder.picturePath(), std::string(jpeg.begin(), jpeg.end()));

    ShimClientOptions options;
    options.shimPath = (folder.appDir() / "KiroShim").string();
    // No call log: its file writes would be measured too.
    options.extraEnvironment = {"FAKE_KIRO_OPEN=0x09A10008", "FAKE_KIRO_LOG=", "FAKE_KIRO_JPEG=" + folder.picturePath()};
    options.pollPeriod = process::Millis(0);
    FrameCounter frames;
    ShimClient client(options, [&](const uint8_t* bytes, std::size_t length) {
        if (decode) {
            int w = 640, h = 480;
            bool ok = false;
            const auto frame = ImageFileLoader::get()->loadImageData(bytes, static_cast<int>(length), w, h, ok);
            benchmark::DoNotOptimize(frame.get());
            if (!ok)
                return;
        }
        frames.add();
    });
    if (!client.connect("D22T") || !frames.next()) {
        state.SkipWithError("no frame from the shim");
        return;
    }
    for (auto _ : state) {
        if (!frames.next()) {
            state.SkipWithError("frame lost");
            break;
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}

void BM_ShimRoundTripDecodeFit(benchmark::State& state) {
    roundTrip(state, true);
}
void BM_ShimRoundTripOnly(benchmark::State& state) {
    roundTrip(state, false);
}

}  // namespace

BENCHMARK(BM_ShimRoundTripDecodeFit)->Args({1600, 1200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShimRoundTripOnly)->Args({1600, 1200})->Unit(benchmark::kMillisecond)->UseRealTime();
