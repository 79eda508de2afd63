/*
 * Tracks detached tasks by id: an Entry adds its task when built and removes it when destroyed, so
 * the map holds just the live tasks. stopAll marks the quit state as stopping, cancels every run
 * with a token, wakes sleeps and turns a private event loop until the list empties, stopWaiting is
 * called or the bound passes. Runs it cancelled are named as they end and handed back with those
 * still left.
 */
#include "platform/diagnostics/RunsInProgress.h"

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace ridgeloom {

RunsInProgress& RunsInProgress::shared()
{
    static RunsInProgress list(QuitState::shared());
    return list;
}

RunsInProgress::Entry::Entry(RunsInProgress& list, std::string what, std::optional<CancellationToken> cancel)
    : list_(list), id_(list.add(std::move(what), std::move(cancel)))
{
}

RunsInProgress::Entry::~Entry() { list_.remove(id_); }

uint64_t RunsInProgress::add(std::string what, std::optional<CancellationToken> cancel)
{
    // Ids rise from 1, so the map's order is start order, which `running` relies on.
    const uint64_t id = nextId_++;
    Task& task = tasks_[id];
    task.what = std::move(what);
    task.cancel = std::move(cancel);
    // A run that starts while the application ends (one a finishing run hands on) ends with it.
    if (quit_.runsStopping() && task.cancel) {
        task.cancel->cancel();
        task.cancelledByStop = true;
    }
    return id;
}

void RunsInProgress::remove(uint64_t id)
{
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    // Only runs cancelled by a stop are recorded here; a task that ends on its own leaves no name.
    if (it->second.cancelledByStop) stopped_.push_back(std::move(it->second.what));
    tasks_.erase(it);
    if (tasks_.empty()) emit emptied();
}

std::vector<std::string> RunsInProgress::running() const
{
    std::vector<std::string> names;
    for (const auto& [id, task] : tasks_) names.push_back(task.what);
    return names;
}

RunsInProgress::Ending RunsInProgress::stopAll(std::chrono::milliseconds bound)
{
    quit_.stopRuns();
    // Cleared so that a second stopAll reports only the runs it cancelled itself.
    stopped_.clear();
    for (auto& [id, task] : tasks_) {
        if (!task.cancel) continue;
        task.cancel->cancel();
        task.cancelledByStop = true;
    }
    emit stopRequested();
    // No loop when nothing is left or when stopWaiting has already ended the waits.
    if (!tasks_.empty() && !quit_.waitsEnded()) {
        // The application's loop may have ended already: this one turns until the last task ends or time is up.
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &RunsInProgress::emptied, &loop, &QEventLoop::quit);
        connect(this, &RunsInProgress::waitStopped, &loop, &QEventLoop::quit);
        limit.start(bound);
        loop.exec();
    }
    Ending ending;
    ending.stopped = std::move(stopped_);
    // A moved-from vector holds an unspecified value; clearing makes it surely empty for the next
    // stop.
    stopped_.clear();
    ending.left = running();
    return ending;
}

void RunsInProgress::stopWaiting()
{
    quit_.endWaits();
    emit waitStopped();
}

QCoro::Task<> RunsInProgress::sleep(std::chrono::milliseconds duration)
{
    // After a stop has begun a sleep returns at once instead of arming a timer.
    if (quit_.runsStopping()) co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // `stopAll` ends the wait on the loop's next turn.
    connect(this, &RunsInProgress::stopRequested, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
}

} // namespace ridgeloom
