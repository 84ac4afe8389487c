#include "BenchFixture.h"

#include "JsonWriter.h"
#include "StringUtilities.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

// Every allocation of the process (the plug-in's and the libraries' too)
// goes through these, so that the peak of one call can be read.
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void CountAllocation(void* block)
{
    const long long now = liveBytes += static_cast<long long>(malloc_usable_size(block));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
}  // namespace

void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    CountAllocation(block);
    return block;
}
void operator delete(void* block) noexcept
{
    if (block != nullptr) {
        liveBytes -= static_cast<long long>(malloc_usable_size(block));
        std::free(block);
    }
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

using Halvex::Bench::JobFolder;
using Halvex::Bench::LoadedPlugin;

const std::wstring listRequest = L"{\"id\":\"bench-list\",\"command\":\"scheduler.getjoblist\"}";

// The size of the job-list document the reply carries, as UTF-8 text.
std::size_t DocumentBytes(const std::shared_ptr<IMessage>& reply)
{
    if (!reply) {
        return 0;
    }
    boost::property_tree::wptree document = reply->GetTree().get_child(L"payload");
    return Halvex::Utilities::StringUtilities::ToUtf8(Halvex::Utilities::WriteJsonText(document, true)).size();
}

// Peak of the memory live during one list, above what was live before it.
void JobListPeakMemory(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    JobFolder folder(jobs);
    LoadedPlugin plugin(folder.Path());
    long long peak = 0;
    std::size_t documentBytes = 0;
    for (auto _ : state) {
        const long long before = liveBytes.load();
        peakBytes.store(before);
        auto reply = plugin.Request(listRequest);
        peak = peakBytes.load() - before;
        state.PauseTiming();
        documentBytes = DocumentBytes(reply);
        state.ResumeTiming();
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["doc_bytes"] = static_cast<double>(documentBytes);
    state.counters["peak_per_doc_byte"] = static_cast<double>(peak) / static_cast<double>(documentBytes);
}

}  // namespace

BENCHMARK(JobListPeakMemory)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
