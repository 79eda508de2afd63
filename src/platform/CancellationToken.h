#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace ridgeloom {

// A flag shared between whoever starts a long action and the action itself. Copies share one flag;
// cancelling is final. Safe to use from any thread.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// What a read or an encoding on a worker asks between its pieces (bytes, elements, records, rides): true ends
// it, and it keeps nothing it had not finished. Made from a run's token, from a question of the caller's own,
// or, for tests, to stop at its n-th check. A default one never stops. Copies share what they ask; asking is
// safe from any thread when what it asks is.
class Stop {
public:
    Stop() = default;
    Stop(CancellationToken token) : ask_([token = std::move(token)] { return token.isCancelled(); }) {}
    explicit Stop(std::function<bool()> ask) : ask_(std::move(ask)) {}

    // Stops at its `n`-th check and at every one after; `asked` (when given) counts the checks.
    static Stop atCheck(int n, std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0))
    {
        return Stop([n, asked = std::move(asked)] { return asked->fetch_add(1, std::memory_order_relaxed) + 1 >= n; });
    }

    bool operator()() const { return ask_ && ask_(); }

private:
    std::function<bool()> ask_;
};

// Thrown by a reader whose Stop said stop: it answers nothing of what it had read.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// A Stop asked once every `interval` steps of a long loop (elements, records, activities), so that asking costs
// nothing next to the work: `check` asks at once, `step` at every `interval`-th call. Throws Stopped when the
// stop says stop. The Stop it is made from must outlive it.
class PeriodicStop {
public:
    static constexpr unsigned interval = 4096;

    explicit PeriodicStop(const Stop& stop) : stop_(&stop) {}

    void step()
    {
        if (++steps_ < interval) return;
        steps_ = 0;
        check();
    }
    void check() const
    {
        if ((*stop_)()) throw Stopped();
    }

private:
    const Stop* stop_;
    unsigned steps_ = 0;
};

} // namespace ridgeloom
