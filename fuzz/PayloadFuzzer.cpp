#include "Message.h"
#include "ScanProfiles.h"
#include "SchedulerJobsHelper.h"
#include "StringUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// Arbitrary request JSON through the payload conversion: either a job
// whose start time is a valid stored time of day, or an exception derived
// from std::exception (which the handlers turn into a failure reply).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto helper = [] {
        char folder[] = "/tmp/halvex-fuzz-profiles-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            std::abort();
        }
        auto profiles = std::make_shared<Halvex::Utilities::ScanProfiles>(
            Halvex::Utilities::StringUtilities::FromUtf8(folder));
        profiles->Create({L"Full scan", L"full", L""});
        return std::make_shared<SchedulerJobsHelper>(profiles);
    }();

    std::wstring json;
    try {
        json = Halvex::Utilities::StringUtilities::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    std::shared_ptr<IMessage> request;
    try {
        request = Halvex::Utilities::Message::FromJson(json);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    try {
        const Halvex::Utilities::SchedulerJob job = helper->GetJobFromMessage(request);
        // A stored time reads back, and lies on the placeholder date.
        const Halvex::Utilities::HvTime stored(job.time);
        if (stored.GetYear() != 1601 || stored.GetMonth() != 1 || stored.GetDay() != 1) {
            __builtin_trap();
        }
        if (job.type != 1 && job.type != 2) {
            __builtin_trap();
        }
        if (job.type == 1 && job.days != 0) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
