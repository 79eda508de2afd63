#include "platform/geocoding/RequestSpacer.h"

namespace ridgeloom::geocoding {

RequestSpacer::RequestSpacer(std::chrono::milliseconds interval, Clock clock, Sleeper sleeper, RunsInProgress& runs)
    : interval_(interval), clock_(std::move(clock)), sleeper_(std::move(sleeper)), runs_(runs)
{
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    // Ends at once when the quit stops the runs.
    if (!sleeper_) sleeper_ = [&runs](std::chrono::milliseconds wait) { return runs.sleep(wait); };
}

QCoro::Task<void> RequestSpacer::waitForTurn(QString host)
{
    const auto now = clock_();
    auto slot = now;
    if (const auto it = nextSlot_.find(host); it != nextSlot_.end() && it->second > now) slot = it->second;
    // Reserve the slot before suspending, so a caller that comes in meanwhile queues behind this one.
    nextSlot_[host] = slot + interval_;
    // Timers may fire a little early: wait again until the clock has really reached the slot, unless the quit
    // ended the wait.
    for (auto current = now; current < slot && !quitting(); current = clock_())
        co_await sleeper_(std::chrono::ceil<std::chrono::milliseconds>(slot - current));
}

void RequestSpacer::holdOff(const QString& host, std::chrono::milliseconds pause)
{
    const auto until = clock_() + pause;
    auto& slot = nextSlot_[host];
    if (slot < until) slot = until;
}

std::chrono::milliseconds RequestSpacer::waitBeforeTurn(const QString& host) const
{
    const auto now = clock_();
    const auto it = nextSlot_.find(host);
    if (it == nextSlot_.end() || it->second <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(it->second - now);
}

RequestSpacer& RequestSpacer::shared()
{
    static RequestSpacer spacer;
    return spacer;
}

} // namespace ridgeloom::geocoding
