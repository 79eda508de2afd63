// The first launch on a store of 10,000 one-hour rides (the store benchmarks' file, about 1.8 GB) whose one-time
// blob compression has not run on this machine yet, against a launch where it already has. Each launch is a fresh
// process (this program started again with the case's name) with a home of its own: it opens the store as the
// application does, shows the main window offscreen and ends when the window has loaded its list and, on the
// first launch, the compression run has marked itself done. Peak memory is the process's own; the event-loop
// block is the longest gap between two turns of the loop from the showing of the window to the end.
// Goal: at most 50 MB above the migrated launch and no block over 50 ms; bar: 200 MB and 100 ms.
// That store's blobs are all compressed already, so its run only has to find that out. A note adds a launch on a
// store of 500 one-hour rides whose routes are all still plain (a copy per launch), where every ride is converted.
// A launch also checks the store's own tables (SQLite's quick check, the blob tables left out) on a worker thread,
// so it adds no event-loop block: its wall time on the same store is timed apart. Goal: 50 ms; bar: 100 ms.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "BenchSupport.h"
#include "EventLoopPulse.h"
#include "TenThousandRides.h"
#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/RideCompressionMigration.h"
#include "ui/main/MacMainView.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;
using numbers::formatFixed;

namespace {

using Clock = std::chrono::steady_clock;

// In the fresh process: argv is self --launch <pending|migrated> <store> <home>. Prints the seconds from the
// showing of the window to the end and the longest block in milliseconds, one per line.
int runLaunch(int argc, char** argv)
{
    const bool migrated = std::string(argv[2]) == "migrated";
    const QString home = QString::fromLocal8Bit(argv[4]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : {"data", "config", "cache"})
        qputenv((std::string("XDG_") + QString::fromLatin1(name).toUpper().toStdString() + "_HOME").c_str(),
                QDir(home).filePath(QString::fromLatin1(name)).toLocal8Bit());
    QDir(home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(QDir(home).filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QDir(home).filePath(QStringLiteral("runtime")).toLocal8Bit());
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();

    UserDefaults& defaults = UserDefaults::shared();
    const QString doneKey = QString::fromLatin1(rideCompressionMigrationDoneKey);
    if (migrated) defaults.setBool(doneKey, true);
    bool done = migrated;
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) {
        if (key == doneKey && defaults.boolValue(doneKey)) done = true;
    });

    RidgeloomMacApp ridgeloom(makeContainer(argv[3], PersistentLogger::shared()));
    MainWindowModel& model = static_cast<MacMainView*>(ridgeloom.mainWindow())->model();
    bench::Pulse pulse;
    const auto t0 = Clock::now();
    pulse.start();
    ridgeloom.showMainWindow();
    while (!done || !model.hasLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double blockMs = pulse.stopMs();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%s\n%s\n", formatFixed(seconds, 6).c_str(), formatFixed(blockMs, 3).c_str());
    PersistentLogger::shared().waitUntilIdle();
    return 0;
}

// A store of 500 one-hour rides whose routes are plain JSON, as written before blobs were compressed; built once.
constexpr int plainRideCount = 500;
std::string plainStorePath()
{
    const std::string path = (QDir::currentPath() + QStringLiteral("/bench-data/store-plain-500.sqlite")).toStdString();
    if (QFileInfo::exists(QString::fromStdString(path))) return path;
    auto container = data::ModelContainer::make(bench::tenThousandRides::schema(), data::ModelConfiguration::onDisk(path));
    data::ModelContext& ctx = container.value()->mainContext();
    std::mt19937_64 rng(11);
    std::vector<data::Blob> routes;
    for (int i = 0; i < 8; ++i) {
        const std::string json = blobJSON(bench::tenThousandRides::routeBlob(rng).view()).value();
        routes.emplace_back(json);
    }
    for (int i = 0; i < plainRideCount; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(7e8 + i * 86400.0));
        ride->setDuration(3600);
        ride->setActivityType("cycling");
        ride->setRouteData(routes[static_cast<size_t>(i) % routes.size()]);
        if (!ctx.insert(ride)) std::abort();
    }
    if (!ctx.save()) std::abort();
    return path;
}

struct Launch {
    double seconds = 0, blockMs = 0, peakMB = 0;
    bool ok = false;
};

Launch launchInChild(const char* kind, const std::string& store)
{
    QTemporaryDir home;
    const bench::ChildRun run = bench::runSelf("bench_first_launch", {"--launch", kind, store, home.path().toLocal8Bit().toStdString()});
    const std::string& text = run.output;
    Launch r;
    const size_t newline = text.find('\n');
    if (newline == std::string::npos || !run.succeeded) return r;
    r.seconds = numbers::parseFiniteDouble(text.substr(0, newline)).value_or(0.0);
    r.blockMs = numbers::parseFiniteDouble(text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1)).value_or(0.0);
    r.peakMB = run.peakMB;
    r.ok = true;
    return r;
}

// Launches as `kind` on the store `prepare` gives, called with a scratch folder of the launch's own.
void measure(benchmark::State& state, const char* kind, const std::function<std::string(const QTemporaryDir&)>& prepare)
{
    for (auto _ : state) {
        QTemporaryDir scratch;
        const Launch r = launchInChild(kind, prepare(scratch));
        if (!r.ok) {
            state.SkipWithError("the launch did not finish");
            return;
        }
        state.SetIterationTime(r.seconds);
        state.counters["peak_MB"] = r.peakMB;
        state.counters["block_ms"] = r.blockMs;
    }
}

std::string tenThousandRides(const QTemporaryDir&) { return bench::tenThousandRides::storePath(); }

void BM_FirstLaunchMigrationPending(benchmark::State& state) { measure(state, "pending", tenThousandRides); }
void BM_LaunchAlreadyMigrated(benchmark::State& state) { measure(state, "migrated", tenThousandRides); }

// A copy per launch: the launch converts it.
void BM_FirstLaunchConvertingPlainRides(benchmark::State& state)
{
    const std::string plain = plainStorePath();
    measure(state, "pending", [&](const QTemporaryDir& scratch) {
        const QString store = scratch.filePath(QStringLiteral("plain.sqlite"));
        if (!QFile::copy(QString::fromStdString(plain), store)) std::abort();
        return store.toStdString();
    });
}

} // namespace

// The check of the tables each launch starts, on the store of 10,000 rides.
void BM_QuickCheckOfTheTables(benchmark::State& state)
{
    const std::string path = bench::tenThousandRides::storePath();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto checked = data::ModelContainer::quickCheckTables(path, bench::tenThousandRides::schema());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!checked) {
            state.SkipWithError(checked.error().message.c_str());
            return;
        }
    }
}

BENCHMARK(BM_QuickCheckOfTheTables)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchAlreadyMigrated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLaunchMigrationPending)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLaunchConvertingPlainRides)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--launch") return runLaunch(argc, argv);
    QCoreApplication app(argc, argv);
    bench::initialize(&argc, argv);
    bench::tenThousandRides::storePath(); // built before any launch is timed
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string pending = "BM_FirstLaunchMigrationPending", migrated = "BM_LaunchAlreadyMigrated";
    const int repetitions = reporter.repetitions(pending);
    std::printf("\n");
    if (repetitions > 0 && reporter.repetitions(migrated) > 0) {
        const double pendingPeak = reporter.counter(pending, "peak_MB"), migratedPeak = reporter.counter(migrated, "peak_MB");
        const double above = pendingPeak - migratedPeak;
        const std::string basis = "median of " + std::to_string(repetitions) + ", fresh processes; peaks " +
                                  formatFixed(pendingPeak, 1) + " MB and " + formatFixed(migratedPeak, 1) + " MB";
        bench::printVerdicts("first launch with the compression run pending, peak memory above a migrated launch",
                             formatFixed(above, 1) + " MB", basis, bench::verdictOf(bench::Better::lower, above, 50, " MB", 0),
                             bench::verdictOf(bench::Better::lower, above, 200, " MB", 0));
    }
    bench::printFigure("first launch with the compression run pending, longest event-loop block",
                       reporter.counter(pending, "block_ms"), " ms", {bench::Better::lower, 50, 100}, 1, repetitions,
                       "migrated launch: " + formatFixed(reporter.counter(migrated, "block_ms"), 1) + " ms");
    if (repetitions > 0)
        std::printf("until the window has loaded and the run is done: %s s (migrated launch: %s s)\n",
                    formatFixed(reporter.seconds(pending), 2).c_str(), formatFixed(reporter.seconds(migrated), 2).c_str());
    const std::string converting = "BM_FirstLaunchConvertingPlainRides";
    if (reporter.repetitions(converting) > 0)
        std::printf("note: first launch converting %d plain one-hour routes: %s s, longest event-loop block %s ms, peak %s MB "
                    "(median of %d)\n",
                    plainRideCount, formatFixed(reporter.seconds(converting), 2).c_str(),
                    formatFixed(reporter.counter(converting, "block_ms"), 1).c_str(),
                    formatFixed(reporter.counter(converting, "peak_MB"), 1).c_str(), reporter.repetitions(converting));
    const std::string check = "BM_QuickCheckOfTheTables";
    bench::printFigure("check of the store's tables at start, 10,000 rides (on a worker thread)",
                       reporter.seconds(check) * 1000.0, " ms", {bench::Better::lower, 50, 100}, 1,
                       reporter.repetitions(check));
    benchmark::Shutdown();
    return 0;
}
