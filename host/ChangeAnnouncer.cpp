#include "ChangeAnnouncer.h"

#include "LineWriter.h"
#include "ListFailure.h"
#include "Message.h"
#include "StringUtilities.h"
#include "TextSafety.h"

#include <exception>
#include <functional>
#include <vector>

namespace Halvex::Host {

namespace {

constexpr const wchar_t* kEventAddress = L"service.scheduler";
constexpr const wchar_t* kListCommand = L"scheduler.getjoblist";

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

ChangeAnnouncer::ChangeAnnouncer(HostSession& session_, const std::wstring& dataFolder,
                                 std::function<void()> onFirstListFailed)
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
    // Watched before the first list is read: a write between the two is
    // then compared with that list, not missed.
    try {
        watcher = std::make_unique<DatabaseWatcher>(Utilities::StringUtilities::ToUtf8(dataFolder),
                                                    [this] { OnDatabaseWrite(); });
    } catch (const std::exception& e) {
        // The host's own changes are still announced by the plug-in.
        ReportError(L"warning: changes that other programs make to the jobs will not be announced: " +
                    WideFromSystem(e.what()));
    }
    try {
        firstReader = std::thread([this, dataFolder, onFailed = std::move(onFirstListFailed)] {
            ReadFirstList(dataFolder, onFailed);
        });
    } catch (...) {
        // Let a watcher's call that waits for the first list end.
        {
            std::lock_guard<std::mutex> lock(firstMutex);
            firstDone = true;
            firstFailure = "the jobs' first list could not be started";
        }
        firstRead.notify_all();
        throw;
    }
}

ChangeAnnouncer::~ChangeAnnouncer()
{
    // The watcher's call may be waiting for the first list.
    firstReader.join();
    watcher.reset();
}

void ChangeAnnouncer::ReadFirstList(const std::wstring& dataFolder, const std::function<void()>& onFailed)
{
    std::optional<std::string> failure;
    try {
        if (const auto list = ReadList()) {
            std::lock_guard<std::mutex> lock(announced->mutex);
            announced->last = Digest(*list);
        } else {
            const auto reason = WhyTheJobsDoNotList(dataFolder);
            failure = "the scheduler plug-in did not list the jobs" + (reason ? ": " + *reason : "");
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(firstMutex);
        firstDone = true;
        firstFailure = failure;
    }
    firstRead.notify_all();
    if (failure && onFailed) {
        onFailed();
    }
}

bool ChangeAnnouncer::FirstListRead()
{
    std::unique_lock<std::mutex> lock(firstMutex);
    firstRead.wait(lock, [this] { return firstDone; });
    return !firstFailure;
}

std::optional<std::string> ChangeAnnouncer::FirstListFailure()
{
    std::unique_lock<std::mutex> lock(firstMutex);
    firstRead.wait(lock, [this] { return firstDone; });
    return firstFailure;
}

void ChangeAnnouncer::Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply)
{
    std::shared_lock<std::shared_mutex> lock(requests);
    if (request && request->GetValue(L"command") == kListCommand) {
        // Runs beside the first list; its reply is handed on only once that
        // list was read, as a host that cannot list answers nothing.
        std::vector<std::shared_ptr<IMessage>> replies;
        session.Request(std::move(request),
                        [&replies](std::shared_ptr<IMessage> reply) { replies.push_back(std::move(reply)); });
        if (!FirstListRead()) {
            return;
        }
        for (auto& reply : replies) {
            onReply(std::move(reply));
        }
        return;
    }
    if (!FirstListRead()) {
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
    if (!FirstListRead()) {
        return;
    }
    try {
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
