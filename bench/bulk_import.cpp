// The main window's ZIP import end to end: one ZIP of 2,000 generated one-hour activities (FIT and GPX, one
// point a second) imported through ImportActions into a store of 5,000 rides, with the current year's live
// list open, with 1, 2, 4 and 8 parse workers reading the entries straight from the archive. Figures (medians
// of the repetitions, wall time): activities per second from the pick to "Import Complete" for each worker
// count, the 8-worker rate against the one-worker rate of the same process, and the longest time the event
// loop was kept from running with 8 workers; then the time spent opening the archive, the live list's
// re-runs against the number of saves, and the peak memory.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QThread>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "../tests/interchange/FitEncoder.h"
#include "BenchSupport.h"
#include "HourOfGpx.h"
#include "EventLoopPulse.h"
#include "NoDialogs.h"
#include "platform/json/Numbers.h"
#include "platform/data/ModelContainer.h"
#include "platform/defaults/UserDefaults.h"
#include "diagnostics/PersistentLogger.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MainWindowModel.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;
using namespace ridgeloom::data;
using ridgeloom::testsupport::FitEncoder;
namespace fit = ridgeloom::testsupport::fit;
using Clock = std::chrono::steady_clock;

namespace {

// Rides already in the store when the import starts.
constexpr int storedRides = 5000;
constexpr int fileCount = 2000;
// Each generated activity lasts an hour at one point a second, so 3,600 points.
constexpr int seconds = 3600;

// Encodes one activity as a FIT file of 3,600 record messages one second apart, with position,
// altitude and heart rate; seed shifts the start latitude and the wiggle so files differ.
QByteArray fitFile(Date start, uint64_t seed)
{
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate});
    // Scales degrees so that 180 becomes 2^31, the unit the position fields take.
    const double toSemicircles = 2147483648.0 / 180.0;
    const auto t0 = uint32_t(start.timeIntervalSince1970() - 631065600.0);
    // seed % 100 moves the start up to 0.099 degrees north.
    double lat = 46.9 + double(seed % 100) * 1e-3, lon = 7.4;
    for (int i = 0; i < seconds; ++i) {
        // (i * 7 + seed) % 5 - 2 runs from -2 to 2, so latitude wanders by up to 0.00002 degrees a
        // second while longitude advances steadily.
        lat += 0.00001 * double((i * 7 + int(seed)) % 5 - 2);
        lon += 0.00004;
        // Altitude steps 30 each minute through seven levels, 540 to 720, before the +500 and ×5
        // applied to the field; heart rate rises by one every 30 s from 120 and wraps after 159.
        enc.data(0, {t0 + uint32_t(i), uint32_t(int32_t(lat * toSemicircles)), uint32_t(int32_t(lon * toSemicircles)),
                     uint64_t((540.0 + 30.0 * ((i / 60) % 7) + 500.0) * 5.0), 120u + uint64_t(i / 30) % 40});
    }
    return enc.file();
}

// The archive, made once for every run (not timed).
const QString& archive()
{
    // Both statics last for the process, so every benchmark run reuses the zip built by the first.
    static QTemporaryDir dir;
    static QString zip;
    if (!zip.isEmpty()) return zip;
    {
        const QString staging = dir.filePath("staging");
        QDir().mkpath(staging + "/activities");
        const Date first = bench::utcDay(2024, 6, 10);
        for (int i = 0; i < fileCount; ++i) {
            // Starts 5,400 s apart so the hour-long activities never overlap; the 2,000 of them
            // end 125 days after the first.
            const Date start = first + i * 5400.0;
            // Even indexes become FIT and odd ones GPX, so the archive holds 1,000 of each.
            const bool asFit = i % 2 == 0;
            QFile f(staging + "/activities/" + QString::number(i) + (asFit ? ".fit" : ".gpx"));
            if (!f.open(QIODevice::WriteOnly)) std::abort();
            f.write(asFit ? fitFile(start, uint64_t(i)) : bench::hourOfGpx(start, uint64_t(i)));
        }
        zip = dir.filePath("export.zip");
        QProcess zipper;
        zipper.setWorkingDirectory(staging);
        // Zips the staging folder's contents recursively; any failure aborts, since every run
        // depends on the archive.
        zipper.start("/usr/bin/zip", {"-q", "-r", zip, "."});
        if (!zipper.waitForFinished(-1) || zipper.exitCode() != 0) std::abort();
        // The loose files are removed once zipped; only the archive is read.
        QDir(staging).removeRecursively();
    }
    return zip;
}

void BM_BulkImportZip(benchmark::State& state)
{
    const int workers = int(state.range(0));
    const QString zip = archive();
    for (auto _ : state) {
        // Every run gets a fresh directory, store and model, so each worker count imports into the
        // same starting state.
        QTemporaryDir dir;

        // The store of 5,000 rides, one every six hours from 2021 into June 2024, so the open year holds old and new.
        auto container = std::move(ModelContainer::make({&PersistedRide::entity(), &RidePhoto::entity(),
                                                         &TileNameHistory::entity(), &OSMTileName::entity()},
                                                        ModelConfiguration::onDisk(dir.filePath("store.sqlite").toStdString()))
                                       .value());
        ModelContext& ctx = container->mainContext();
        std::vector<RoutePoint> route;
        // One 300-point route, encoded once and shared as the route blob of all 5,000 rides.
        for (int i = 0; i < 300; ++i) route.push_back({Uuid::random(), {46.9 + i * 1e-4, 7.4}, 540.0, Date(4.5e8 + i * 12)});
        const Blob routeBlob(*encodeSeriesBlob(route));
        for (int i = 0; i < storedRides; ++i) {
            auto ride = std::make_shared<PersistedRide>();
            // Six hours apart: 5,000 rides cover 30,000 hours, about 1,250 days.
            ride->setDate(bench::utcDay(2021, 1, 1) + i * 21600.0);
            ride->setDuration(3600);
            ride->setDistance(25000);
            ride->setRouteData(routeBlob);
            if (!ctx.insert(ride)) std::abort();
        }
        // One save for all inserts.
        if (!ctx.save()) std::abort();

        UserDefaults defaults(dir.filePath("settings.ini"));
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath("Logs")});
        MainWindowModel::Options o;
        o.defaults = &defaults;
        o.logger = &logger;
        o.calendar.timeZone = QTimeZone::utc();
        // The clock is fixed, so the live list's current year is the same whatever day the
        // benchmark runs.
        o.calendar.now = bench::utcDay(2024, 12, 20);
        MainWindowModel model(ctx, o);
        model.initialLoad();
        while (!model.hasLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        bench::NoDialogs dialogs;
        ImportActions::Options io;
        io.temporaryRoot = dir.filePath("tmp");
        io.parseWorkers = workers;
        QDir().mkpath(io.temporaryRoot);
        ImportActions actions(model, dialogs, io);

        int saves = 0, reruns = 0;
        bool running = true;
        // Adding the bool counts 1 while running and 0 afterwards, so saves and list re-runs after
        // the import finished are left out.
        QObject::connect(&ctx, &ModelContext::didSave, [&] { saves += running; });
        QObject::connect(&model, &MainWindowModel::yearListChanged, [&](qint64) { reruns += running; });
        // The archive opened and listed: its files are counted.
        std::optional<Clock::time_point> unpacked;
        QObject::connect(&model.importState(), &ImportState::changed, [&] {
            // Records the first state change that reports a nonzero total, the moment the archive
            // has been listed.
            if (!unpacked && model.importState().fields().importTotal > 0) unpacked = Clock::now();
        });

        bench::Pulse pulse;

        bool done = false;
        QObject::connect(&actions, &ImportActions::runFinished, [&] { done = true; });
        const auto t0 = Clock::now();
        pulse.start();
        actions.startBulkImport({zip}, "ZIP Import");
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        running = false;
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double longestMs = pulse.stopMs();
        // Manual time: the iteration is the import's wall time alone, without the store's setup.
        state.SetIterationTime(elapsed);
        // For example, 2,000 activities in 8 s give 250 activities/s.
        state.counters["activities/s"] = fileCount / elapsed;
        state.counters["block_ms"] = longestMs;
        // Zero when a total was never reported.
        state.counters["unpack_s"] = unpacked ? std::chrono::duration<double>(*unpacked - t0).count() : 0.0;
        state.counters["imported"] = model.importState().fields().importCount;
        state.counters["saves"] = saves;
        state.counters["list_reruns"] = reruns;
        // Waits for pending log writes before the iteration's logger and directory are destroyed.
        logger.waitUntilIdle();
    }
}

// The machine's load over the last minute, as the kernel counts it (the benchmark shares the machine).
std::string loadAverage()
{
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return "unknown";
    // The file's first field, the one-minute average; "unknown" when the file cannot be read.
    return f.readLine().split(' ').value(0).toStdString();
}

} // namespace

// The argument: parse workers.
BENCHMARK(BM_BulkImportZip)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Set before QApplication is created so the offscreen platform takes effect; no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    using bench::Better;
    const std::string one = "BM_BulkImportZip/1", all = "BM_BulkImportZip/8";
    const int cores = QThread::idealThreadCount();
    const int repetitions = reporter.repetitions(all);
    // A run's rate is its files over its wall time, so the median time gives the median rate.
    const auto rateOf = [&](const std::string& name) { return reporter.seconds(name) > 0 ? fileCount / reporter.seconds(name) : 0.0; };
    std::string rates;
    for (int workers : {1, 2, 4, 8}) {
        const double r = rateOf("BM_BulkImportZip/" + std::to_string(workers));
        // Lists only the worker counts that ran, e.g. "1: 60.0, 8: 310.5".
        if (r > 0) rates += (rates.empty() ? "" : ", ") + std::to_string(workers) + ": " + formatFixed(r, 1);
    }
    if (!rates.empty()) std::printf("bulk ZIP import, activities/s by workers: %s\n", rates.c_str());
    const double oneRate = rateOf(one), rate = rateOf(all);
    bench::printFigure("bulk ZIP import, 8 workers", rate, " activities/s",
                       {Better::higher, 300, cores >= 4 ? std::optional<double>(150) : std::nullopt}, 1, repetitions,
                       std::to_string(cores) + " cores");
    // The speed-up is printed only when the one-worker run produced a rate.
    if (oneRate > 0)
        bench::printFigure("bulk ZIP import, 8 workers against one", rate / oneRate, " x one worker",
                           {Better::higher, 5, 4}, 2, repetitions,
                           "one worker: " + formatFixed(oneRate, 1) + " activities/s; " + std::to_string(cores) + " cores");
    bench::printFigure("longest event-loop block, bulk ZIP import with 8 workers", reporter.counter(all, "block_ms"),
                       " ms", {Better::lower, 50, 100}, 1, repetitions,
                       "one worker: " + formatFixed(reporter.counter(one, "block_ms"), 1) + " ms");

    std::string out;
    // The import summary needs the eight-worker run; cores, load and peak memory print regardless.
    if (rate > 0) {
        out += "imported: " + formatFixed(reporter.counter(all, "imported"), 0) + " of " + std::to_string(fileCount) +
               "; opening the archive took " + formatFixed(reporter.counter(all, "unpack_s"), 2) + " s of " +
               formatFixed(reporter.seconds(all), 2) + " s (one worker: " +
               formatFixed(reporter.counter(one, "unpack_s"), 2) + " s of " + formatFixed(reporter.seconds(one), 2) +
               " s)\n";
        const double saves = reporter.counter(all, "saves"), reruns = reporter.counter(all, "list_reruns");
        // "met" when the re-runs do not exceed the saves, so at most one per save.
        out += "live list re-runs: " + formatFixed(reruns, 0) + " for " + formatFixed(saves, 0) +
               " saves (one per save: " + (reruns <= saves ? "met" : "NOT met") + ")\n";
    }
    out += "cores: " + std::to_string(cores) + "; load average at the end: " + loadAverage() + "\n";
    out += "peak memory: " + formatFixed(bench::peakResidentMB(), 0) + " MB\n";
    std::fputs(out.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
