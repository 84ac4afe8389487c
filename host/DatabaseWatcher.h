#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Halvex::Host {

// Watches the job database's files in a data folder (inotify; on Windows
// the folder's change notification) and calls
// onWrite, on a thread of its own, after any process wrote them: once per
// burst of writes, shortly after its first. Every committed change writes
// one of these files, so no change is missed; a checkpoint or a last
// connection closing writes them too, so onWrite must tell for itself
// whether the jobs changed.
class DatabaseWatcher {
public:
    // Throws std::runtime_error with the folder and the reason when the
    // folder cannot be watched.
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
