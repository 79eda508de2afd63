#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>

#include "platform/CancellationToken.h"

namespace ridgeloom::test {

// A read that can be stopped: true when it ended as stopped, having answered nothing; false when it answered
// whole.
using StoppableRead = std::function<bool(const Stop&)>;

// Reads once with a stop that never stops, counting its checks, then once stopped at each check in turn: every one
// must end the read as stopped. Answers how many checks the whole read made.
inline int checksThatEachStop(const StoppableRead& read)
{
    const auto asked = std::make_shared<std::atomic<int>>(0);
    EXPECT_FALSE(read(Stop::atCheck(INT_MAX, asked))) << "stopped though never told to";
    const int checks = asked->load();
    for (int n = 1; n <= checks; ++n) EXPECT_TRUE(read(Stop::atCheck(n))) << "went on past its check " << n;
    return checks;
}

// True when `call` throws Stopped, false when it returns.
template <class Call>
bool throwsStopped(Call&& call)
{
    try {
        call();
    } catch (const Stopped&) {
        return true;
    }
    return false;
}

} // namespace ridgeloom::test
