#pragma once

#include <atomic>
#include <memory>

namespace ridgeloom {

// A flag shared between whoever starts a long action and the action itself. Copies share one flag;
// cancelling is final. Safe to use from any thread.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace ridgeloom
