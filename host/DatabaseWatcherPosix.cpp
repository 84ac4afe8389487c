#include "DatabaseWatcher.h"

#include "FileDescriptor.h"
#include "LineWriter.h"
#include "SystemError.h"
#include "TextSafety.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace Halvex::Host {

namespace {

// Writes that come together (a transaction's pages, the log and the
// database in a checkpoint) are gathered this long into one call.
constexpr std::chrono::milliseconds kGathering(40);

constexpr const char* kProfilesName = "profiles";

// What is watched in both folders. A profile file is edited in place,
// replaced by a rename or removed, and chmod can make it unreadable; the
// profiles folder itself may be removed or moved away (DELETE_SELF,
// MOVE_SELF: also when "profiles" is a link to a folder elsewhere).
constexpr std::uint32_t kWatched = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool IsDatabaseFile(std::string_view name)
{
    return name == "jobs.db" || name == "jobs.db-wal" || name == "jobs.db-journal";
}

}  // namespace

struct DatabaseWatcher::State {
    FileDescriptor notifyFd;
    FileDescriptor stopFd;
    int folderWatch = -1;
    // -1 while the data folder holds no profiles folder that is watched.
    int profilesWatch = -1;
    std::string profilesPath;

    // Reads the pending notifications; true when one concerns the list.
    bool TakeNotifications();
    // Watches the folder now at profilesPath, if any, instead of the one
    // watched before.
    void WatchProfiles();
};

bool DatabaseWatcher::State::TakeNotifications()
{
    bool concerned = false;
    bool profilesMoved = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(notifyFd.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // Lost notifications: count them as a write, and one may
                // have told of a new profiles folder.
                concerned = true;
                profilesMoved = true;
                continue;
            }
            if (event->wd == folderWatch && (IsDatabaseFile(name) || name == kProfilesName)) {
                concerned = true;
                // Made, removed, renamed, replaced or its mode changed.
                profilesMoved = profilesMoved || name == kProfilesName;
            }
            // Not "else": a profiles folder that is a link back to the data
            // folder has the data folder's watch.
            if (event->wd == profilesWatch) {
                concerned = true;
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                    profilesMoved = true;
                }
                // Removed, or its file system unmounted: the watch is gone.
                if ((event->mask & IN_IGNORED) != 0) {
                    profilesWatch = -1;
                }
            }
            // Anything else is a file of the data folder that no list
            // reads, or the rest of a profiles folder no longer watched.
        }
    }
    if (profilesMoved) {
        WatchProfiles();
    }
    return concerned;
}

void DatabaseWatcher::State::WatchProfiles()
{
    const int watch = ::inotify_add_watch(notifyFd.Get(), profilesPath.c_str(), kWatched | IN_ONLYDIR);
    const int error = errno;
    // A link back to the data folder gives the data folder's watch: it is
    // not the profiles folder's to drop.
    if (profilesWatch >= 0 && profilesWatch != watch && profilesWatch != folderWatch) {
        ::inotify_rm_watch(notifyFd.Get(), profilesWatch);
    }
    profilesWatch = watch;
    // Not there, no folder, a link that leads nowhere or a folder that may
    // not be read: watched again once the data folder shows a change of its
    // "profiles" (a mode made readable among them).
    if (watch < 0 && error != ENOENT && error != ENOTDIR && error != EACCES) {
        ReportError(L"warning: changes to the scan profiles will not be announced: " +
                    WideFromSystem(SystemError("cannot watch", profilesPath + " for changes", error).what()));
    }
}

DatabaseWatcher::DatabaseWatcher(const std::string& folder, std::function<void()> onWrite_)
    : onWrite(std::move(onWrite_)), state(std::make_unique<State>())
{
    state->notifyFd = FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    state->stopFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int error = errno;
    if (state->notifyFd.IsOpen() && state->stopFd.IsOpen()) {
        state->folderWatch = ::inotify_add_watch(state->notifyFd.Get(), folder.c_str(), kWatched);
    }
    if (state->folderWatch < 0) {
        const int reason = !state->notifyFd.IsOpen() || !state->stopFd.IsOpen() ? error : errno;
        throw SystemError("cannot watch", folder + " for changes", reason);
    }
    state->profilesPath = folder + "/" + kProfilesName;
    state->WatchProfiles();
    watcher = std::thread([this] { Watch(); });
}

DatabaseWatcher::~DatabaseWatcher()
{
    ::eventfd_write(state->stopFd.Get(), 1);
    watcher.join();
}

void DatabaseWatcher::Watch()
{
    int timeout = -1;
    bool pending = false;
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{state->notifyFd.Get(), POLLIN, 0}, {state->stopFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            return;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && state->TakeNotifications() && !pending) {
            pending = true;
            due = std::chrono::steady_clock::now() + kGathering;
        }
        if (!pending) {
            timeout = -1;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            timeout = static_cast<int>(left.count());
            continue;
        }
        pending = false;
        timeout = -1;
        onWrite();
    }
}

}  // namespace Halvex::Host
