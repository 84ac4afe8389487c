// A second process on a data folder, driven by the concurrency tests:
//   product_jobs_helper burst <folder>          creates jobs until killed and
//                                               prints each id once its call returned
//   product_jobs_helper work <folder> <tag> <shared id>...
//                                               runs JobsWorkload::Run
#include "JobsWorkload.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace Halvex::Utilities;

namespace {

void WriteLine(const std::string& line)
{
    const std::string text = line + "\n";
    // One write per line, below PIPE_BUF, so a killed process never leaves
    // a partial line.
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot report an id");
    }
}

int Burst(const std::wstring& folder)
{
    SchedulerJobs jobs(folder);
    constexpr int limit = 100000;  // the test kills it long before
    for (int i = 0; i < limit; ++i) {
        SchedulerJob job = JobsWorkload::Make(L"burst", i, 1);
        jobs.CreateJob(job);
        WriteLine(StringUtilities::ToUtf8(job.id));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "burst") {
            return Burst(StringUtilities::FromUtf8(args[1]));
        }
        if (args.size() >= 3 && args[0] == "work") {
            std::vector<std::wstring> sharedIds;
            for (std::size_t i = 3; i < args.size(); ++i) {
                sharedIds.push_back(StringUtilities::FromUtf8(args[i]));
            }
            SchedulerJobs jobs(StringUtilities::FromUtf8(args[1]));
            JobsWorkload::Run(jobs, StringUtilities::FromUtf8(args[2]), sharedIds);
            return 0;
        }
        std::fprintf(stderr, "usage: product_jobs_helper burst <folder> | work <folder> <tag> <shared id>...\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "product_jobs_helper: %s\n", error.what());
        return 1;
    }
}
