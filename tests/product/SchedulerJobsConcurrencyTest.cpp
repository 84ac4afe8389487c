/*
 * Puts one job database under simultaneous writers and under a writer that dies, then compares
 * what is stored with what must be there. The first test starts a child process and sixteen
 * threads on the same folder, waits for them, and checks the rows against the results JobsWorkload
 * predicts. The second reads job ids from a child's output, kills it in the middle of its work and
 * looks for those ids in the database. Helper owns the child and the pipe that carries its output.
 */
#include "JobsWorkload.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include "DatabaseCheck.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Halvex::Utilities;

namespace {

// The helper executable as a child process whose stdout is a pipe.
class Helper {
public:
    // Starts the program with its own path put in front of the arguments. If this constructor
    // throws, the destructor does not run, so the failed start closes the read end by hand.
    explicit Helper(std::vector<std::string> arguments)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes stdout; both original descriptors are then
        // closed, so stdout is the child's one hold on this pipe.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        arguments.insert(arguments.begin(), JOBS_HELPER_PATH);
        std::vector<char*> argv;
        // The argv entries point into the strings of arguments, so that vector must not change
        // between here and the spawn.
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, JOBS_HELPER_PATH, &actions, nullptr, argv.data(), environ);
        // The parent's write end has to be closed as well: while it is open, a read never reports
        // end of output, even after the child is gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output = fds[0];
        if (spawned != 0) {
            ::close(output);
            throw std::runtime_error("cannot start " JOBS_HELPER_PATH);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper()
    {
        // A pid above zero means the child has not been waited for. The test also keeps -1 away
        // from kill, which would take it as every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
        ::close(output);
    }

    // Complete lines read so far; false at end of output or after timeout.
    bool ReadLines(std::vector<std::string>& lines, std::chrono::milliseconds timeout)
    {
        pollfd entry{output, POLLIN, 0};
        // Poll gives 0 on timeout and -1 on error. A closed pipe also wakes it, and the read below
        // then returns 0, so all these cases end as false.
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // Moves out whole lines and keeps the rest for the next call: "ab\ncd" adds "ab" and
        // leaves "cd". A call can therefore return true without adding a line, and an id cut off
        // by a kill is never reported.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            lines.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
        return true;
    }

    // Must come before Wait, which resets pid to -1. The child stays a zombie until Wait collects
    // it.
    void Kill() { ::kill(pid, SIGKILL); }

    // The wait status of the ended child.
    int Wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Once collected, the number may be given to another process, so the destructor must not
        // signal it.
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int output = -1;
    std::string pending;
};

}  // namespace

TEST(SchedulerJobsConcurrency, SixteenThreadsAndASecondProcessLoseNoUpdateAndTearNothing)
{
    TempFolder folder;
    SchedulerJobs shared(folder.WidePath());
    constexpr int sharedJobs = 8;
    std::vector<std::wstring> sharedIds;
    std::vector<std::string> helperArguments{"work", folder.Path(), "process"};
    for (int i = 0; i < sharedJobs; ++i) {
        SchedulerJob job = JobsWorkload::Make(L"shared", i, 1);
        // Starting inactive makes the final state depend on the toggles alone. The id is taken
        // after CreateJob, which fills it in.
        job.active = false;
        shared.CreateJob(job);
        sharedIds.push_back(job.id);
        helperArguments.push_back(StringUtilities::ToUtf8(job.id));
    }

    // The child gets the ids of the shared jobs as arguments, so it can start only after they are
    // stored.
    Helper process(helperArguments);
    constexpr int threads = 16;
    // One slot per thread, made in advance, lets the threads report without a lock. An exception
    // leaving a thread function would end the whole test program, hence the catch.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                // Half share one store, half open their own connection.
                std::unique_ptr<SchedulerJobs> own;
                if (t % 2 == 1) {
                    own = std::make_unique<SchedulerJobs>(folder.WidePath());
                }
                JobsWorkload::Run(own ? *own : shared, L"thread" + std::to_wstring(t), sharedIds);
            } catch (const std::exception& error) {
                failures[static_cast<std::size_t>(t)] = error.what();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const int status = process.Wait();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
    }
    // The exit code has a meaning only if the child ended by itself, so WIFEXITED is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status;

    std::map<std::wstring, SchedulerJob> byName;
    for (const auto& job : SchedulerJobs(folder.WidePath()).ReloadJobs()) {
        EXPECT_TRUE(byName.emplace(job.name, job).second) << "one record per name";
    }
    // Each shared job was toggled 5 times by each of 17 workers: an odd count.
    const int toggles = (threads + 1) * JobsWorkload::togglesPerSharedJob;
    // Seventeen workers with 5 toggles make 85, so the jobs end active; one lost toggle would
    // leave 84 and an inactive job.
    for (int i = 0; i < sharedJobs; ++i) {
        auto expected = JobsWorkload::Make(L"shared", i, 1);
        expected.active = toggles % 2 == 1;
        expected.id = sharedIds[static_cast<std::size_t>(i)];
        // A missing name makes operator[] insert a default job, which fails the comparison instead
        // of crashing.
        EXPECT_EQ(byName[expected.name], expected) << "shared job " << i;
    }
    std::vector<std::wstring> tags{L"process"};
    for (int t = 0; t < threads; ++t) {
        tags.push_back(L"thread" + std::to_wstring(t));
    }
    std::size_t survivors = 0;
    for (const auto& tag : tags) {
        for (int i = 0; i < JobsWorkload::jobsPerWorker; ++i) {
            auto expected = JobsWorkload::Final(tag, i);
            const auto found = byName.find(expected.name);
            if (!JobsWorkload::Survives(i)) {
                EXPECT_EQ(found, byName.end());
                continue;
            }
            ++survivors;
            ASSERT_NE(found, byName.end());
            // Ids are handed out during the run and cannot be predicted, so the stored one is
            // taken over before comparing.
            expected.id = found->second.id;
            EXPECT_EQ(found->second, expected);
        }
    }
    // Catches rows that no worker should have left, which the lookups by name would miss.
    EXPECT_EQ(byName.size(), sharedJobs + survivors);
    EXPECT_EQ(IntegrityOf(folder.Path() + "/jobs.db"), "ok");
}

TEST(SchedulerJobsConcurrency, AWriterKilledInABurstLosesNoReturnedCreate)
{
    TempFolder folder;
    std::vector<std::string> ids;
    {
        Helper burst({"burst", folder.Path()});
        constexpr std::size_t killAfter = 40;
        // Each read may wait ten seconds, so a child that reports very slowly is stopped by this
        // overall limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ids.size() < killAfter && std::chrono::steady_clock::now() < deadline) {
            if (!burst.ReadLines(ids, std::chrono::seconds(10))) {
                break;
            }
        }
        ASSERT_GE(ids.size(), killAfter) << "the helper did not report enough creates";
        burst.Kill();
        const int status = burst.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Ids still in the pipe were reported before the kill and count as returned creates. The
        // loop stops when the pipe is empty and closed.
        while (burst.ReadLines(ids, std::chrono::milliseconds(100))) {
        }
    }

    EXPECT_EQ(IntegrityOf(folder.Path() + "/jobs.db"), "ok");
    SchedulerJobs jobs(folder.WidePath());
    std::set<std::wstring> stored;
    for (const auto& job : jobs.ReloadJobs()) {
        stored.insert(job.id);
    }
    for (const auto& id : ids) {
        EXPECT_EQ(stored.count(StringUtilities::FromUtf8(id)), 1u) << id;
    }
    EXPECT_GE(stored.size(), ids.size());
    // A create can be committed before its id is printed: with 40 ids read, 40 or 41 rows are
    // right.
    EXPECT_LE(stored.size(), ids.size() + 1) << "at most the create in flight when killed";
    SchedulerJob after = JobsWorkload::Make(L"after", 0, 1);
    // The dead writer must not leave a lock or a half-done change that stops the next one.
    jobs.CreateJob(after);
    EXPECT_EQ(jobs.LoadJob(after.id), after);
}
