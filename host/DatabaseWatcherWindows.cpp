#include "DatabaseWatcher.h"

#include "InstallLayout.h"
#include "SystemError.h"
#include "WindowsHandle.h"

#include <windows.h>

#include <chrono>

namespace Halvex::Host {

namespace {

// Writes that come together (a transaction's pages, the log and the
// database in a checkpoint) are gathered this long into one call.
constexpr std::chrono::milliseconds kGathering(40);

}  // namespace

// The folder's change notification tells that something in it was
// written, not what: every write counts, and onWrite tells for itself.
struct DatabaseWatcher::State {
    WindowsHandle change;
    WindowsHandle stop;
};

DatabaseWatcher::DatabaseWatcher(const std::string& folder, std::function<void()> onWrite_)
    : onWrite(std::move(onWrite_)), state(std::make_unique<State>())
{
    const HANDLE change = FindFirstChangeNotificationW(
        WidePath(folder).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) {
        throw WindowsError("cannot watch", folder + " for changes", GetLastError());
    }
    // Closed with FindCloseChangeNotification, not CloseHandle: kept apart.
    state->change = WindowsHandle(change);
    state->stop = WindowsHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->stop.IsOpen()) {
        const DWORD error = GetLastError();
        FindCloseChangeNotification(state->change.Release());
        throw WindowsError("cannot watch", folder + " for changes", error);
    }
    watcher = std::thread([this] { Watch(); });
}

DatabaseWatcher::~DatabaseWatcher()
{
    SetEvent(state->stop.Get());
    watcher.join();
    FindCloseChangeNotification(state->change.Release());
}

void DatabaseWatcher::Watch()
{
    DWORD timeout = INFINITE;
    bool pending = false;
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        const HANDLE handles[2] = {state->stop.Get(), state->change.Get()};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, timeout);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
            return;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            if (!FindNextChangeNotification(state->change.Get())) {
                return;
            }
            if (!pending) {
                pending = true;
                due = std::chrono::steady_clock::now() + kGathering;
            }
        }
        if (!pending) {
            timeout = INFINITE;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            timeout = static_cast<DWORD>(left.count());
            continue;
        }
        pending = false;
        timeout = INFINITE;
        onWrite();
    }
}

}  // namespace Halvex::Host
