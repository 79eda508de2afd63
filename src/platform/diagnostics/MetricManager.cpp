/*
 * Keeps one process-wide list of subscribers, guarded by a mutex, as raw pointers that are counted
 * here but never called or removed.
 */
#include "platform/diagnostics/MetricManager.h"

namespace ridgeloom {

MetricManager& MetricManager::shared()
{
    static MetricManager manager;
    return manager;
}

void MetricManager::add(MetricManagerSubscriber* subscriber)
{
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
}

size_t MetricManager::subscriberCount() const
{
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

} // namespace ridgeloom
