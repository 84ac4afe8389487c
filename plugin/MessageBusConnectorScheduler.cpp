#include "MessageBusConnectorScheduler.h"

#include "Exception.h"
#include "JobListDocument.h"
#include "LoadFailure.h"
#include "ScanProfiles.h"
#include "SchedulerJobErrors.h"
#include "SchedulerJobs.h"
#include "UiPasswordProtection.h"

#include <stdexcept>
#include <utility>
#include <vector>

using Halvex::Utilities::IMessageBusCallbackConnector;
using Halvex::Utilities::SchedulerJob;

namespace {

const std::wstring pluginId = L"SchedulerPlugin";

constexpr unsigned schedulerArea = 0x80000;
constexpr int errorLevel = 4;

const wchar_t* const saveExceptionId = L"statusArea.schedulerModal.cannotSaveScanJobException";
const wchar_t* const deleteExceptionId = L"statusArea.scheduler.cannotDeleteScheduledScanException";
const wchar_t* const disableExceptionId = L"statusArea.scheduler.cannotDisableScheduledScanException";
const wchar_t* const enableExceptionId = L"statusArea.scheduler.cannotEnableScheduledScanException";

// The bus only dispatches real messages; a null request from a direct
// caller has nothing a reply could be tied to.
void RequireRequest(const std::shared_ptr<IMessage>& request)
{
    if (!request) {
        throw std::invalid_argument("The request message is null");
    }
}

// A limit's text is fixed ASCII and holds nothing of the job, so, unlike
// other failures, it may tell the client what to change.
std::wstring LimitText(const Halvex::Utilities::limit_error& refused)
{
    const std::string text = refused.what();
    return std::wstring(text.begin(), text.end());
}

// For a log line: "; " and the support library that could not be loaded and
// why, or nothing. Only the loading code's own exception is named: its texts
// are a path inside the install and a fixed reason, while any other
// exception's text may carry data and stays out of the log.
std::wstring LoadFailureNote(const std::exception& caught)
{
    const auto* refused = dynamic_cast<const Halvex::Utilities::Exception*>(&caught);
    return refused == nullptr ? std::wstring() : L"; " + DescribeLoadFailure(*refused);
}

}  // namespace

MessageBusConnectorScheduler::MessageBusConnectorScheduler(std::shared_ptr<IMessageBusCallbackConnector> connector)
    : MessageBusConnectorScheduler(connector, &MessageBusConnectorScheduler::MakeUiPasswordProtection)
{
}

MessageBusConnectorScheduler::MessageBusConnectorScheduler(std::shared_ptr<IMessageBusCallbackConnector> connector,
                                                           PasswordProtectionProvider provider)
    : MessageBusConnectorBasePlugin(connector, pluginId)
{
    // The converter comes last: it shares the scan profile store.
    jobs = std::make_shared<Halvex::Utilities::SchedulerJobs>();
    scanProfiles = std::make_shared<Halvex::Utilities::ScanProfiles>();
    jobsHelper = std::make_shared<SchedulerJobsHelper>(scanProfiles);
    RegisterCommands(provider);
}

MessageBusConnectorScheduler::MessageBusConnectorScheduler(
    std::shared_ptr<IMessageBusCallbackConnector> connector, PasswordProtectionProvider provider,
    std::shared_ptr<Halvex::Utilities::ISchedulerJobs> jobStore,
    std::shared_ptr<Halvex::Utilities::IScanProfiles> scanProfileStore)
    : MessageBusConnectorBasePlugin(connector, pluginId)
{
    jobs = std::move(jobStore);
    scanProfiles = std::move(scanProfileStore);
    jobsHelper = std::make_shared<SchedulerJobsHelper>(scanProfiles);
    RegisterCommands(provider);
}

MessageBusConnectorScheduler::~MessageBusConnectorScheduler()
{
    jobsHelper.reset();
    scanProfiles.reset();
    jobs.reset();
}

bool MessageBusConnectorScheduler::FirstHostCheck()
{
    return true;
}

bool MessageBusConnectorScheduler::SecondHostCheck()
{
    return true;
}

std::shared_ptr<Halvex::Utilities::IUiPasswordProtection> MessageBusConnectorScheduler::MakeUiPasswordProtection()
{
    return std::make_shared<Halvex::Utilities::UiPasswordProtection>();
}

void MessageBusConnectorScheduler::RegisterCommands(const PasswordProtectionProvider& provider)
{
    using Handle = void (MessageBusConnectorScheduler::*)(std::shared_ptr<IMessage>);
    // Each handler holds the raw this: the base drops every handler in its
    // destructor, before this object's memory goes.
    //
    // A support library that cannot be loaded (the install changed under a
    // running host) is named here, where the plug-in's own exception type is
    // known. The base plug-in lives in the product library, cannot catch that
    // type, and rightly logs no exception's text; it logs the command's
    // failure after this line and answers "Internal error".
    const auto handler = [this](const wchar_t* command, Handle handle) {
        return [this, command, handle](std::shared_ptr<IMessage> request) {
            try {
                (this->*handle)(std::move(request));
            } catch (const Halvex::Utilities::Exception& refused) {
                LogError(std::wstring(L"Command ") + command + L" failed: " + DescribeLoadFailure(refused));
                throw;
            }
        };
    };
    AddCommandHandler(std::wstring(L"scheduler.getjoblist"),
                      handler(L"scheduler.getjoblist", &MessageBusConnectorScheduler::HandleGetJobList), false);
    AddCommandHandler(std::wstring(L"scheduler.togglejob"), std::vector<unsigned>{schedulerArea},
                      handler(L"scheduler.togglejob", &MessageBusConnectorScheduler::HandleToggleJob), provider, false);
    AddCommandHandler(std::wstring(L"scheduler.deletejob"), std::vector<unsigned>{schedulerArea},
                      handler(L"scheduler.deletejob", &MessageBusConnectorScheduler::HandleDeleteJob), provider, false);
    AddCommandHandler(std::wstring(L"scheduler.modifyjob"), std::vector<unsigned>{schedulerArea},
                      handler(L"scheduler.modifyjob", &MessageBusConnectorScheduler::HandleModifyJob), provider, false);
    AddCommandHandler(std::wstring(L"scheduler.createjob"), std::vector<unsigned>{schedulerArea},
                      handler(L"scheduler.createjob", &MessageBusConnectorScheduler::HandleCreateJob), provider, false);
}

std::shared_ptr<IMessageBus> MessageBusConnectorScheduler::Bus()
{
    std::shared_ptr<IMessageBus> bus = GetMessageBus();
    if (!bus) {
        throw std::runtime_error("The plug-in has no message bus");
    }
    return bus;
}

void MessageBusConnectorScheduler::LogError(const std::wstring& text)
{
    const std::shared_ptr<IMessageBusCallbackConnector> connector = GetCallbackConnector();
    if (connector) {
        connector->Log(errorLevel, text);
    }
}

std::wstring MessageBusConnectorScheduler::GetJobListJson()
{
    // Written straight from the records, not through a tree per job: the
    // text is the same (tests hold it to the converter's trees and the
    // writer), at a fraction of the allocations.
    return JobListDocument::Write(jobs->ReloadJobs());
}

void MessageBusConnectorScheduler::HandleGetJobList(std::shared_ptr<IMessage> request)
{
    RequireRequest(request);
    // The reply is made before the document: a failing store drops it unsent.
    const std::shared_ptr<IMessage> reply = Bus()->CreateReply(request, true);
    {
        // The document goes before the reply is sent: four bytes a
        // character, it is several times the size of the reply's text.
        const std::wstring document = GetJobListJson();
        reply->SetPayload(document);
    }
    Bus()->Send(reply);
}

void MessageBusConnectorScheduler::SendJobListChanged()
{
    const std::shared_ptr<IMessage> event = Bus()->CreateMessage(L"service.scheduler");
    {
        const std::wstring document = GetJobListJson();
        event->SetPayload(document);
    }
    event->PutValue(L"payload.msg", L"joblistchanged");
    Bus()->Send(event);
}

void MessageBusConnectorScheduler::ReplyAndPublish(const std::shared_ptr<IMessage>& request,
                                                   const std::wstring& errorText, const std::wstring& exceptionId)
{
    const bool success = errorText.empty();
    const std::shared_ptr<IMessage> reply = Bus()->CreateReply(request, success);
    if (!success) {
        if (!exceptionId.empty()) {
            reply->PutValue(L"payload.exceptionid", exceptionId.c_str());
        }
        reply->PutValue(L"payload.errormsg", errorText.c_str());
    }
    Bus()->Send(reply);
    // After the reply and outside the handlers' error handling: a failing
    // event never changes the answer already sent.
    SendJobListChanged();
}

void MessageBusConnectorScheduler::HandleCreateJob(std::shared_ptr<IMessage> request)
{
    RequireRequest(request);
    std::wstring errorText;
    try {
        SchedulerJob job = jobsHelper->GetJobFromMessage(request);
        jobs->CreateJob(job);
    } catch (const Halvex::Utilities::limit_error& refused) {
        errorText = L"Cannot create job: " + LimitText(refused);
        LogError(L"Cannot create job. Message: " + request->ToJson());
    } catch (const std::exception& caught) {
        // The exception's own text may carry data; only fixed texts leave.
        errorText = L"Cannot create job";
        LogError(L"Cannot create job. Message: " + request->ToJson() + LoadFailureNote(caught));
    }
    ReplyAndPublish(request, errorText, saveExceptionId);
}

void MessageBusConnectorScheduler::HandleModifyJob(std::shared_ptr<IMessage> request)
{
    RequireRequest(request);
    std::wstring errorText;
    try {
        const SchedulerJob incoming = jobsHelper->GetJobFromMessage(request);
        SchedulerJob stored = jobs->LoadJob(incoming.id);
        stored.name = incoming.name;
        stored.active = incoming.active;
        stored.scanProfile = incoming.scanProfile;
        stored.type = incoming.type;
        stored.days = incoming.days;
        stored.time = incoming.time;
        // A job's profile comes from data only while scanProfile is empty;
        // the payload's profile must win.
        stored.data.clear();
        jobs->ModifyJob(stored);
    } catch (const Halvex::Utilities::limit_error& refused) {
        errorText = L"Cannot modify job: " + LimitText(refused);
        LogError(L"Cannot modify job. Message: " + request->ToJson());
    } catch (const std::exception& caught) {
        errorText = L"Cannot modify job";
        LogError(L"Cannot modify job. Message: " + request->ToJson() + LoadFailureNote(caught));
    }
    ReplyAndPublish(request, errorText, saveExceptionId);
}

void MessageBusConnectorScheduler::HandleDeleteJob(std::shared_ptr<IMessage> request)
{
    RequireRequest(request);
    std::wstring errorText;
    const std::wstring id = request->GetValue(L"payload.id");
    if (id.empty()) {
        errorText = L"Cannot find job to delete";
    } else {
        try {
            jobs->DeleteJob(id);
        } catch (const std::exception& caught) {
            errorText = L"Cannot delete job";
            LogError(L"Cannot delete job with Id: " + id + LoadFailureNote(caught));
        }
    }
    ReplyAndPublish(request, errorText, deleteExceptionId);
}

void MessageBusConnectorScheduler::HandleToggleJob(std::shared_ptr<IMessage> request)
{
    RequireRequest(request);
    std::wstring errorText;
    std::wstring exceptionId;
    const std::wstring id = request->GetValue(L"payload.id");
    if (id.empty()) {
        errorText = L"Cannot find job to toggle";
    } else {
        // The store's own failures to enable or disable come first: they
        // may derive from std::exception.
        try {
            jobs->ToggleJob(id);
        } catch (const Halvex::Utilities::deactivate_error&) {
            errorText = L"Cannot disable job";
            exceptionId = disableExceptionId;
        } catch (const Halvex::Utilities::activate_error&) {
            errorText = L"Cannot enable job";
            exceptionId = enableExceptionId;
        } catch (const std::exception& caught) {
            errorText = L"Cannot toggle job";
            LogError(L"Cannot toggle job with Id: " + id + LoadFailureNote(caught));
        }
    }
    ReplyAndPublish(request, errorText, exceptionId);
}
