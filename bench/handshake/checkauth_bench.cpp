#include "ConfigManagerYaml.h"
#include "Handshake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

// One gated page call: the expected response is recomputed every time.
static void BM_CheckAuth_128chars(benchmark::State& state) {
    Handshake h(12345);
    h.setChallengeResponse(expectedResponse(h.getChallenge()));
    for (auto _ : state)
        benchmark::DoNotOptimize(h.checkAuth());
}
BENCHMARK(BM_CheckAuth_128chars);

static void BM_Challenge_128chars(benchmark::State& state) {
    for (auto _ : state) {
        Handshake h;
        benchmark::DoNotOptimize(h.getChallenge().data());
    }
}
BENCHMARK(BM_Challenge_128chars);

// The first start of a process: a file of two settings read.
static void BM_ConfigLoad_2settings(benchmark::State& state) {
    char dir[] = "/tmp/config-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = std::string(dir) + "/config.yaml";
    ConfigManager::setDefaultConfig({{"use_msmf", false}, {"version", "2.4.2.2"}});
    ConfigManager::setPath(path);
    ConfigManagerYaml first; // writes the defaults
    for (auto _ : state) {
        ConfigManagerYaml store;
        benchmark::DoNotOptimize(store.getConfigMap().size());
    }
    unlink(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_ConfigLoad_2settings);
