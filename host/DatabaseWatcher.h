#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Halvex::Host {

// Watches what the job list is read from in a data folder: the job
// database's files, and the scan profiles in its "profiles" folder, whose
// files give the jobs' profile names (inotify on the data folder and the
// profiles folder; on Windows the data folder's change notification, its
// subfolders included). Calls onWrite, on a thread of its own, after any
// process wrote them: once per burst of writes, shortly after its first.
// Every committed change writes one of the database's files, so no change
// is missed; a checkpoint or a last connection closing writes them too,
// and a write in the profiles folder need not change any listed name, so
// onWrite must tell for itself whether the list changed.
//
// A profiles folder that is not there (yet) is watched from when it is
// made or moved into the data folder (under Wine, not one moved in from
// outside it), and one put in place of another is watched instead of it;
// a file written in it before its watch began is there for the list read
// after the call that its making causes. A link
// named "profiles" is followed (POSIX), and watched afresh when the link
// changes or its folder is removed or moved; a folder made again where
// such a link leads, outside the data folder, is watched only once the
// link changes.
class DatabaseWatcher {
public:
    // Throws std::runtime_error with the folder and the reason when the
    // data folder cannot be watched. A profiles folder that cannot be (the
    // system's limit of watches reached) only costs its own changes, with
    // a warning on standard error.
    DatabaseWatcher(const std::string& folder, std::function<void()> onWrite);
    // Waits for a running onWrite, then stops.
    ~DatabaseWatcher();
    DatabaseWatcher(const DatabaseWatcher&) = delete;
    DatabaseWatcher& operator=(const DatabaseWatcher&) = delete;

private:
    struct State;

    void Watch();

    std::function<void()> onWrite;
    std::unique_ptr<State> state;
    std::thread watcher;
};

}  // namespace Halvex::Host
