#include "ChangeAnnouncer.h"

#include "JsonWriter.h"
#include "LineWriter.h"
#include "Message.h"
#include "StringUtilities.h"
#include "TextSafety.h"

#include <exception>

namespace Halvex::Host {

namespace {

using boost::property_tree::wptree;

constexpr const wchar_t* kEventAddress = L"service.scheduler";

std::unique_ptr<wptree> JobListOf(const IMessage& message)
{
    const auto list = message.GetTree().get_child_optional(L"payload.joblist");
    return list ? std::make_unique<wptree>(*list) : nullptr;
}

}  // namespace

ChangeAnnouncer::ChangeAnnouncer(HostSession& session_, const std::wstring& dataFolder)
    : session(session_), last(std::make_shared<LastAnnounced>())
{
    auto list = ReadList();
    if (!list) {
        throw std::runtime_error("the scheduler plug-in did not list the jobs");
    }
    last->list = std::move(*list);
    session.Subscribe(kEventAddress, [last = last](std::shared_ptr<IMessage> event) {
        if (event->GetValue(L"payload.msg") != L"joblistchanged") {
            return;
        }
        if (auto announced = JobListOf(*event)) {
            std::lock_guard<std::mutex> lock(last->mutex);
            last->list = std::move(*announced);
        }
    });
    try {
        watcher = std::make_unique<DatabaseWatcher>(Utilities::StringUtilities::ToUtf8(dataFolder),
                                                    [this] { OnDatabaseWrite(); });
    } catch (const std::exception& e) {
        // The host's own changes are still announced by the plug-in.
        ReportError(L"warning: changes that other programs make to the jobs will not be announced: " +
                    WideFromSystem(e.what()));
    }
}

ChangeAnnouncer::~ChangeAnnouncer()
{
    watcher.reset();
}

void ChangeAnnouncer::Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply)
{
    std::shared_lock<std::shared_mutex> lock(requests);
    session.Request(std::move(request), std::move(onReply));
}

std::unique_ptr<wptree> ChangeAnnouncer::ReadList()
{
    wptree tree;
    tree.put(L"command", L"scheduler.getjoblist");
    std::shared_ptr<IMessage> reply;
    session.Request(std::make_shared<Utilities::Message>(std::move(tree)),
                    [&reply](std::shared_ptr<IMessage> answer) { reply = std::move(answer); });
    if (!reply || reply->GetValue(L"success") != L"true") {
        return nullptr;
    }
    return JobListOf(*reply);
}

void ChangeAnnouncer::OnDatabaseWrite()
{
    try {
        std::unique_lock<std::shared_mutex> lock(requests);
        const auto list = ReadList();
        if (!list) {
            return;
        }
        {
            std::lock_guard<std::mutex> lastLock(last->mutex);
            if (*list == last->list) {
                return;
            }
        }
        wptree payload;
        payload.put_child(L"joblist", *list);
        auto event = session.CreateMessage(kEventAddress);
        event->SetPayload(Utilities::WriteJsonText(payload, false));
        event->PutValue(L"payload.msg", L"joblistchanged");
        session.Publish(event);
    } catch (const std::exception& e) {
        ReportError(L"cannot announce a change of the jobs made elsewhere: " + WideFromSystem(e.what()));
    }
}

}  // namespace Halvex::Host
