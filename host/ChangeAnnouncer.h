#pragma once

#include "DatabaseWatcher.h"
#include "HostSession.h"
#include "SchedulerJobs.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace Halvex::Host {

// Publishes "joblistchanged" on the bus when another process (the command
// line, a second host) changed the jobs, so every client hears of changes
// made elsewhere; the plug-in announces the host's own changes itself.
//
// The files it watches tell that something was written, not who wrote it;
// so after each write the job list is read through the plug-in and
// announced only when it is not the list of the last event on the bus,
// which is what every client last heard. A change made through this host
// thus gives exactly one event: the plug-in's. That read never overlaps a
// request (Request below), else it could see the host's own change before
// the plug-in's event records it and announce it twice. A list that is
// back to one announced earlier is announced again: the clients heard of
// something else since.
class ChangeAnnouncer {
public:
    // Watches dataFolder, then reads the current list. Subscribes to the
    // session's events, so it comes before any request; the session must
    // outlive the announcer. Throws std::runtime_error when the list cannot
    // be read, saying why where the host finds it (WhyTheJobsDoNotList). A folder that cannot be watched (the system's limit of
    // watches reached) costs only the announcing, with a warning.
    ChangeAnnouncer(HostSession& session, const std::wstring& dataFolder);
    // Stops watching; no event is published after it returns.
    ~ChangeAnnouncer();
    ChangeAnnouncer(const ChangeAnnouncer&) = delete;
    ChangeAnnouncer& operator=(const ChangeAnnouncer&) = delete;

    // HostSession::Request to the plug-in, never during a read of the list
    // for a write of another process. Thread-safe; list requests overlap
    // anything, every other request (a change) runs alone with its event,
    // so the events come in the order of the changes.
    void Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply);

private:
    // The compact JSON text of "joblist" in the plug-in's reply, or nothing
    // when it gave none.
    std::optional<std::string> ReadList();
    static std::size_t Digest(const std::string& list);
    void OnDatabaseWrite();

    // The digest of the "joblist" of the last event on the bus. Shared with
    // the subscription, which lasts as long as the session.
    struct Announced {
        std::mutex mutex;
        std::size_t last = 0;
    };

    HostSession& session;
    std::shared_mutex requests;
    std::mutex changes;
    std::shared_ptr<Announced> announced;
    // Set under requests once the first list was read.
    bool firstListRead = false;
    // The store, opened beside the plug-in's once the first list was read,
    // to wait for a change in progress elsewhere; absent where it cannot be.
    std::unique_ptr<Utilities::SchedulerJobs> changesElsewhere;
    std::unique_ptr<DatabaseWatcher> watcher;
};

}  // namespace Halvex::Host
