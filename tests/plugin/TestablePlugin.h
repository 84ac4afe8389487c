#pragma once

#include "MessageBusConnectorScheduler.h"

#include <memory>
#include <utility>

namespace SchedulerTest {

// The plug-in on stores the test chooses; everything else is the real thing.
class TestablePlugin : public MessageBusConnectorScheduler {
public:
    TestablePlugin(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector,
                   PasswordProtectionProvider provider, std::shared_ptr<Halvex::Utilities::ISchedulerJobs> jobStore,
                   std::shared_ptr<Halvex::Utilities::IScanProfiles> scanProfileStore)
        : MessageBusConnectorScheduler(std::move(connector), std::move(provider), std::move(jobStore),
                                       std::move(scanProfileStore))
    {
    }
};

}  // namespace SchedulerTest
