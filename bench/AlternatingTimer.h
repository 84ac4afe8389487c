#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace Halvex::Bench {

// Times two ways to the same answer in alternation, round after round, so
// that a machine busy with other work slows both alike, and reports as
// counters the median times (mine_ms, floor_ms, per job in µs) and the
// median of the per-round ratios (ratio).
class AlternatingTimer {
public:
    template <class Mine, class Floor>
    void Round(Mine&& mine, Floor&& floor)
    {
        const double mineMs = Milliseconds(mine);
        const double floorMs = Milliseconds(floor);
        mineTimes.push_back(mineMs);
        floorTimes.push_back(floorMs);
        ratios.push_back(mineMs / floorMs);
    }

    void Report(benchmark::State& state, double jobs) const
    {
        state.counters["mine_ms"] = Median(mineTimes);
        state.counters["floor_ms"] = Median(floorTimes);
        state.counters["ratio"] = Median(ratios);
        state.counters["mine_us_per_job"] = Median(mineTimes) * 1000 / jobs;
        state.counters["floor_us_per_job"] = Median(floorTimes) * 1000 / jobs;
    }

private:
    template <class Work>
    static double Milliseconds(Work&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    static double Median(std::vector<double> values)
    {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<double> mineTimes;
    std::vector<double> floorTimes;
    std::vector<double> ratios;
};

}  // namespace Halvex::Bench
