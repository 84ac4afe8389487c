#include "ChangeAnnouncer.h"

#include "LineWriter.h"
#include "ListFailure.h"
#include "Message.h"
#include "StringUtilities.h"
#include "TextSafety.h"

#include <exception>
#include <functional>

namespace Halvex::Host {

namespace {

constexpr const wchar_t* kEventAddress = L"service.scheduler";
constexpr const wchar_t* kListCommand = L"scheduler.getjoblist";
// How long a change in progress elsewhere is waited for before the list is
// read anyway: longer than any sync, short of a transaction left open.
constexpr int kChangeInProgressWaitMilliseconds = 5000;

// The compact text of the message's "joblist", read without building the
// tree of a list that may hold every job; compact text is one text for one
// list, so equal lists have equal digests.
std::optional<std::string> JobListOf(IMessage& message)
{
    return Utilities::Message::PayloadMemberJson(message, L"joblist");
}

bool IsJobListChanged(IMessage& message)
{
    const auto msg = Utilities::Message::PayloadMemberJson(message, L"msg");
    return msg && *msg == "\"joblistchanged\"";
}

}  // namespace

ChangeAnnouncer::ChangeAnnouncer(HostSession& session_, const std::wstring& dataFolder)
    : session(session_), announced(std::make_shared<Announced>())
{
    // Events go out one at a time (Request), so the last one recorded here
    // is the last one the clients heard.
    session.Subscribe(kEventAddress, [announced = announced](std::shared_ptr<IMessage> event) {
        if (!IsJobListChanged(*event)) {
            return;
        }
        if (const auto eventList = JobListOf(*event)) {
            const std::size_t digest = Digest(*eventList);
            std::lock_guard<std::mutex> lock(announced->mutex);
            announced->last = digest;
        }
    });
    // Watched before the first list is read, so that a write between the
    // two is compared with that list rather than missed; the watcher's call
    // waits for it here.
    std::unique_lock<std::shared_mutex> lock(requests);
    try {
        watcher = std::make_unique<DatabaseWatcher>(Utilities::StringUtilities::ToUtf8(dataFolder),
                                                    [this] { OnDatabaseWrite(); });
    } catch (const std::exception& e) {
        // The host's own changes are still announced by the plug-in.
        ReportError(L"warning: changes that other programs make to the jobs will not be announced: " +
                    WideFromSystem(e.what()));
    }
    auto list = ReadList();
    if (!list) {
        const auto reason = WhyTheJobsDoNotList(dataFolder);
        throw std::runtime_error("the scheduler plug-in did not list the jobs" + (reason ? ": " + *reason : ""));
    }
    {
        std::lock_guard<std::mutex> announcedLock(announced->mutex);
        announced->last = Digest(*list);
    }
    try {
        changesElsewhere = std::make_unique<Utilities::SchedulerJobs>(dataFolder, kChangeInProgressWaitMilliseconds);
    } catch (const std::exception&) {
        // Opened a moment ago by the plug-in: this is no more than a lost
        // race, and a list read at once is what was done without it.
    }
    firstListRead = true;
}

ChangeAnnouncer::~ChangeAnnouncer()
{
    watcher.reset();
}

void ChangeAnnouncer::Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply)
{
    std::shared_lock<std::shared_mutex> lock(requests);
    if (request && request->GetValue(L"command") == kListCommand) {
        session.Request(std::move(request), std::move(onReply));
        return;
    }
    // Each change's event lists the jobs as read after it. Two changes at
    // once could send their events in the other order, leaving every client
    // with the older list as the last it heard.
    std::lock_guard<std::mutex> change(changes);
    session.Request(std::move(request), std::move(onReply));
}

std::optional<std::string> ChangeAnnouncer::ReadList()
{
    boost::property_tree::wptree tree;
    tree.put(L"command", L"scheduler.getjoblist");
    std::shared_ptr<IMessage> reply;
    session.Request(std::make_shared<Utilities::Message>(std::move(tree)),
                    [&reply](std::shared_ptr<IMessage> answer) { reply = std::move(answer); });
    if (!reply || reply->GetValue(L"success") != L"true") {
        return std::nullopt;
    }
    return JobListOf(*reply);
}

std::size_t ChangeAnnouncer::Digest(const std::string& list)
{
    return std::hash<std::string>()(list);
}

void ChangeAnnouncer::OnDatabaseWrite()
{
    try {
        Utilities::SchedulerJobs* store = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(requests);
            // The start failed; the watcher is going.
            if (!firstListRead) {
                return;
            }
            store = changesElsewhere.get();
        }
        // The write seen may be a change elsewhere that readers cannot see
        // yet: its log is being synced, and a slow disk takes longer than
        // the writes are gathered. Waited for outside the lock, so that
        // requests go on meanwhile.
        if (store) {
            store->WaitForChangesInProgress();
        }
        std::unique_lock<std::shared_mutex> lock(requests);
        const auto list = ReadList();
        if (!list) {
            return;
        }
        {
            std::lock_guard<std::mutex> announcedLock(announced->mutex);
            if (Digest(*list) == announced->last) {
                return;
            }
        }
        auto event = session.CreateMessage(kEventAddress);
        event->SetPayload(L"{\"joblist\":" + Utilities::StringUtilities::FromUtf8(*list) + L"}");
        event->PutValue(L"payload.msg", L"joblistchanged");
        session.Publish(event);
    } catch (const std::exception& e) {
        ReportError(L"cannot announce a change of the jobs made elsewhere: " + WideFromSystem(e.what()));
    }
}

}  // namespace Halvex::Host
