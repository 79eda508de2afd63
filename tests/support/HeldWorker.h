#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace ridgeloom::test {

// The shared worker pool narrowed to one thread, which the test holds: each `hold` queues a task that keeps the
// worker from when it starts until a `release`, so the work queued behind it starts when the test says.
class HeldWorker {
public:
    HeldWorker() : previous_(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~HeldWorker()
    {
        gate_.release(holds_);
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(previous_);
    }
    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;

    void hold()
    {
        ++holds_;
        (void)QtConcurrent::run([this] {
            ++started_;
            gate_.acquire();
        });
    }
    // Lets the task holding the worker end.
    void release()
    {
        --holds_;
        gate_.release();
    }
    int started() const { return started_; }

private:
    int previous_;
    int holds_ = 0;
    std::atomic<int> started_ = 0;
    QSemaphore gate_;
};

} // namespace ridgeloom::test
