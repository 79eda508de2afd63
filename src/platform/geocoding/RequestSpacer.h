#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>

#include "platform/diagnostics/RunsInProgress.h"

namespace ridgeloom::geocoding {

// Keeps requests to one host at least a minimum interval apart (the public map services allow one
// request per second). Callers on the main thread reserve their slot in call order; each waits for its
// own slot only.
class RequestSpacer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // The real clock and `runs.sleep` unless given others (tests pass a fake clock and sleeper).
    explicit RequestSpacer(std::chrono::milliseconds interval = std::chrono::milliseconds(1000), Clock clock = {},
                           Sleeper sleeper = {}, RunsInProgress& runs = RunsInProgress::shared());

    // Returns when a request to `host` may be sent, and counts it as sent then; or at once when the quit stops the
    // runs (`runs.stopAll`), after which `quitting` says that no request is to go out.
    [[nodiscard]] QCoro::Task<void> waitForTurn(QString host);
    // True once the quit stops the runs: a wait for a turn ends then, and its request is not sent.
    bool quitting() const { return runs_.isStopping(); }

    // The server asked for a pause (Retry-After): no request to `host` goes out before `pause` has passed.
    void holdOff(const QString& host, std::chrono::milliseconds pause);
    // How long a request to `host` would wait for its turn now.
    std::chrono::milliseconds waitBeforeTurn(const QString& host) const;

    // The spacer every geocoding request of the process goes through.
    static RequestSpacer& shared();

private:
    std::chrono::milliseconds interval_;
    Clock clock_;
    Sleeper sleeper_;
    RunsInProgress& runs_;
    std::map<QString, std::chrono::steady_clock::time_point> nextSlot_;
};

} // namespace ridgeloom::geocoding
