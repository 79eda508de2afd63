#include "usecases/ActionPause.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace ridgeloom {

[[nodiscard]] QCoro::Task<void> pauseUnlessCancelled(std::chrono::milliseconds duration,
                                                     std::optional<TaskHandle> handle)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        if (handle && handle->isCancelled()) co_return;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) co_return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        co_await QCoro::sleepFor(handle ? std::min(left, cancelCheckInterval) : left);
    }
}

} // namespace ridgeloom
