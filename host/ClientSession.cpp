#include "ClientSession.h"

#include "Command.h"
#include "DataSetup.h"
#include "LineWriter.h"
#include "ListFailure.h"
#include "Message.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace Halvex::Host {

namespace {

// The base plug-in's refusal of a password.
constexpr wchar_t kWrongPasswordId[] = L"statusArea.passwordProtection.wrongPasswordException";

}  // namespace

RequestRefused::RequestRefused(const std::string& what, bool wrongPassword_)
    : CommandFailed(what), wrongPassword(wrongPassword_)
{
}

std::wstring PrepareClientDataFolder(const std::optional<std::wstring>& dataFolder)
{
    const PreparedDataFolder prepared = SetUpDataFolder(dataFolder);
    if (prepared.isNew) {
        ReportError(L"set up a new data folder " + prepared.folder + L" (with three sample scan profiles)");
    }
    return prepared.folder;
}

// The plug-in's log while a request is served: only its last line is kept.
class ClientSession::RequestLog {
public:
    void Take(int level, const std::wstring& text)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (serving) {
                try {
                    last = text;
                    return;
                } catch (const std::exception&) {
                    // Without room for the copy, the line goes out as it is.
                }
            }
        }
        HostConnector::WriteLogLine(level, text);
    }

    // Marks one request served while it lives, and gives its last line.
    class Serving {
    public:
        explicit Serving(RequestLog& log_) : log(log_)
        {
            const std::lock_guard<std::mutex> lock(log.mutex);
            log.serving = true;
            log.last.reset();
        }
        ~Serving()
        {
            const std::lock_guard<std::mutex> lock(log.mutex);
            log.serving = false;
        }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

        std::optional<std::wstring> LastLine()
        {
            const std::lock_guard<std::mutex> lock(log.mutex);
            return std::move(log.last);
        }

    private:
        RequestLog& log;
    };

private:
    std::mutex mutex;
    bool serving = false;
    std::optional<std::wstring> last;
};

ClientSession::ClientSession(const std::optional<std::wstring>& dataFolder)
    : folder(PrepareClientDataFolder(dataFolder)), requestLog(std::make_shared<RequestLog>())
{
}

std::shared_ptr<IMessage> ClientSession::Send(const std::wstring& command, boost::property_tree::wptree payload,
                                              const std::optional<SecretText>& password)
{
    if (!session) {
        session.emplace([log = requestLog](int level, const std::wstring& text) { log->Take(level, text); });
    }
    boost::property_tree::wptree tree;
    tree.put(L"command", command);
    if (password) {
        // Assigned in place: put() would pass the text through a copy of
        // its own that nobody wipes.
        tree.put(L"auth.password", std::wstring()).data() = password->Text();
    }
    tree.put_child(L"payload", std::move(payload));
    // The message copies the tree: the tree's password is wiped at once,
    // the message's once the request is served (HostSession).
    auto request = std::make_shared<Utilities::Message>(tree);
    WipeRequestSecrets(tree);
    std::shared_ptr<IMessage> reply;
    RequestLog::Serving serving(*requestLog);
    session->Request(request, [&reply](std::shared_ptr<IMessage> answer) { reply = std::move(answer); });
    if (!reply) {
        std::string reason = "the scheduler plug-in gave no reply";
        if (const std::optional<std::wstring> logged = serving.LastLine()) {
            try {
                reason += ": " + Utilities::StringUtilities::ToUtf8(*logged);
            } catch (const std::exception&) {
                // A line that is not text (a lone surrogate) is left out.
            }
        }
        throw CommandFailed(reason);
    }
    if (reply->GetValue(L"success") != L"true") {
        const std::wstring reason = reply->GetValue(L"payload.errormsg");
        throw RequestRefused(
            Utilities::StringUtilities::ToUtf8(reason.empty() ? L"the scheduler plug-in refused the request" : reason),
            reply->GetValue(L"payload.exceptionid") == kWrongPasswordId);
    }
    return reply;
}

std::vector<ListedJob> ClientSession::ListJobs()
{
    std::shared_ptr<IMessage> reply;
    try {
        reply = Send(L"scheduler.getjoblist", boost::property_tree::wptree());
    } catch (const CommandFailed& failed) {
        if (const auto reason = WhyTheJobsDoNotList(folder)) {
            throw JobListFailed("the jobs cannot be listed: " + *reason);
        }
        throw JobListFailed(failed.what());
    }
    std::vector<ListedJob> jobs = ListedJobsOf(*reply);
    if (jobs.empty()) {
        return jobs;
    }
    std::map<std::wstring, std::wstring> storedTimes;
    for (const auto& record : Utilities::SchedulerJobs(folder).ReloadJobs()) {
        storedTimes.emplace(record.id, record.time);
    }
    for (auto& job : jobs) {
        const auto stored = storedTimes.find(job.id);
        if (stored != storedTimes.end()) {
            if (const auto time = TimeOfDayOfStored(stored->second)) {
                job.timeOfDay = time;
            }
        }
    }
    return jobs;
}

}  // namespace Halvex::Host
