#pragma once

#include "BenchFixture.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

namespace Halvex::Bench {

// The sizes of the list benchmarks: 100 to 100,000 jobs, each job with a
// profile file of its own (shared:0) or all with one shared file (shared:1).
inline void ListSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"jobs", "shared"});
    for (const long shared : {0L, 1L}) {
        for (const long jobs : {100L, 1000L, 10000L, 100000L}) {
            benchmark->Args({jobs, shared});
        }
    }
}

inline ProfileFiles ProfilesOf(const benchmark::State& state)
{
    return state.range(1) != 0 ? ProfileFiles::Shared : ProfileFiles::OnePerJob;
}

// One folder per size and profile layout, made once for the whole run.
inline JobFolder& FolderFor(const benchmark::State& state)
{
    static std::map<std::pair<long, bool>, std::unique_ptr<JobFolder>> folders;
    auto& folder = folders[{static_cast<long>(state.range(0)), state.range(1) != 0}];
    if (!folder) {
        folder = std::make_unique<JobFolder>(static_cast<int>(state.range(0)), ProfilesOf(state));
    }
    return *folder;
}

}  // namespace Halvex::Bench
