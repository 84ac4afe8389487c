#include "DatabaseWatcher.h"

#include "InstallLayout.h"
#include "SystemError.h"
#include "WindowsHandle.h"

#include <windows.h>

#include <chrono>
#include <string>

namespace Halvex::Host {

namespace {

// Writes that come together (a transaction's pages, the log and the
// database in a checkpoint) are gathered this long into one call.
constexpr std::chrono::milliseconds kGathering(40);

// Wine's notification of a subtree covers the subfolders that it saw made
// after it began, and those opened since: not one that was there before or
// was moved in from elsewhere. Opening the profiles folder once, as the
// watch begins, shows it the one that is there; on Windows, where the
// subtree is watched whole, it costs an open. It is not opened again after
// a notification: a folder held open, even for a moment, while another
// program removes it cannot be made again until it is let go, and the
// watcher must not make others' file operations fail. So under Wine a
// profiles folder moved in from outside the data folder goes unwatched.
void ShowToTheNotification(const std::wstring& folder)
{
    const HANDLE opened = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        CloseHandle(opened);
    }
}

}  // namespace

// The folder's change notification tells that something in it was
// written, not what: every write counts, and onWrite tells for itself.
// It covers the subfolders, the profiles folder among them, whether that
// is there from the start, made later or put in place of another. (A
// notification of the profiles folder itself would hold it open, and a
// folder removed while held open cannot be made again until it is let go.)
// A profile made read-only or unreadable changes its attributes or its
// security, not its contents.
struct DatabaseWatcher::State {
    WindowsHandle change;
    WindowsHandle stop;
};

DatabaseWatcher::DatabaseWatcher(const std::string& folder, std::function<void()> onWrite_)
    : onWrite(std::move(onWrite_)), state(std::make_unique<State>())
{
    const HANDLE change = FindFirstChangeNotificationW(
        WidePath(folder).c_str(), TRUE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
            FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY);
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
    ShowToTheNotification(WidePath(folder + "/profiles"));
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
