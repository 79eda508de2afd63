// Leaving the application: the wall time from SIGTERM (what the session sends at log-out; the same path as
// Quit) until the process is gone, the window state written on the way out. Each repetition starts the real
// binary offscreen with a fresh home of its own and waits until its start-up work has run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "BenchSupport.h"

namespace {

// Returns true once any .log file under the fresh home's data folder contains the line the
// application writes when its crash-reporting service has started. That line is taken as the end
// of start-up.
bool started(const QString& home)
{
    const QDir logs(home + QStringLiteral("/data/Ridgeloom/Logs/Linux"));
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("CrashReportingService started")) return true;
    }
    return false;
}

void BM_ExitAfterSigterm(benchmark::State& state)
{
    for (auto _ : state) {
        // A new temporary home for each repetition, so no window state or store from an earlier
        // run changes how long leaving takes.
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("runtime"));
        // Owner-only read, write and execute, the mode the XDG base-directory rules require of a
        // runtime folder.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : {"data", "config", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(name).toUpper()), home.filePath(QString::fromLatin1(name)));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        QProcess app;
        app.setProcessEnvironment(env);
        // The child's output is forwarded to this process's own output rather than captured.
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.start(QStringLiteral(RIDGELOOM_BINARY), {});
        // The poll waits up to 120 s. If start-up never logs its line, the run is skipped with an
        // error and the child is killed and reaped.
        QElapsedTimer waiting;
        waiting.start();
        while (!started(home.path()) && waiting.elapsed() < 120'000) QThread::msleep(20); // paces the poll
        if (!started(home.path())) {
            state.SkipWithError("the application never finished starting");
            app.kill();
            app.waitForFinished();
            return;
        }
        // Timing starts just before SIGTERM and ends when the process is gone. SetIterationTime
        // reports this span as the iteration's time, so start-up is excluded.
        QElapsedTimer leaving;
        leaving.start();
        app.terminate();
        const bool ended = app.waitForFinished(60'000);
        state.SetIterationTime(double(leaving.nsecsElapsed()) / 1e9);
        // A timeout after 60 s or a non-zero exit status fails the run, even though its time was
        // already recorded. The child is killed so it cannot outlive the benchmark.
        if (!ended || app.exitCode() != 0) {
            state.SkipWithError("the application did not end cleanly after SIGTERM");
            app.kill();
            app.waitForFinished();
            return;
        }
    }
}
// One iteration per repetition, because each iteration launches and ends a whole process. main
// asks initialize for five repetitions, so the figure is a median of five.
BENCHMARK(BM_ExitAfterSigterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ridgeloom::bench::initialize(&argc, argv, 5);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter's seconds are turned into milliseconds and judged against a goal of 500 ms and
    // a bar of 1000 ms, printed with no decimals. A benchmark that did not run gives 0, and then
    // nothing is printed.
    ridgeloom::bench::printFigure("exit after its windows are closed", reporter.seconds("BM_ExitAfterSigterm") * 1000,
                                  " ms", {ridgeloom::bench::Better::lower, 500, 1000}, 0,
                                  reporter.repetitions("BM_ExitAfterSigterm"));
    benchmark::Shutdown();
    return 0;
}
