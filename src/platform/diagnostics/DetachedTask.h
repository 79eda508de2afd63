#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CancellationToken.h"
#include "platform/diagnostics/RunsInProgress.h"

// Tasks left to run by themselves. Nobody awaits such a task, so an exception that escapes it would stay in its
// coroutine, unseen, and nothing would end it at the quit; `runDetached` awaits it instead, logs what escapes, and
// keeps it in the list of runs in progress (`RunsInProgress`) until it ends, so the quit can end it first.
namespace ridgeloom {

// Where the failures of detached tasks are told: what the task was doing ("Photo import") and what stopped it.
using DetachedFailureLog = std::function<void(std::string_view what, std::string_view reason)>;

// Tells the failures of detached tasks to `log` from now on (to the system log, as errors, when `log` is empty)
// and answers where they went before. The application hands them to its persistent logger.
DetachedFailureLog setDetachedFailureLog(DetachedFailureLog log);

// Tells one failure: `what` and the exception's text, or a plain sentence when it has none.
void logDetachedFailure(std::string_view what, const std::exception_ptr& error);

namespace detail {
template <class T>
[[nodiscard]] QCoro::Task<> watchDetached(QCoro::Task<T> task, std::string what, std::optional<CancellationToken> cancel)
{
    const RunsInProgress::Entry running(RunsInProgress::shared(), what, std::move(cancel));
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) logDetachedFailure(what, error);
}
} // namespace detail

// Leaves `task` to run by itself: `runDetached(model.importPhotos(paths), "Photo import")`. What it answers is
// dropped; an exception that escapes it is logged with `what`. The one way a task is left unawaited on
// purpose (see CONTRIBUTING.md). At the quit the task is given time to end (`RunsInProgress::stopAll`).
template <class T>
void runDetached(QCoro::Task<T> task, std::string what)
{
    // Runs on after this handle goes, and frees itself when the task ends.
    const QCoro::Task<> watcher = detail::watchDetached(std::move(task), std::move(what), std::nullopt);
}

// The same for a run a person started and can cancel through `cancel`: the quit cancels it and waits for it to
// end, and the session log names it as stopped by the quit.
template <class T>
void runDetached(QCoro::Task<T> task, std::string what, CancellationToken cancel)
{
    const QCoro::Task<> watcher = detail::watchDetached(std::move(task), std::move(what), std::move(cancel));
}

} // namespace ridgeloom
