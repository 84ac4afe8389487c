#pragma once

// The host's side for plug-in tests: a connector over the real bus that
// keeps its log lines, a transcript of what reaches the requester and the
// "service.scheduler" subscribers, in order, and a job store wrapper that
// counts calls and lets a test make one call fail.

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "ISchedulerJobs.h"
#include "Message.h"
#include "MessageBus.h"
#include "SchedulerJobs.h"

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace SchedulerTest {

struct LogLine {
    int level;
    std::wstring text;
};

// The real bus, keeping every message the plug-in sends through it, so that
// a second reply, which the bus would drop, is still seen.
class RecordingBus : public IMessageBus {
public:
    explicit RecordingBus(std::shared_ptr<Halvex::Utilities::MessageBus> realBus) : real(std::move(realBus)) {}

    std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) override
    {
        return real->CreateMessage(address);
    }
    std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override
    {
        return real->CreateReply(std::move(request), success);
    }
    // Recorded before it is forwarded, so a message the real bus drops is still kept. The lock
    // ends before the forwarding call: a receiver that sends in turn through this bus during
    // delivery would otherwise wait for a mutex its own thread holds.
    bool Send(std::shared_ptr<IMessage> message) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Shares the message rather than copying its content, so a change made to it after
            // sending shows here too.
            sent.push_back(message);
        }
        return real->Send(std::move(message));
    }

    // Empties the record, so the next call returns only what was sent since this one.
    std::vector<std::shared_ptr<IMessage>> TakeSent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<IMessage>> all;
        all.swap(sent);
        return all;
    }

private:
    std::shared_ptr<Halvex::Utilities::MessageBus> real;
    std::mutex mutex;
    std::vector<std::shared_ptr<IMessage>> sent;
};

class TestConnector : public Halvex::Utilities::IMessageBusCallbackConnector {
public:
    TestConnector()
        : bus(std::make_shared<Halvex::Utilities::MessageBus>()), recordingBus(std::make_shared<RecordingBus>(bus))
    {
    }

    void Log(int level, const std::wstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({level, text});
    }
    // Gives out the recording wrapper, not the real bus, so that what the plug-in sends is noted
    // on its way.
    std::shared_ptr<IMessageBus> GetMessageBus() override { return recordingBus; }

    std::vector<LogLine> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Unlike Lines, which copies and keeps the log, this leaves it empty, so a test can look at
    // one step's lines apart from earlier ones.
    std::vector<LogLine> TakeLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<LogLine> all;
        all.swap(lines);
        return all;
    }

    // Must stay declared before recordingBus: members are initialised in declaration order, and
    // recordingBus is built from this one.
    const std::shared_ptr<Halvex::Utilities::MessageBus> bus;
    const std::shared_ptr<RecordingBus> recordingBus;

private:
    std::mutex mutex;
    std::vector<LogLine> lines;
};

// One message as the test saw it arrive.
struct Received {
    // Reply came through the callback of Send's request, Event through the subscription.
    enum Kind { Reply, Event } kind;
    std::shared_ptr<IMessage> message;
};

// Records replies to the requests it sends and every message to
// "service.scheduler", in arrival order.
class Transcript {
public:
    explicit Transcript(const std::shared_ptr<TestConnector>& connector) : bus(connector->bus)
    {
        // The callback holds this object's address, which is why the class cannot be copied and
        // why the destructor unsubscribes before the members go. Subscribing in the body rather
        // than the initialiser list means the mutex and the list exist before the first message
        // can arrive.
        subscription = bus->Subscribe(L"service.scheduler", [this](std::shared_ptr<IMessage> message) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({Received::Event, std::move(message)});
        });
    }
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;
    ~Transcript() { bus->Unsubscribe(subscription); }

    // Sends request to plugin through the bus and returns what arrived
    // while it was served.
    std::vector<Received> Send(Halvex::Utilities::IMessageBusConnectorBasePlugin& plugin,
                               const std::shared_ptr<IMessage>& request)
    {
        {
            // Drops what earlier steps left, so the result belongs to this request alone. The
            // block releases the lock before Request, because both callbacks take the same mutex
            // and may run on this thread.
            std::lock_guard<std::mutex> lock(mutex);
            received.clear();
        }
        bus->Request(request, *plugin.GetHandler(), [this](std::shared_ptr<IMessage> reply) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({Received::Reply, std::move(reply)});
        });
        std::lock_guard<std::mutex> lock(mutex);
        // A copy of what has arrived by the time Request returns; the messages stay in received as
        // well.
        return received;
    }

    // Empties the list. Called straight after Send it returns the same messages again, followed by
    // those that came later.
    std::vector<Received> Taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Received> all;
        all.swap(received);
        return all;
    }

private:
    std::shared_ptr<Halvex::Utilities::MessageBus> bus;
    std::uint64_t subscription = 0;
    std::mutex mutex;
    std::vector<Received> received;
};

// Both parts are pasted in as they are: payloadJson must already be valid JSON, and command must
// need no escaping. For example, L"x" and L"{}" give {"command":"x","payload":{}}.
inline std::shared_ptr<IMessage> Command(const std::wstring& command, const std::wstring& payloadJson)
{
    return Halvex::Utilities::Message::FromJson(L"{\"command\":\"" + command + L"\",\"payload\":" + payloadJson +
                                                L"}");
}

// The keys directly under "payload" of message, in order.
inline std::vector<std::wstring> PayloadKeys(const std::shared_ptr<IMessage>& message)
{
    std::vector<std::wstring> keys;
    // A message without a payload gives an empty list, the same as one whose payload is empty.
    if (const auto payload = message->GetTree().get_child_optional(L"payload")) {
        for (const auto& child : *payload) {
            keys.push_back(child.first);
        }
    }
    return keys;
}

// The real job store, counting calls; a test may make any call throw.
class CountingJobs : public Halvex::Utilities::ISchedulerJobs {
public:
    explicit CountingJobs(std::shared_ptr<Halvex::Utilities::ISchedulerJobs> realStore) : real(std::move(realStore))
    {
    }

    std::vector<Halvex::Utilities::SchedulerJob> GetAllJobs() override
    {
        Enter("GetAllJobs");
        return real->GetAllJobs();
    }
    std::vector<Halvex::Utilities::SchedulerJob> ReloadJobs() override
    {
        Enter("ReloadJobs");
        return real->ReloadJobs();
    }
    void ToggleJob(const std::wstring& id) override
    {
        Enter("ToggleJob");
        real->ToggleJob(id);
    }
    void DeleteJob(const std::wstring& id) override
    {
        Enter("DeleteJob");
        real->DeleteJob(id);
    }
    void CreateJob(Halvex::Utilities::SchedulerJob& job) override
    {
        Enter("CreateJob");
        real->CreateJob(job);
    }
    void ModifyJob(const Halvex::Utilities::SchedulerJob& job) override
    {
        Enter("ModifyJob");
        // Stored after Enter and before the real call: a job the real store rejects is still seen
        // here, while one stopped by a throwing fault leaves the previous value.
        lastModified = job;
        real->ModifyJob(job);
    }
    Halvex::Utilities::SchedulerJob LoadJob(const std::wstring& id) override
    {
        Enter("LoadJob");
        lastLoadedId = id;
        return real->LoadJob(id);
    }
    bool CanUpdateJob(const Halvex::Utilities::SchedulerJob& job) override
    {
        Enter("CanUpdateJob");
        return real->CanUpdateJob(job);
    }
    Halvex::Utilities::SchedulerJob GetJobById(const std::wstring& id) override
    {
        Enter("GetJobById");
        return real->GetJobById(id);
    }

    // operation is the method's name as given to Enter, such as "LoadJob". A name never called, or
    // a misspelt one, gives 0.
    int Calls(const std::string& operation)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls[operation];
    }

    // Makes operation run fault() before it reaches the real store.
    void FailOn(const std::string& operation, std::function<void()> fault)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stays in force for later calls of operation until replaced; an empty function turns it
        // off. A fault that returns without throwing lets the call go on to the real store.
        faults[operation] = std::move(fault);
    }

    // This and lastModified are written outside the mutex, so read them once the calls that set
    // them have ended.
    std::wstring lastLoadedId;
    Halvex::Utilities::SchedulerJob lastModified;

protected:
    bool DeleteJobFile(const std::wstring&) override { throw std::logic_error("not used by the plug-in"); }
    bool IsJobFileExists(const std::wstring&) override { throw std::logic_error("not used by the plug-in"); }

private:
    void Enter(const std::string& operation)
    {
        // The fault is copied under the lock and run after it, so it may itself use Calls or
        // FailOn. The count goes up first, so failed calls are counted too.
        std::function<void()> fault;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls[operation];
            const auto found = faults.find(operation);
            if (found != faults.end()) {
                fault = found->second;
            }
        }
        if (fault) {
            fault();
        }
    }

    std::shared_ptr<Halvex::Utilities::ISchedulerJobs> real;
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, std::function<void()>> faults;
};

// Makes every write to the SQLite database at path fail, as a database
// that refuses writes does, while reads go on: each of its tables moves
// aside and a view of it takes its name, and a view cannot be written.
// (The store runs no triggers, so they cannot serve here.)
inline void RefuseWritesTo(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                       &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    std::string sql = "BEGIN;";
    for (const std::string& table : tables) {
        sql += "ALTER TABLE \"" + table + "\" RENAME TO \"" + table + "_refusing\";"
               "CREATE VIEW \"" + table + "\" AS SELECT * FROM \"" + table + "_refusing\";";
    }
    sql += "COMMIT;";
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK || tables.empty()) {
        throw std::runtime_error("cannot make " + path + " refuse writes");
    }
}

}  // namespace SchedulerTest
