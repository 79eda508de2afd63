#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace ridgeloom {

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) run `quit` on the event loop, as the
// Quit command does but without asking anything, nor waiting for a click after: every window closes and keeps
// its state and the log is finished, instead of the process dying in the middle of a write. One instance per
// process. A second signal during the quit ends its waits at once: the wait for the runs (the event loop hears
// it) and any wait for another program's lock (the handler ends them, the last save's included).
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ridgeloom
