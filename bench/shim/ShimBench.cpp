// One "GetImage" round trip through a real shim process: command out, reply
// line and picture bytes back, for pictures of several sizes.

#include "ShimHarness.h"

#include <benchmark/benchmark.h>

using namespace shimtest;

static void BM_GetImageRoundTrip(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    ShimFolder folder(SHIM_EXECUTABLE, FAKE_LIBRARY_DIR);
    folder.install("fake");
    writeFile(folder.picturePath(), std::string(bytes, '\x5A'));
    // No call log: its file writes would be measured too.
    auto shim = folder.start({{"FAKE_KIRO_OPEN", "0x09A10008"}, {"FAKE_KIRO_LOG", ""}});
    if (shim->read(10) != "[\"D22T\"]\n\n") {
        state.SkipWithError("shim did not start");
        return;
    }
    const std::string command = "{\"args\":[\"D22T\"],\"command\":\"GetImage\"}\n";
    for (auto _ : state) {
        shim->send(command);
        shim->readLine();
        if (shim->read(bytes).size() != bytes) {
            state.SkipWithError("short picture");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    shim->send("{\"args\":[],\"command\":\"Shutdown\"}\n");
    shim->wait();
}
BENCHMARK(BM_GetImageRoundTrip)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
