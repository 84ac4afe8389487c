#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Halvex::Host {

// A small pool of threads that run tasks in the order given, as a bus
// delivers requests. Thread-safe.
class RequestWorkers {
public:
    explicit RequestWorkers(unsigned threads);
    // Close, then waits for the threads.
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // Queues task; after Close it is dropped. A task must not throw.
    void Push(std::function<void()> task);
    // Takes no more tasks; runs those queued, then the threads end. Waits
    // for them.
    void Close();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    std::vector<std::thread> threads;
};

}  // namespace Halvex::Host
