#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/CancellationToken.h"
#include "platform/QuitState.h"

namespace ridgeloom {

// The tasks left to run by themselves (`runDetached`) that have not ended yet, each with what it does and, for a
// run a person started, the token that cancels it. Nobody awaits such a task, so nothing else would end it when
// the application quits: once the event loop has stopped, a task waiting for a timer or a worker would stay
// suspended for ever, its work half done and unsaid. At the quit, `stopAll` cancels the runs and lets every task
// reach its end, within a bound. Whether the runs are stopping and whether the quit still waits for them is the
// quit's own state (`QuitState`), which the list reads and moves on. Used on the GUI thread only.
class RunsInProgress : public QObject {
    Q_OBJECT
public:
    // The application's list, which `runDetached` fills, over the application's quit state.
    static RunsInProgress& shared();
    explicit RunsInProgress(QuitState& quit) : quit_(quit) {}

    // A task's place in `list` while it runs: made when the task starts, gone when it ends.
    class Entry {
    public:
        Entry(RunsInProgress& list, std::string what, std::optional<CancellationToken> cancel);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        RunsInProgress& list_;
        uint64_t id_;
    };

    // What `stopAll` did: the runs it cancelled that then ended, and the tasks still running when the bound
    // passed (by what they do, in the order they started).
    struct Ending {
        std::vector<std::string> stopped;
        std::vector<std::string> left;
    };

    // Cancels every run in the list and keeps the event loop turning (a loop of its own, so it also works once
    // the application's loop has ended) until every task has ended or `bound` has passed. Pauses waiting through
    // `sleep` wake at once. A run that starts meanwhile is cancelled as it starts. Never waits for a click: a
    // task that waits for one is left.
    Ending stopAll(std::chrono::milliseconds bound);
    // Ends the wait of a `stopAll` under way at once, and any later one waits no more: the tasks still going are
    // left (the application is told to end again).
    void stopWaiting();
    // True from the first `stopAll` on: the application is ending.
    bool isStopping() const { return quit_.runsStopping(); }
    // What the tasks running now do, in the order they started.
    std::vector<std::string> running() const;

    // Waits `duration`, or until `stopAll` is called, whichever comes first; at once when it already was.
    [[nodiscard]] QCoro::Task<> sleep(std::chrono::milliseconds duration);

signals:
    // `stopAll` has begun: pauses end.
    void stopRequested();
    // The last task in the list has ended.
    void emptied();
    // `stopWaiting` was called.
    void waitStopped();

private:
    struct Task {
        std::string what;
        std::optional<CancellationToken> cancel;
        bool cancelledByStop = false;
    };
    uint64_t add(std::string what, std::optional<CancellationToken> cancel);
    void remove(uint64_t id);

    QuitState& quit_;
    std::map<uint64_t, Task> tasks_;
    uint64_t nextId_ = 1;
    std::vector<std::string> stopped_;
};

} // namespace ridgeloom
