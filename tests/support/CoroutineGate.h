#pragma once

#include <coroutine>
#include <utility>

namespace ridgeloom::test {

// What a coroutine waits for, opened by the test: the coroutine goes on only then.
class Gate {
public:
    // Awaited by the coroutine. Trivial, so that g++ 12 may copy it freely; it tells the gate who waits.
    struct Opening {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept { gate->waiting_ = waiting; }
        void await_resume() const noexcept {}
    };
    Opening opened() { return Opening{this}; }
    bool waited() const { return bool(waiting_); }
    void open() { std::exchange(waiting_, {}).resume(); }

private:
    std::coroutine_handle<> waiting_;
};

} // namespace ridgeloom::test
