#include "HostProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;

namespace {

// Started with standard input closed, the host once took that number for
// its stop-signal descriptor, so it never saw the end of its input; with
// standard error closed, log lines would have gone into a descriptor of its
// own. Closed streams are opened on /dev/null before anything else.
TEST(ClosedStandardStreams, ServeWithInputAndErrorClosedSeesTheEndOfItsInput)
{
    TempFolder data;
    HostProcess host({"serve", "--data", data.Path()}, {}, HOST_BINARY, HostProcess::Output::Drained,
                     ClosedStreams{true, true});
    EXPECT_EQ(host.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(host.RemainingOutput(), "");
}

TEST(ClosedStandardStreams, AClosedErrorStreamIsDevNullWhileServing)
{
    TempFolder data;
    HostProcess host({"serve", "--data", data.Path()}, {}, HOST_BINARY, HostProcess::Output::Drained,
                     ClosedStreams{false, true});
    host.Write("{\"id\":\"1\",\"command\":\"scheduler.getjoblist\"}\n");
    ASSERT_TRUE(host.ReadLine());
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(host.Pid()) + "/fd/2";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0 && errno == EACCES) {
        GTEST_SKIP() << "this user may not look into a process that holds secrets";
    }
    ASSERT_GT(n, 0) << link;
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), "/dev/null");
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
}

// 100 jobs of long names: every list is longer than a pipe holds.
void CreateJobsListedLongerThanAPipe(const TempFolder& data)
{
    std::string creates;
    for (int i = 0; i < 100; ++i) {
        creates += "{\"id\":\"c" + std::to_string(i) + "\",\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"" +
                   std::string(1000, 'n') + "\",\"scanprofile\":\"Full scan\",\"active\":\"true\",\"frequency\":{"
                   "\"type\":\"daily\",\"time\":\"2024-03-04T03:00:00.000Z\"}}}\n";
    }
    ASSERT_EQ(RunHost({"serve", "--data", data.Path()}, creates).exitCode, 0);
}

// A non-blocking pipe that is full refuses a write for the moment; the
// host once took that for a reader gone, cut the line it was writing and
// stopped.
TEST(StandardOutput, ANonBlockingPipeGetsEveryLineWhole)
{
    TempFolder data;
    CreateJobsListedLongerThanAPipe(data);

    HostProcess host({"serve", "--data", data.Path()}, {}, HOST_BINARY, HostProcess::Output::NonBlocking);
    constexpr int kLists = 5;
    for (int i = 0; i < kLists; ++i) {
        host.Write("{\"id\":\"l" + std::to_string(i) + "\",\"command\":\"scheduler.getjoblist\"}\n");
    }
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0) << host.Errors();
    EXPECT_EQ(host.Errors(), "");
    const auto lines = SplitLines(host.RemainingOutput());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLists));
    for (const auto& line : lines) {
        EXPECT_EQ(ParseJsonLine(line).get_child("payload.joblist").size(), 100u);
    }
}

// The command-line client writes through iostreams, which a full
// non-blocking pipe failed the same way: the list was cut at 64 KiB and the
// command exited 1.
TEST(StandardOutput, TheClientsListReachesANonBlockingPipeWhole)
{
    TempFolder data;
    CreateJobsListedLongerThanAPipe(data);

    HostProcess host({"list", "--json", "--data", data.Path()}, {}, HOST_BINARY, HostProcess::Output::NonBlocking);
    EXPECT_EQ(host.Wait(), 0) << host.Errors();
    EXPECT_EQ(host.Errors(), "");
    EXPECT_EQ(ParseJsonLine(host.RemainingOutput()).size(), 100u);
}

// However the end comes, a host whose output failed says so.
TEST(StandardOutput, AClientGoneFromTheOutputIsToldOfOnStandardError)
{
    TempFolder data;
    HostProcess host({"serve", "--data", data.Path()}, {}, HOST_BINARY, HostProcess::Output::Gone);
    host.Write("{\"id\":\"1\",\"command\":\"scheduler.getjoblist\"}\n");
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 1);
    EXPECT_THAT(host.Errors(), HasSubstr("cannot write to standard output"));
}

TEST(ClosedStandardStreams, APasswordFromAClosedInputIsMissingNotReadFromAnotherFile)
{
    TempFolder data;
    HostProcess host({"set-password", "--password-stdin", "--data", data.Path()}, {}, HOST_BINARY,
                     HostProcess::Output::Drained, ClosedStreams{true, false});
    EXPECT_EQ(host.Wait(), 1);
    EXPECT_THAT(host.Errors(), HasSubstr("standard input ended before the password"));
}

// Every place in the writable memory of process pid where needle stands.
// Empty when the memory cannot be read (then the caller skips).
std::vector<std::string> RegionsHolding(pid_t pid, const std::string& needle, bool& readable)
{
    readable = false;
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return found;
    }
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') {
            continue;
        }
        const auto dash = range.find('-');
        const unsigned long start = std::stoul(range.substr(0, dash), nullptr, 16);
        const unsigned long end = std::stoul(range.substr(dash + 1), nullptr, 16);
        // A sanitizer's shadow memory is writable too, and terabytes large.
        if (end - start > (1ul << 30)) {
            continue;
        }
        // Read in pieces that overlap by the needle's length.
        const std::size_t piece = 4 << 20;
        std::string bytes(piece + needle.size(), '\0');
        bool holds = false;
        for (unsigned long at = start; at < end && !holds; at += piece) {
            const std::size_t want = std::min<unsigned long>(bytes.size(), end - at);
            const ssize_t n = ::pread(memory, bytes.data(), want, static_cast<off_t>(at));
            if (n <= 0) {
                break;
            }
            readable = true;
            holds = std::string_view(bytes.data(), static_cast<std::size_t>(n)).find(needle) != std::string_view::npos;
        }
        if (holds) {
            found.push_back(line);
        }
    }
    ::close(memory);
    return found;
}

// A password that reached the host in a request is not left, as the bytes
// the host read, in its memory once the request is answered: not in the
// read buffer, the line being split or the copy that is decoded. The
// request names no command of the plug-in's, so that the password reaches
// only the host's code; checking it is the product library's part.
TEST(Secrets, AServedPasswordIsWipedFromTheHostsMemory)
{
    TempFolder data;
    const std::string password = "Wipe-Me-7f3a9c-Secret-0123456789-abcdefghij";
    // Freed memory begins with the allocator's own pointers, which may
    // overwrite a copy's first bytes: its tail is what is looked for.
    const std::string tail = password.substr(24);
    HostProcess host({"serve", "--data", data.Path()});
    host.Write("{\"id\":\"d\",\"command\":\"scheduler.nosuchcommand\",\"auth\":{\"password\":\"" + password +
               "\"},\"payload\":{\"id\":\"x\"}}\n");
    const auto reply = host.ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, HasSubstr("Unknown command"));
    bool readable = false;
    const auto regions = RegionsHolding(host.Pid(), tail, readable);
    if (!readable) {
        GTEST_SKIP() << "the host's memory cannot be read here";
    }
    for (const auto& region : regions) {
        ADD_FAILURE() << "a copy in " << region;
    }
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
