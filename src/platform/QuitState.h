#pragma once

#include <atomic>

namespace ridgeloom {

// Where the application's quit stands, in one place for every part that must know: the question gate (nothing new
// is asked once the quit is decided), the list of runs in progress (cancelled and waited for once the event loop has
// ended), SQLite's waits for another program's lock (ended by a second signal), the signal handler's count and the
// store's refusal to save (a quit without the changes). The application's quit moves the step, through the
// transitions below and only them; the others read it. Each other field has its one writer, named at its function.
// Every field is a lock-free atomic, so that a signal handler may count and end the waits, and a thread waiting for
// a lock may read them.
class QuitState {
public:
    enum class Step : int {
        none,               // no quit in progress
        askingAboutExport,  // an export writes: "Don't Quit" or "Stop Export and Quit"
        waitingForLock,     // the save met another program's lock; the store tries again from the event loop
        askingAboutChanges, // the save failed: "Don't Quit" or "Quit Without Saving"
        ending,             // decided: the windows close and the event loop ends
    };

    // The application's state.
    static QuitState& shared()
    {
        static QuitState state;
        return state;
    }
    QuitState() = default;
    QuitState(const QuitState&) = delete;
    QuitState& operator=(const QuitState&) = delete;

    Step step() const { return step_.load(); }

    // The step's transitions, made by the application's quit:
    // none → askingAboutExport: Quit while an export writes its files.
    void askAboutExport() { setStep(Step::askingAboutExport); }
    // none or askingAboutExport → waitingForLock: the save before quitting met another program's lock.
    void waitForLock() { setStep(Step::waitingForLock); }
    // none, askingAboutExport or waitingForLock → askingAboutChanges: that save failed, or its wait ended.
    void askAboutChanges() { setStep(Step::askingAboutChanges); }
    // askingAboutExport or askingAboutChanges → none: "Don't Quit".
    void giveUp() { setStep(Step::none); }
    // any step → ending: the quit is decided; only `reset` moves it on.
    void decide() { setStep(Step::ending); }

    // A quit has begun and not been given up: it may still ask, wait, or be given up.
    bool begun() const { return step() != Step::none; }
    // The quit is decided: from now on the application ends, and nothing may ask anything.
    bool decided() const { return step() == Step::ending; }

    // A quit signal arrived (SIGTERM, SIGINT, SIGHUP); answers how many have. A second one ends every wait at once.
    // Safe in a signal handler. Written by the application's signal handler.
    int signalReceived()
    {
        const int count = signals_.fetch_add(1) + 1;
        if (count > 1) endWaits();
        return count;
    }
    int signalsReceived() const { return signals_.load(); }

    // The quit waits no longer: for the runs still going, nor for another program's lock (the last save's included).
    // Safe in a signal handler. Written by `RunsInProgress::stopWaiting` and by a second signal.
    void endWaits() { waitsEnded_.store(true); }
    bool waitsEnded() const { return waitsEnded_.load(); }

    // The runs still going are cancelled and waited for: the event loop has ended. Final. Written by
    // `RunsInProgress::stopAll`.
    void stopRuns() { runsStopping_.store(true); }
    bool runsStopping() const { return runsStopping_.load(); }

    // The person chose to quit without the changes not saved yet: from now on no save writes anything. Final.
    // Written by `ModelContext::refuseSaves`.
    void refuseSaves() { savesRefused_.store(true); }
    bool savesRefused() const { return savesRefused_.load(); }

    // No quit, no signal: an application starts (or a test's ends).
    void reset()
    {
        step_.store(Step::none);
        signals_.store(0);
        waitsEnded_.store(false);
        runsStopping_.store(false);
        savesRefused_.store(false);
    }

private:
    void setStep(Step step) { step_.store(step); }

    std::atomic<Step> step_{Step::none};
    std::atomic<int> signals_{0};
    std::atomic<bool> waitsEnded_{false};
    std::atomic<bool> runsStopping_{false};
    std::atomic<bool> savesRefused_{false};
    static_assert(std::atomic<Step>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free);
};

} // namespace ridgeloom
