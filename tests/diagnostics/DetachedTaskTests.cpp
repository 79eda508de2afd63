/*
 * Checks that a coroutine run with runDetached that ends in an exception is reported once through
 * the hook set by setDetachedFailureLog. The report gives the task's name and the error's text, or
 * a fixed text when there is none. A Gate holds a coroutine suspended until the test opens it, so
 * the log can be checked mid-run. CapturedFailures swaps the hook in for its lifetime. guardRun
 * sends a failure to its owner's handler while the owner lives and to the detached log after. The
 * last test routes the hook into PersistentLogger's session file.
 */
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/RunBoundary.h"
#include "platform/diagnostics/DetachedTask.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/CoroutineGate.h"

namespace ridgeloom {
namespace {

using test::Gate;

enum class Ending { answers, throwsError, throwsErrorWithoutText, throwsOther };

// Waits for the gate when there is one, then ends as told.
[[nodiscard]] QCoro::Task<int> work(Gate* gate, Ending ending)
{
    // With no gate nothing suspends, so the task ends inside runDetached and its failure is logged
    // before runDetached returns.
    if (gate) co_await gate->opened();
    switch (ending) {
    case Ending::answers: break;
    case Ending::throwsError: throw std::runtime_error("the archive could not be read");
    case Ending::throwsErrorWithoutText: throw std::runtime_error("");
    // An int, not an exception class, so the log falls back to its fixed text.
    case Ending::throwsOther: throw 42;
    }
    co_return 7;
}

// A run as guardRun takes one: it waits for the gate, then throws.
[[nodiscard]] QCoro::Task<> failingRun(Gate* gate)
{
    co_await gate->opened();
    throw std::runtime_error("the archive could not be read");
}

// Catches what detached tasks tell while it lives.
class CapturedFailures {
public:
    CapturedFailures()
        : before_(setDetachedFailureLog([this](std::string_view what, std::string_view reason) {
              lines.push_back(std::string(what) + ": " + std::string(reason));
          }))
    {
    }
    ~CapturedFailures() { setDetachedFailureLog(std::move(before_)); }
    std::vector<std::string> lines;

private:
    DetachedFailureLog before_;
};

TEST(DetachedTask, AnExceptionThatEscapesIsLoggedOnceWithWhatTheTaskDid)
{
    struct Case {
        const char* name;
        bool waits;
        Ending ending;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {"throws at once", false, Ending::throwsError, {"Photo import: the archive could not be read"}},
        {"throws once resumed", true, Ending::throwsError, {"Photo import: the archive could not be read"}},
        {"a text-less error", true, Ending::throwsErrorWithoutText, {"Photo import: An unexpected error stopped it."}},
        {"not an exception class", true, Ending::throwsOther, {"Photo import: An unexpected error stopped it."}},
        {"answers", true, Ending::answers, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedFailures failures;
        Gate gate;
        runDetached(work(c.waits ? &gate : nullptr, c.ending), "Photo import");
        if (c.waits) {
            // Confirms the task is suspended at the gate, so the empty log checked next really is
            // mid-run.
            ASSERT_TRUE(gate.waited());
            EXPECT_TRUE(failures.lines.empty()); // still running: nothing has escaped yet
            gate.open();
        }
        EXPECT_EQ(failures.lines, c.logged);
    }
}

// A guarded run that throws ends through its owner's handler; once its owner has gone, the detached task that
// awaits it logs the failure instead of dropping it.
TEST(DetachedTask, AGuardedRunThatThrowsAfterItsOwnerWentIsLogged)
{
    for (const bool ownerGone : {false, true}) {
        SCOPED_TRACE(ownerGone ? "owner gone" : "owner there");
        CapturedFailures failures;
        Gate gate;
        auto owner = std::make_unique<QObject>();
        std::vector<std::string> ended;
        const std::function<void(const QString&)> end = [&](const QString& reason) { ended.push_back(reason.toStdString()); };
        runDetached(guardRun(owner.get(), failingRun(&gate), end), "Batch detection");
        // The owner goes while the run is suspended; opening the gate then resumes it, and it
        // throws with no owner left.
        if (ownerGone) owner.reset();
        gate.open();
        if (ownerGone) {
            EXPECT_TRUE(ended.empty());
            EXPECT_EQ(failures.lines, std::vector<std::string>{"Batch detection: the archive could not be read"});
        } else {
            // With the owner there, guardRun hands the error's text to the handler and nothing
            // reaches the detached log.
            EXPECT_EQ(ended, std::vector<std::string>{"the archive could not be read"});
            EXPECT_TRUE(failures.lines.empty());
        }
    }
}

TEST(DetachedTask, TheFailureReachesThePersistentLoggersSessionFile)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.conf")));
    PersistentLogger::Environment environment;
    environment.logsRoot = dir.filePath(QStringLiteral("Logs"));
    environment.defaults = &defaults;
    PersistentLogger logger(std::move(environment));
    DetachedFailureLog before = setDetachedFailureLog(logger.detachedFailureLog());

    Gate gate;
    runDetached(work(&gate, Ending::throwsError), "Tile load");
    gate.open();
    // The failure was handed to the logger's hook as the gate opened, so restoring here loses
    // nothing; waitUntilIdle then lets the queued line reach the file.
    setDetachedFailureLog(std::move(before));
    logger.waitUntilIdle();

    const QStringList files = logger.logFiles(PersistentLogger::Platform::macOS);
    ASSERT_EQ(files.size(), 1);
    QFile session(files.front());
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    // Written at error level under the Task category, as the task's name, "stopped:" and the error
    // text.
    EXPECT_NE(session.readAll().toStdString().find("[ERROR] [Task] Tile load stopped: the archive could not be read\n"),
              std::string::npos);
}

} // namespace
} // namespace ridgeloom
