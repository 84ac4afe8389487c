#include "StopSignals.h"

#include "SystemError.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace Halvex::Host {

namespace {

// How long a console being closed waits for the host to finish; the system
// ends the process on its own after some seconds anyway.
constexpr std::chrono::seconds kCloseWait(10);

// The console's handler runs on a thread of the system's, possibly while
// the process ends: this lives as long as the process.
struct Signals {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned pending = 0;
    bool woken = false;
    bool finished = false;
};

Signals& Shared()
{
    static Signals* const signals = new Signals;
    return *signals;
}

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    Signals& signals = Shared();
    std::unique_lock<std::mutex> lock(signals.mutex);
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ++signals.pending;
        signals.changed.notify_all();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: it returns
        // once the host has finished, or the time is up.
        ++signals.pending;
        signals.changed.notify_all();
        signals.changed.wait_for(lock, kCloseWait, [&signals] { return signals.finished; });
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

struct StopSignals::State {};

StopSignals::StopSignals() : state(std::make_unique<State>())
{
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        throw WindowsError("cannot watch for Ctrl+C, Ctrl+Break and the console closing", GetLastError());
    }
}

StopSignals::~StopSignals()
{
    Signals& signals = Shared();
    std::lock_guard<std::mutex> lock(signals.mutex);
    signals.finished = true;
    signals.changed.notify_all();
}

StopSignals::Outcome StopSignals::Wait(std::chrono::milliseconds timeout)
{
    Signals& signals = Shared();
    std::unique_lock<std::mutex> lock(signals.mutex);
    const auto ready = [&signals] { return signals.woken || signals.pending > 0; };
    if (timeout.count() < 0) {
        signals.changed.wait(lock, ready);
    } else if (!signals.changed.wait_for(lock, timeout, ready)) {
        return Outcome::TimeOut;
    }
    if (signals.woken) {
        return Outcome::Woken;
    }
    --signals.pending;
    return Outcome::StopSignal;
}

void StopSignals::Wake()
{
    Signals& signals = Shared();
    std::lock_guard<std::mutex> lock(signals.mutex);
    signals.woken = true;
    signals.changed.notify_all();
}

}  // namespace Halvex::Host
