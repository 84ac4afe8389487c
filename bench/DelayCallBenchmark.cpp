/*
 * Measures what a delayed import costs per call once it is resolved. Two shared libraries export
 * the same summing loop over GetHour, and Run loads one of them, warms it up and times it over the
 * same 1000 times.
 */
#include "HvTime.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <vector>

namespace {

using SumHours = unsigned (*)(const Halvex::Utilities::HvTime*, int);

SumHours Load(const char* path)
{
    // The library stays open, since the returned pointer is valid only while it is loaded.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library == nullptr ? nullptr : reinterpret_cast<SumHours>(dlsym(library, "HalvexBenchSumHours"));
}

void Run(benchmark::State& state, const char* path)
{
    const SumHours sumHours = Load(path);
    if (sumHours == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    std::vector<Halvex::Utilities::HvTime> times;
    for (unsigned i = 0; i < 1000; ++i) {
        times.emplace_back(2026, 12, 22, i % 24, i % 60, 0);
    }
    // The first call resolves the delayed entry; only resolved calls count.
    benchmark::DoNotOptimize(sumHours(times.data(), static_cast<int>(times.size())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sumHours(times.data(), static_cast<int>(times.size())));
    }
    // Counts single GetHour calls, 1000 per iteration, so the reported rate is per call and not
    // per loop.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(times.size()));
}

void DirectCall(benchmark::State& state)
{
    Run(state, HALVEX_DIRECT_CALLER);
}

void DelayLoadedCall(benchmark::State& state)
{
    Run(state, HALVEX_DELAYED_CALLER);
}

}  // namespace

BENCHMARK(DirectCall);
BENCHMARK(DelayLoadedCall);

BENCHMARK_MAIN();
