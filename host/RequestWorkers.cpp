/*
 * Runs tasks on a fixed set of threads, oldest first. Push and the threads share the deque and the
 * closed flag under one mutex, and Close sets that flag, wakes every waiting thread and joins
 * them.
 */
#include "RequestWorkers.h"

namespace Halvex::Host {

RequestWorkers::RequestWorkers(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        threads.emplace_back([this] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [this] { return closed || !tasks.empty(); });
                    // The wait ends on closed or on a task, so an empty queue here means closed;
                    // tasks still queued at Close are run first.
                    if (tasks.empty()) {
                        return;
                    }
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
                // Run after the lock is released, so other threads can take tasks meanwhile.
                task();
            }
        });
    }
}

RequestWorkers::~RequestWorkers()
{
    Close();
}

void RequestWorkers::Push(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!closed) {
        tasks.push_back(std::move(task));
        changed.notify_one();
    }
}

void RequestWorkers::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    }
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

}  // namespace Halvex::Host
