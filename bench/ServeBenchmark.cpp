// The job list and creates end to end through `scheduler-host serve`, from
// the request line written to the reply line read, against a server that
// writes the same bytes: this program run as `--floor-server DIR`, which
// answers each list request with the floor's document in the reply line.

#include "AlternatingTimer.h"
#include "BenchFixture.h"
#include "BenchSizes.h"
#include "JobListFloor.h"

#include "TrustedSigningKey.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Halvex::Bench::JobFolder;
using Halvex::Bench::JobListFloor;
using Halvex::Bench::FolderFor;
using Halvex::Bench::ListSizes;
using Halvex::Bench::ProfilesOf;

const std::string listRequest = "{\"id\":\"bench-list\",\"command\":\"scheduler.getjoblist\"}\n";

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error("cannot write to the server");
        }
        done += static_cast<std::size_t>(count);
    }
}

// Lines read from a pipe, the line break taken off.
class LineInput {
public:
    explicit LineInput(int descriptor) : fd(descriptor) {}

    bool Next(std::string& line)
    {
        for (;;) {
            const std::size_t end = buffer.find('\n', start);
            if (end != std::string::npos) {
                line.assign(buffer, start, end - start);
                start = end + 1;
                return true;
            }
            buffer.erase(0, start);
            start = 0;
            const std::size_t used = buffer.size();
            buffer.resize(used + (std::size_t{1} << 20));
            const ssize_t count = ::read(fd, &buffer[used], buffer.size() - used);
            buffer.resize(used + static_cast<std::size_t>(count > 0 ? count : 0));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
        }
    }

private:
    int fd;
    std::string buffer;
    std::size_t start = 0;
};

// A server process on pipes: requests to its standard input, lines from its
// standard output; standard error is dropped.
class Server {
public:
    explicit Server(std::vector<std::string> arguments)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            throw std::runtime_error("cannot make pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toServer = in[1];
        lines = std::make_unique<LineInput>(out[0]);
        fromServer = out[0];
        if (failed != 0) {
            throw std::runtime_error("cannot start " + arguments[0]);
        }
    }
    ~Server()
    {
        ::close(toServer);
        std::string ignored;
        while (lines->Next(ignored)) {
        }
        ::close(fromServer);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Send(const std::string& line) { WriteAll(toServer, line); }
    std::string Line()
    {
        std::string line;
        if (!lines->Next(line)) {
            throw std::runtime_error("the server ended");
        }
        return line;
    }
    // A figure of /proc/PID/status, in bytes ("VmHWM", "VmRSS").
    double Memory(const std::string& field) const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, field.size() + 1, field + ":") == 0) {
                return std::stod(line.substr(field.size() + 1)) * 1024;
            }
        }
        return 0;
    }

    // Sets the server's "VmHWM" back to its present resident size, so that
    // it tells the peak of what follows, not of starting.
    void ResetPeakMemory() const { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

private:
    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
    std::unique_ptr<LineInput> lines;
};

std::string self;

std::unique_ptr<Server> StartServe(const JobFolder& folder)
{
    return std::make_unique<Server>(std::vector<std::string>{HALVEX_HOST_PATH, "serve", "--data", folder.Path()});
}

std::unique_ptr<Server> StartFloorServer(const JobFolder& folder)
{
    return std::make_unique<Server>(std::vector<std::string>{self, "--floor-server", folder.Path()});
}

// The reply line without its own id, which is random in each reply.
std::string WithoutId(const std::string& line)
{
    const std::string key = "{\"id\":\"";
    const std::size_t end = line.find('"', key.size());
    return line.compare(0, key.size(), key) == 0 && end != std::string::npos ? line.substr(end) : line;
}

void List(benchmark::State& state, bool floor)
{
    JobFolder& folder = FolderFor(state);
    auto server = floor ? StartFloorServer(folder) : StartServe(folder);
    server->Send(listRequest);
    const std::string first = server->Line();
    if (!floor) {
        // The floor server must write the very same line.
        auto other = StartFloorServer(folder);
        other->Send(listRequest);
        if (WithoutId(other->Line()) != WithoutId(first)) {
            state.SkipWithError("serve's reply differs from the floor server's");
            return;
        }
    }
    for (auto _ : state) {
        server->Send(listRequest);
        benchmark::DoNotOptimize(server->Line());
    }
    state.counters["per_job"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["reply_bytes"] = static_cast<double>(first.size() + 1);
    state.counters["peak_rss"] = server->Memory("VmHWM");
    state.counters["rss_after"] = server->Memory("VmRSS");
}

void ServeList(benchmark::State& state)
{
    List(state, false);
}

void FloorServerList(benchmark::State& state)
{
    List(state, true);
}

// Both servers in alternation, round by round: the figure to quote on a
// machine that is busy with other work.
void ServeAgainstFloor(benchmark::State& state)
{
    JobFolder& folder = FolderFor(state);
    auto serve = StartServe(folder);
    auto floor = StartFloorServer(folder);
    std::string reply;
    const auto list = [&reply](Server& server) {
        server.Send(listRequest);
        reply = server.Line();
    };
    list(*serve);
    list(*floor);
    // The peak of the lists alone; the whole run's, start-up included, too.
    const double startPeak = serve->Memory("VmHWM");
    serve->ResetPeakMemory();
    Halvex::Bench::AlternatingTimer timer;
    for (auto _ : state) {
        timer.Round([&] { list(*serve); }, [&] { list(*floor); });
    }
    timer.Report(state, static_cast<double>(state.range(0)));
    state.counters["reply_bytes"] = static_cast<double>(reply.size() + 1);
    state.counters["peak_rss"] = serve->Memory("VmHWM");
    state.counters["start_peak_rss"] = startPeak;
    state.counters["floor_peak_rss"] = floor->Memory("VmHWM");
}

// One create at a time through serve, until its reply and its change event
// are both read; the store grows by one job per iteration.
void ServeCreate(benchmark::State& state)
{
    JobFolder folder(static_cast<int>(state.range(0)), ProfilesOf(state));
    auto server = StartServe(folder);
    const std::string create =
        "{\"id\":\"bench-create\",\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Bench job\","
        "\"scanprofile\":\"Profile 0\",\"active\":\"true\",\"frequency\":{\"type\":\"weekly\","
        "\"days\":[\"monday\",\"friday\"],\"time\":\"2026-12-22T07:30:00.000Z\"}}}\n";
    for (auto _ : state) {
        server->Send(create);
        bool replied = false;
        bool published = false;
        while (!replied || !published) {
            const std::string line = server->Line();
            if (line.find("\"replyto\":\"bench-create\"") != std::string::npos) {
                if (line.find("\"success\":\"true\"") == std::string::npos) {
                    state.SkipWithError("create failed");
                    return;
                }
                replied = true;
            } else if (line.find("\"msg\":\"joblistchanged\"") != std::string::npos) {
                published = true;
            }
        }
    }
}

// Start-up: from starting `scheduler-host serve`, its first list request
// already written, to its reply line read; against a process that loads
// the three libraries plainly and checks both support libraries'
// signatures (--floor-load), and a process that only starts and writes a
// line (--just-start), so that what starting any process costs can be told
// apart. Each round starts each once, in alternation.
void StartupAgainstFloor(benchmark::State& state)
{
    JobFolder& folder = FolderFor(state);
    Halvex::Bench::AlternatingTimer timer;
    std::vector<double> startTimes;
    for (auto _ : state) {
        std::unique_ptr<Server> serve;
        std::unique_ptr<Server> floor;
        timer.Round(
            [&] {
                serve = StartServe(folder);
                serve->Send(listRequest);
                serve->Line();
            },
            [&] {
                floor = std::make_unique<Server>(std::vector<std::string>{self, "--floor-load"});
                floor->Line();
            });
        serve.reset();
        floor.reset();
        const auto start = std::chrono::steady_clock::now();
        Server(std::vector<std::string>{self, "--just-start"}).Line();
        startTimes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    timer.Report(state, static_cast<double>(state.range(0)));
    std::sort(startTimes.begin(), startTimes.end());
    state.counters["process_start_ms"] = startTimes.empty() ? 0 : startTimes[startTimes.size() / 2];
}

// A file's bytes, or nothing.
std::optional<std::string> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The floor of start-up: both support libraries' signatures checked (each
// file read whole, its ".sig" beside it), then the three libraries loaded
// as they lie, every symbol bound at once.
int FloorLoad()
{
    if (sodium_init() < 0) {
        return 1;
    }
    for (const char* path : {HALVEX_SYSTEM_PATH, HALVEX_PRODUCT_PATH}) {
        const auto bytes = FileBytes(path);
        const auto signature = FileBytes(std::string(path) + ".sig");
        if (!bytes || !signature || signature->size() != crypto_sign_BYTES ||
            crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                        reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                                        HalvexTrustedSigningKey) != 0) {
            return 1;
        }
    }
    for (const char* path : {HALVEX_SYSTEM_PATH, HALVEX_PRODUCT_PATH, HALVEX_PLUGIN_PATH}) {
        if (::dlopen(path, RTLD_NOW | RTLD_LOCAL) == nullptr) {
            return 1;
        }
    }
    WriteAll(1, "loaded\n");
    return 0;
}

// The floor server: for each request line, the reply line serve writes for
// a list, with the floor's document as its payload.
int FloorServer(const std::string& folder)
{
    JobListFloor floor(folder);
    LineInput input(0);
    std::mt19937_64 random(std::random_device{}());
    std::string request;
    while (input.Next(request)) {
        char id[40];
        std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-a%03llx-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFF),
                      static_cast<unsigned long long>(random() & 0xFFFF),
                      static_cast<unsigned long long>(random() & 0xFFF),
                      static_cast<unsigned long long>(random() & 0xFFF),
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFF));
        const std::size_t idStart = request.find("\"id\":\"") + 6;
        const std::string requestId = request.substr(idStart, request.find('"', idStart) - idStart);
        std::string line = "{\"id\":\"";
        line += id;
        line += "\",\"command\":\"scheduler.getjoblist\",\"replyto\":\"" + requestId +
                "\",\"success\":\"true\",\"payload\":";
        line += floor.List(JobListFloor::Layout::Compact);
        line += "}\n";
        WriteAll(1, line);
    }
    return 0;
}

}  // namespace

BENCHMARK(ServeList)->Apply(ListSizes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FloorServerList)->Apply(ListSizes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServeAgainstFloor)->Apply(ListSizes)->MinTime(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServeCreate)
    ->ArgNames({"jobs", "shared"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StartupAgainstFloor)
    ->ArgNames({"jobs", "shared"})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    self = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--floor-server") == 0) {
        return FloorServer(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--floor-load") == 0) {
        return FloorLoad();
    }
    if (argc == 2 && std::strcmp(argv[1], "--just-start") == 0) {
        WriteAll(1, "started\n");
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
