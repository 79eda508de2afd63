#pragma once

#include <QFuture>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace ridgeloom {

// Waits for a worker's result without holding this thread, then moves it out of the future.
//
// Awaiting a QFuture directly copies its result on the awaiting thread, and the worker's own copy is freed there
// too when the future goes: for a large result (the ways of a big map answer, a parsed activity) that is a deep
// copy and as many frees on the GUI thread. Here the result changes hands once, by move.
template <class T>
[[nodiscard]] QCoro::Task<T> takeWhenDone(QFuture<T> future)
{
    QFuture<void> finished(future);
    co_await finished;
    co_return future.takeResult();
}

} // namespace ridgeloom
