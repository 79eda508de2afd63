/*
 * Runs queued functions one at a time on a single worker thread, which waits on a condition
 * variable until there is work or the stop flag is set.
 */
#include "platform/diagnostics/SerialQueue.h"

#include <future>

namespace ridgeloom {

// worker_ is declared last, so the mutex, condition variable and queue exist before the thread
// starts running.
SerialQueue::SerialQueue() : worker_([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(std::function<void()> task)
{
    if (!task)
        return;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync()
{
    if (isCurrent())
        return;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Tasks run in order, so once this marker runs every earlier task has run; `done` lives on
    // until the wait below returns.
    async([&done] { done.set_value(); });
    finished.wait();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // A stop still lets the queued tasks drain; the worker returns only once the queue is
            // empty.
            if (tasks_.empty())
                return; // stopping, and nothing left to do
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so a task may queue more work without deadlocking.
        task();
    }
}

} // namespace ridgeloom
