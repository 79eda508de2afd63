#include "platform/diagnostics/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ridgeloom {
namespace {

TEST(SerialQueue, RunsTasksInOrderAndSyncWaitsForThem)
{
    SerialQueue queue;
    std::vector<int> seen; // touched only by queued tasks until sync returns
    for (int i = 0; i < 100; ++i) {
        queue.async([&seen, i] {
            if (i == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the rest must wait behind it
            seen.push_back(i);
        });
    }
    queue.sync();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);

    // sync from inside a task returns instead of waiting for itself.
    bool inner = false;
    queue.async([&] {
        queue.sync();
        inner = queue.isCurrent();
    });
    queue.sync();
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructorFinishesQueuedWork)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue;
        for (int i = 0; i < 50; ++i) {
            queue.async([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 50);
}

} // namespace
} // namespace ridgeloom
