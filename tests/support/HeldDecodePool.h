#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "usecases/RidePhotoImport.h"

namespace ridgeloom::test {

// Photo imports decode in a pool of their own whose every thread waits until `release`, so a test decides
// what happens before any picked file is prepared. Never leaves a worker waiting.
class HeldDecodePool {
public:
    HeldDecodePool()
    {
        RidePhotoImport::setDecodePool(&pool_);
        for (int i = 0; i < pool_.maxThreadCount(); ++i) (void)QtConcurrent::run(&pool_, [this] { gate_.acquire(); });
    }
    ~HeldDecodePool()
    {
        release();
        pool_.waitForDone();
        RidePhotoImport::setDecodePool(nullptr);
    }
    HeldDecodePool(const HeldDecodePool&) = delete;
    HeldDecodePool& operator=(const HeldDecodePool&) = delete;

    void release()
    {
        if (!released_) gate_.release(pool_.maxThreadCount());
        released_ = true;
    }

private:
    QThreadPool pool_;
    QSemaphore gate_;
    bool released_ = false;
};

} // namespace ridgeloom::test
