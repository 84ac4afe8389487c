#include "AlternatingTimer.h"
#include "BenchFixture.h"
#include "BenchSizes.h"
#include "JobListFloor.h"
#include "JsonWriter.h"
#include "StringUtilities.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using Halvex::Bench::JobFolder;
using Halvex::Bench::JobListFloor;
using Halvex::Bench::LoadedPlugin;
using Halvex::Bench::FolderFor;
using Halvex::Bench::ListSizes;
using Halvex::Bench::ProfilesOf;
using Halvex::Utilities::StringUtilities;

const std::wstring listRequest = L"{\"id\":\"bench-list\",\"command\":\"scheduler.getjoblist\"}";

void CountPerJob(benchmark::State& state)
{
    state.counters["per_job"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// "scheduler.getjoblist" through a real bus to the real plug-in, until the
// reply is in the requester's hands.
void JobListInProcess(benchmark::State& state)
{
    JobFolder& folder = FolderFor(state);
    LoadedPlugin plugin(folder.Path());

    // The floor must have written the very same document.
    const auto reply = plugin.Request(listRequest);
    JobListFloor floor(folder.Path());
    const std::string floorText = floor.List();
    if (!reply || StringUtilities::ToUtf8(Halvex::Utilities::WriteJsonText(reply->GetTree().get_child(L"payload"),
                                                                           true)) != floorText) {
        state.SkipWithError("the plug-in's list differs from the floor's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin.Request(listRequest));
    }
    CountPerJob(state);
    state.counters["doc_bytes"] = static_cast<double>(floorText.size());
}

void JobListFloorInProcess(benchmark::State& state)
{
    JobListFloor floor(FolderFor(state).Path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor.List());
    }
    CountPerJob(state);
}

// The two above in alternation, round by round: the figure to quote on a
// machine that is busy with other work.
void JobListAgainstFloor(benchmark::State& state)
{
    JobFolder& folder = FolderFor(state);
    LoadedPlugin plugin(folder.Path());
    JobListFloor floor(folder.Path());
    Halvex::Bench::AlternatingTimer timer;
    for (auto _ : state) {
        timer.Round([&plugin] { benchmark::DoNotOptimize(plugin.Request(listRequest)); },
                    [&floor] { benchmark::DoNotOptimize(floor.List()); });
    }
    timer.Report(state, static_cast<double>(state.range(0)));
}

// "scheduler.createjob" on a store that holds range(0) jobs, until its reply
// and its change event (which lists all jobs again) are both out; durable
// write included. The store grows by one job per iteration.
void CreateInProcess(benchmark::State& state)
{
    JobFolder folder(static_cast<int>(state.range(0)), ProfilesOf(state));
    LoadedPlugin plugin(folder.Path());
    const std::wstring create =
        L"{\"id\":\"bench-create\",\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Bench job\","
        L"\"scanprofile\":\"Profile 0\",\"active\":\"true\",\"frequency\":{\"type\":\"weekly\","
        L"\"days\":[\"monday\",\"friday\"],\"time\":\"2026-12-22T07:30:00.000Z\"}}}";
    const long eventsBefore = plugin.Events();
    for (auto _ : state) {
        auto reply = plugin.Request(create);
        if (!reply || reply->GetValue(L"success") != L"true") {
            state.SkipWithError("create failed");
            break;
        }
    }
    if (plugin.Events() - eventsBefore != static_cast<long>(state.iterations())) {
        state.SkipWithError("a create went without its change event");
    }
}

}  // namespace

BENCHMARK(JobListInProcess)->Apply(ListSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(JobListFloorInProcess)->Apply(ListSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(JobListAgainstFloor)->Apply(ListSizes)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateInProcess)
    ->ArgNames({"jobs", "shared"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
