#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "usecases/TaskHandle.h"

namespace ridgeloom {

// How the long actions wait between activities and before clearing a message. A pause given a task
// handle ends at once when that handle is cancelled; without one it runs its full length, unless the application
// quits: the quit ends every pause (`RunsInProgress::stopAll`). Tests pass their own to skip the real waits.
using ActionSleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, std::optional<TaskHandle>)>;

// The real pause: on the monotonic clock, checking the handle every `cancelCheckInterval`.
[[nodiscard]] QCoro::Task<void> pauseUnlessCancelled(std::chrono::milliseconds duration,
                                                     std::optional<TaskHandle> handle);
inline constexpr std::chrono::milliseconds cancelCheckInterval{10};

} // namespace ridgeloom
