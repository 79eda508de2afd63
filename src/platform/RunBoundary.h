#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace ridgeloom {

// What an exception that left a run says: its own text, else a plain sentence.
inline QString runFailureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (const QString text = QString::fromUtf8(e.what()); !text.isEmpty()) return text;
    } catch (...) {
    }
    return QStringLiteral("An unexpected error stopped it.");
}

// The one rule at the boundary of every long run (an import, an export, a batch of detections or of place
// lookups, the compression migration). The run is awaited here, and an exception that leaves it (data the store
// could not read, memory that could not be had) ends the run through `ended`, with the exception's text, instead
// of staying unseen inside the run's coroutine, where the run would hang at its last progress. `ended` writes the
// log line, resets the run's state (its Cancel goes with it) and raises the run's alert. It is not called once
// `owner` has gone: then the exception goes on to the detached task the guarded run is handed to, which logs it.
[[nodiscard]] inline QCoro::Task<> guardRun(QObject* owner, QCoro::Task<> run,
                                            std::function<void(const QString& reason)> ended)
{
    const QPointer<QObject> alive(owner);
    std::exception_ptr error;
    try {
        co_await run;
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !(alive && ended)) std::rethrow_exception(error);
    if (error) ended(runFailureText(error));
}

} // namespace ridgeloom
