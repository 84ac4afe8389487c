#include "BenchFixture.h"

#include "StringUtilities.h"

#include <benchmark/benchmark.h>
#include <boost/property_tree/json_parser.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Halvex::Bench::JobFolder;
using Halvex::Bench::LoadedPlugin;
using Halvex::Utilities::StringUtilities;

const std::wstring listRequest = L"{\"id\":\"bench-list\",\"command\":\"scheduler.getjoblist\"}";

JobFolder& FolderWith(int jobs)
{
    static std::map<int, std::unique_ptr<JobFolder>> folders;
    auto& folder = folders[jobs];
    if (!folder) {
        folder = std::make_unique<JobFolder>(jobs);
    }
    return *folder;
}

// The shortest direct code for the same answer: the listed rows straight
// from SQLite, each profile file read for its name, the same JSON text.
class FloorLister {
public:
    explicit FloorLister(const std::string& folder)
    {
        sqlite3_open_v2((folder + "/jobs.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT id, name, active, scan_profile, type, days, time FROM jobs "
                           "WHERE type IN (1, 2) AND category = 0 AND visible = 1 AND hidden = 0 ORDER BY seq",
                           -1, &select, nullptr);
    }
    ~FloorLister()
    {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }

    std::string List()
    {
        static const char* const dayNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                               "thursday", "friday", "saturday"};
        std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);

        std::string out = "{\n    \"joblist\": ";
        bool any = false;
        while (sqlite3_step(select) == SQLITE_ROW) {
            out += any ? ",\n" : "[\n";
            any = true;
            out += "        {\n            \"id\": \"";
            out += Text(0);
            out += "\",\n            \"name\": \"";
            out += Text(1);
            out += "\",\n            \"active\": \"";
            out += sqlite3_column_int(select, 2) != 0 ? "true" : "false";
            out += "\",\n            \"scanprofile\": \"";
            out += ProfileName(Text(3));
            out += "\",\n            \"frequency\": {\n                \"type\": \"";
            out += sqlite3_column_int(select, 4) == 2 ? "weekly" : "daily";
            out += "\",\n                \"days\": ";
            const unsigned days = static_cast<unsigned>(sqlite3_column_int(select, 5));
            bool anyDay = false;
            for (int i = 0; i < 7; ++i) {
                if ((days & (1u << i)) != 0) {
                    out += anyDay ? ",\n                    \"" : "[\n                    \"";
                    out += dayNames[i];
                    out += '"';
                    anyDay = true;
                }
            }
            out += anyDay ? "\n                ],\n" : "\"\",\n";
            out += "                \"time\": \"";
            out += UtcTime(Text(6), today);
            out += "\"\n            }\n        }";
        }
        sqlite3_reset(select);
        out += any ? "\n    ]\n}\n" : "\"\"\n}\n";
        return out;
    }

private:
    std::string Text(int column)
    {
        return reinterpret_cast<const char*>(sqlite3_column_text(select, column));
    }

    static std::string ProfileName(const std::string& path)
    {
        char buffer[4096];
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            return {};
        }
        const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        const std::string text(buffer, length);
        const auto key = text.find("ProfileName=");
        if (key == std::string::npos) {
            return {};
        }
        const auto start = key + 12;
        return text.substr(start, text.find_first_of("\r\n", start) - start);
    }

    static std::string UtcTime(const std::string& hex, const std::tm& today)
    {
        const unsigned long long ticks = std::strtoull(hex.c_str(), nullptr, 16);
        const unsigned long long secondOfDay = (ticks / 10000000ULL) % 86400ULL;
        std::tm local = today;
        local.tm_hour = static_cast<int>(secondOfDay / 3600);
        local.tm_min = static_cast<int>(secondOfDay / 60 % 60);
        local.tm_sec = static_cast<int>(secondOfDay % 60);
        local.tm_isdst = -1;
        const std::time_t utc = std::mktime(&local);
        std::tm parts{};
        gmtime_r(&utc, &parts);
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        return text;
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
};

boost::property_tree::wptree Parse(const std::wstring& json)
{
    std::wistringstream stream(json);
    boost::property_tree::wptree tree;
    boost::property_tree::read_json(stream, tree);
    return tree;
}

void JobListThroughBus(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    JobFolder& folder = FolderWith(jobs);
    LoadedPlugin plugin(folder.Path());

    // The bus answer and the floor's text must describe the same list.
    auto reply = plugin.Request(listRequest);
    FloorLister floor(folder.Path());
    const std::string floorText = floor.List();
    if (!reply || Parse(StringUtilities::FromUtf8(floorText)) != reply->GetTree().get_child(L"payload")) {
        state.SkipWithError("the plug-in's list differs from the floor's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin.Request(listRequest));
    }
    state.counters["per_job"] =
        benchmark::Counter(static_cast<double>(jobs), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.counters["doc_bytes"] = static_cast<double>(floorText.size());
}

void JobListFloor(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    FloorLister floor(FolderWith(jobs).Path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor.List());
    }
    state.counters["per_job"] =
        benchmark::Counter(static_cast<double>(jobs), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void CreateRoundTrip(benchmark::State& state)
{
    JobFolder folder(static_cast<int>(state.range(0)));
    LoadedPlugin plugin(folder.Path());
    const std::wstring create =
        L"{\"id\":\"bench-create\",\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Bench job\","
        L"\"scanprofile\":\"Profile 1\",\"active\":\"true\",\"frequency\":{\"type\":\"weekly\","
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

BENCHMARK(JobListThroughBus)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(JobListFloor)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CreateRoundTrip)->Arg(1000)->Iterations(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
