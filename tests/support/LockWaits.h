#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "support/VfsLayer.h"

namespace ridgeloom::test {

// Tells when a thread waits for another connection's lock. SQLite waits for a lock by sleeping through the file
// layer between its tries, so a layer over the system's own that counts each thread's sleeps sees the wait begin.
// `install` makes that layer the default; call it before the first connection of the program opens, since the
// store's own layer wraps whatever is the default then (a namespace-scope constant of the test file does).
class LockWaits {
public:
    static bool install()
    {
        // Every other call goes to the system's layer as it stands: only the name and the sleep differ.
        static sqlite3_vfs watching;
        static const bool installed = registerOverSystemVfs(watching, systemVfs(), "ridgeloom-test-lock-waits",
                                                            [](sqlite3_vfs& layer) { layer.xSleep = sleep; });
        return installed;
    }

    // How often `thread` has slept waiting for a lock so far.
    static int sleepsOn(std::thread::id thread)
    {
        const std::lock_guard lock(state().mutex);
        return state().sleeps[thread];
    }

    // Blocks until `thread` sleeps waiting for a lock after its `seen`th time. False when it has not within
    // `atMost`, which only ends a test whose thread never waits.
    static bool waitForSleepAfter(std::thread::id thread, int seen, std::chrono::seconds atMost = std::chrono::seconds(60))
    {
        std::unique_lock lock(state().mutex);
        return state().slept.wait_for(lock, atMost, [&] { return state().sleeps[thread] > seen; });
    }

    // Runs `action` once, on the next thread other than the caller that waits for a lock, before that thread
    // sleeps for the first time: a lock let go there is free at its next try, however long the thread's wait
    // may be and however busy the machine.
    static void atNextSleepElsewhere(std::function<void()> action)
    {
        const std::lock_guard lock(state().mutex);
        state().setter = std::this_thread::get_id();
        state().atNextSleep = std::move(action);
    }
    // Whether that action has run.
    static bool actionRan()
    {
        const std::lock_guard lock(state().mutex);
        return !state().atNextSleep;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable slept;
        std::map<std::thread::id, int> sleeps;
        std::thread::id setter;
        std::function<void()> atNextSleep;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static sqlite3_vfs*& systemVfs()
    {
        static sqlite3_vfs* system = nullptr;
        return system;
    }
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        std::function<void()> action;
        {
            const std::lock_guard lock(state().mutex);
            ++state().sleeps[std::this_thread::get_id()];
            if (state().atNextSleep && std::this_thread::get_id() != state().setter)
                action = std::exchange(state().atNextSleep, nullptr);
        }
        if (action) action();
        state().slept.notify_all();
        return systemVfs()->xSleep(systemVfs(), microseconds);
    }
};

} // namespace ridgeloom::test
