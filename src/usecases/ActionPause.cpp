#include "usecases/ActionPause.h"

#include "platform/diagnostics/RunsInProgress.h"

#include <algorithm>

namespace ridgeloom {

[[nodiscard]] QCoro::Task<void> pauseUnlessCancelled(std::chrono::milliseconds duration,
                                                     std::optional<TaskHandle> handle)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + duration;
    RunsInProgress& runs = RunsInProgress::shared();
    for (;;) {
        // The quit ends every pause: the run goes on to its end, which a cancelled run reaches at once.
        if ((handle && handle->isCancelled()) || runs.isStopping()) co_return;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) co_return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        co_await runs.sleep(handle ? std::min(left, cancelCheckInterval) : left);
    }
}

} // namespace ridgeloom
