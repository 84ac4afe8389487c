/*
 * Turns inotify events on the job database's files into calls of onWrite on a background thread.
 * The constructor opens both descriptors and adds the watch before it starts the thread, so Watch
 * finds the state complete. Watch sleeps in poll until a notification or the stop event arrives;
 * the first relevant notification sets a deadline, and onWrite runs once that has passed. The
 * destructor signals the stop event and joins the thread, so the descriptors outlive their last
 * use there.
 */
#include "DatabaseWatcher.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace Halvex::Host {

namespace {

// Writes that come together (a transaction's pages, the log and the
// database in a checkpoint) are gathered this long into one call.
constexpr std::chrono::milliseconds kGathering(40);

bool IsDatabaseFile(std::string_view name)
{
    return name == "jobs.db" || name == "jobs.db-wal" || name == "jobs.db-journal";
}

// Reads the pending notifications of notifyFd; true when one concerns the
// database.
bool TakeNotifications(int notifyFd)
{
    bool concerned = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so the loop drains the queue and ends when read fails
        // with EAGAIN.
        const ssize_t n = ::read(notifyFd, buffer, sizeof buffer);
        if (n <= 0) {
            return concerned;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An overflowed queue lost notifications: count it as a write.
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && IsDatabaseFile(std::string_view(event->name)))) {
                concerned = true;
            }
            // Records vary in length, as len counts the name with its padding: a 16-byte header
            // with len 16 moves at by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

struct DatabaseWatcher::State {
    FileDescriptor notifyFd;
    FileDescriptor stopFd;
};

DatabaseWatcher::DatabaseWatcher(const std::string& folder, std::function<void()> onWrite_)
    : onWrite(std::move(onWrite_)), state(std::make_unique<State>())
{
    state->notifyFd = FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    state->stopFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int error = errno;
    if (!state->notifyFd.IsOpen() || !state->stopFd.IsOpen() ||
        ::inotify_add_watch(state->notifyFd.Get(), folder.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO) < 0) {
        const int reason = !state->notifyFd.IsOpen() || !state->stopFd.IsOpen() ? error : errno;
        throw SystemError("cannot watch", folder + " for changes", reason);
    }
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
        // TakeNotifications stands before !pending so that the queue is emptied during a burst
        // too; otherwise poll would return at once, over and over. Later writes don't move the
        // deadline: writes at 0, 10 and 30 ms give one call at about 40 ms.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && TakeNotifications(state->notifyFd.Get()) && !pending) {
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
        // Cleared before the call: writes made while onWrite runs wait in the inotify queue and
        // start a new burst.
        pending = false;
        timeout = -1;
        onWrite();
    }
}

}  // namespace Halvex::Host
