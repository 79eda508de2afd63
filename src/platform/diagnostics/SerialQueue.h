#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ridgeloom {

// A serial work queue on one worker thread: tasks run one at a time, in the order they were queued.
// The destructor lets the worker finish every task already queued, then joins it; so a queue must not be
// destroyed by one of its own tasks.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a task and returns at once.
    void async(std::function<void()> task);

    // Blocks until every task queued before this call has run. Called from a task of this queue it
    // returns at once (waiting there could never end).
    void sync();

    // True on the queue's own worker thread.
    bool isCurrent() const;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace ridgeloom
