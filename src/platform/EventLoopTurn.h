#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

namespace ridgeloom {

// One turn of the event loop: what is already queued (input, a repaint) runs before the caller goes on.
[[nodiscard]] inline QCoro::Task<void> nextEventLoopTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

} // namespace ridgeloom
