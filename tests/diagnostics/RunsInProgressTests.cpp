#include "platform/diagnostics/RunsInProgress.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CoroutineGate.h"

namespace ridgeloom {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using Names = std::vector<std::string>;

using test::Gate;

// A run between two of its steps: it pauses, and stops at its next check once cancelled.
[[nodiscard]] QCoro::Task<> pausingRun(RunsInProgress& list, std::string what, CancellationToken cancel)
{
    const RunsInProgress::Entry entry(list, what, cancel);
    while (!cancel.isCancelled()) co_await list.sleep(hours(1));
}

// A task with nothing to cancel that waits once for a long while (a message cleared later).
[[nodiscard]] QCoro::Task<> longWait(RunsInProgress& list, std::string what)
{
    const RunsInProgress::Entry entry(list, what, std::nullopt);
    co_await list.sleep(hours(1));
}

// A task that waits for what the quit cannot hurry (a server's answer).
[[nodiscard]] QCoro::Task<> waitsAtGate(RunsInProgress& list, std::string what, Gate* gate)
{
    const RunsInProgress::Entry entry(list, what, std::nullopt);
    co_await gate->opened();
}

TEST(RunsInProgress, TheStopCancelsEveryRunAndLetsEveryTaskEnd)
{
    QuitState quit;
    RunsInProgress list(quit);
    const CancellationToken geocoding, detection;
    const QCoro::Task<> a = pausingRun(list, "Batch geocoding", geocoding);
    const QCoro::Task<> b = longWait(list, "Geocoding message clearing");
    const QCoro::Task<> c = pausingRun(list, "Batch detection", detection);
    EXPECT_EQ(list.running(), (Names{"Batch geocoding", "Geocoding message clearing", "Batch detection"}));
    EXPECT_FALSE(list.isStopping());

    // The bound only catches a hang: every task here ends as soon as its pause wakes.
    const RunsInProgress::Ending ending = list.stopAll(milliseconds(120000));
    EXPECT_TRUE(geocoding.isCancelled());
    EXPECT_TRUE(detection.isCancelled());
    EXPECT_EQ(ending.stopped, (Names{"Batch geocoding", "Batch detection"}));
    EXPECT_TRUE(ending.left.empty());
    EXPECT_TRUE(list.running().empty());
    EXPECT_TRUE(a.isReady() && b.isReady() && c.isReady());

    // Once stopping, a run that starts is cancelled as it starts and a pause does not wait.
    EXPECT_TRUE(list.isStopping());
    const CancellationToken late;
    const QCoro::Task<> d = pausingRun(list, "Import", late);
    EXPECT_TRUE(late.isCancelled());
    EXPECT_TRUE(d.isReady());
    const QCoro::Task<> e = longWait(list, "Photo tile");
    EXPECT_TRUE(e.isReady());
}

TEST(RunsInProgress, ATaskStillGoingWhenTheBoundPassesIsNamedAndLeft)
{
    QuitState quit;
    RunsInProgress list(quit);
    Gate gate;
    const CancellationToken import;
    const QCoro::Task<> a = waitsAtGate(list, "Tile load", &gate);
    const QCoro::Task<> b = pausingRun(list, "Import", import);

    const RunsInProgress::Ending ending = list.stopAll(milliseconds(50));
    EXPECT_EQ(ending.stopped, (Names{"Import"}));
    EXPECT_EQ(ending.left, (Names{"Tile load"}));
    EXPECT_FALSE(a.isReady());
    EXPECT_TRUE(b.isReady());

    gate.open(); // it ends after all, and leaves the list
    EXPECT_TRUE(a.isReady());
    EXPECT_TRUE(list.running().empty());
}

// The application told to end again while the stop waits (a second signal): the wait ends there, before any
// bound, and the task still going is named and left.
TEST(RunsInProgress, StopWaitingEndsTheWaitAtOnce)
{
    QuitState quit;
    RunsInProgress list(quit);
    Gate gate;
    const QCoro::Task<> a = waitsAtGate(list, "Tile load", &gate);
    // Told from the loop the stop turns, as a signal comes; the gate would open on a later turn.
    QObject::connect(&list, &RunsInProgress::stopRequested, &list, [&list, &gate] {
        QTimer::singleShot(0, &list, [&list, &gate] {
            list.stopWaiting();
            QTimer::singleShot(0, &list, [&gate] { gate.open(); });
        });
    });
    const RunsInProgress::Ending ending = list.stopAll(hours(1));
    EXPECT_EQ(ending.left, (Names{"Tile load"}));
    EXPECT_FALSE(a.isReady());

    // A later stop waits no more either.
    EXPECT_EQ(list.stopAll(hours(1)).left, (Names{"Tile load"}));
    if (!a.isReady()) gate.open();
    EXPECT_TRUE(a.isReady());
}

} // namespace
} // namespace ridgeloom
