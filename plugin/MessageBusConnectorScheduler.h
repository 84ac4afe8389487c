#pragma once

#include "IMessage.h"
#include "IMessageBusCallbackConnector.h"
#include "IScanProfiles.h"
#include "ISchedulerJobs.h"
#include "IUiPasswordProtection.h"
#include "MessageBusConnectorBasePlugin.h"
#include "SchedulerJobsHelper.h"

#include <memory>
#include <string>

// The scheduler's bus plug-in: serves the five "scheduler.*" commands on the
// job store and publishes "joblistchanged" to "service.scheduler" after each
// change. Its members are written only while it is constructed; the
// handlers take no lock and may run on several bus threads at once.
class MessageBusConnectorScheduler : public Halvex::Utilities::MessageBusConnectorBasePlugin {
public:
    using PasswordProtectionProvider = Halvex::Utilities::PasswordProtectionProvider;

    // The plug-in as the host gets it, guarded by the product's password
    // protection (MakeUiPasswordProtection).
    explicit MessageBusConnectorScheduler(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector);
    // As above with provider for the protected commands; each gets its own
    // copy, and an empty provider is passed on empty.
    MessageBusConnectorScheduler(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector,
                                 PasswordProtectionProvider provider);
    // As above on the given job store and scan profile store in place of the
    // product's (a store that counts calls or injects a fault, or the real
    // ones in another folder).
    MessageBusConnectorScheduler(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector,
                                 PasswordProtectionProvider provider,
                                 std::shared_ptr<Halvex::Utilities::ISchedulerJobs> jobStore,
                                 std::shared_ptr<Halvex::Utilities::IScanProfiles> scanProfileStore);
    // Releases the converter, the scan profile store and the job store, in
    // that order.
    ~MessageBusConnectorScheduler() override;

    bool FirstHostCheck() override;
    bool SecondHostCheck() override;

    // A new UiPasswordProtection on every call.
    static std::shared_ptr<Halvex::Utilities::IUiPasswordProtection> MakeUiPasswordProtection();

    // "scheduler.getjoblist": replies with the job-list document. A failure
    // leaves the request unanswered and propagates to the dispatcher.
    void HandleGetJobList(std::shared_ptr<IMessage> request);
    // "scheduler.createjob" and "scheduler.modifyjob": one reply, success or
    // failure, then the change event.
    void HandleCreateJob(std::shared_ptr<IMessage> request);
    void HandleModifyJob(std::shared_ptr<IMessage> request);
    // "scheduler.deletejob" and "scheduler.togglejob": the job named by
    // "payload.id"; one reply, then the change event.
    void HandleDeleteJob(std::shared_ptr<IMessage> request);
    void HandleToggleJob(std::shared_ptr<IMessage> request);

    // The JSON text {"joblist": [...]} of every listed job, freshly read.
    std::wstring GetJobListJson();
    // Sends the change event: the job-list document with "payload.msg"
    // "joblistchanged", to "service.scheduler". Failures propagate.
    void SendJobListChanged();

private:
    void RegisterCommands(const PasswordProtectionProvider& provider);
    // The reply of the job-changing commands, then the change event.
    void ReplyAndPublish(const std::shared_ptr<IMessage>& request, const std::wstring& errorText,
                         const std::wstring& exceptionId);
    std::shared_ptr<IMessageBus> Bus();
    void LogError(const std::wstring& text);

    std::shared_ptr<Halvex::Utilities::ISchedulerJobs> jobs;
    std::shared_ptr<Halvex::Utilities::IScanProfiles> scanProfiles;
    std::shared_ptr<SchedulerJobsHelper> jobsHelper;
};
