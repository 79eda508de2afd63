// The import road end to end: 2,000 generated one-hour FIT files (3,600 records each) through
// RideImportService into a store that already holds 5,000 rides, with the duplicate test against every stored
// ride and a save every 50 imports; then the JSON archive of 500 such rides written and read back.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/interchange/FitEncoder.h"
#include "BenchSupport.h"
#include "HourOfGpx.h"
#include "platform/json/Numbers.h"
#include "interchange/RideArchiveExporter.h"
#include "interchange/RideArchiveImporter.h"
#include "interchange/RideImportService.h"
#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;
using namespace ridgeloom::data;
using ridgeloom::testsupport::FitEncoder;
namespace fit = ridgeloom::testsupport::fit;

namespace {

// Five thousand rides at six-hour spacing reach 4.5e8 + 4999 × 21600 s. The import loop's repeats
// (every tenth file, up to i = 1999) land next to these rides.
constexpr int storedRides = 5000;
constexpr int fileCount = 2000;
constexpr int recordsPerFile = 3600;
constexpr int archiveRides = 500;

// Every store in this file is opened with the same four entity types.
std::vector<const EntityDescriptor*> schema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

// One hour at 1 Hz: position, altitude and heart rate, one lap and a cycling session.
QByteArray fitFile(uint32_t startFitTime, uint64_t seed)
{
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate});
    // Converts degrees to semicircles, mapping 180° onto 2^31: 46.9° × 2147483648 / 180 ≈
    // 559,538,794.
    const double toSemicircles = 2147483648.0 / 180.0;
    double lat = 46.9 + (seed % 100) * 1e-3, lon = 7.4;
    for (int i = 0; i < recordsPerFile; ++i) {
        lat += 0.00003 * ((i * 7 + seed) % 5 - 2) / 2.0;
        lon += 0.00004;
        // Going through int32_t first keeps the two's-complement bit pattern, so the uint32_t
        // field can also hold southern or western values.
        const auto la = static_cast<uint32_t>(static_cast<int32_t>(lat * toSemicircles));
        const auto lo = static_cast<uint32_t>(static_cast<int32_t>(lon * toSemicircles));
        // The altitude steps by 30 every 60 records and cycles through seven levels before the
        // +500 and ×5 are applied. Record 0 gives (540 + 500) × 5 = 5200; record 60 gives 5350.
        const uint64_t altitude = static_cast<uint64_t>((540.0 + 30.0 * ((i / 60) % 7) + 500.0) * 5.0);
        // The values follow the field order of the definition with local number 0. The heart rate
        // climbs one beat every 30 s through 120..159, then wraps every 1200 s.
        enc.data(0, {startFitTime + static_cast<uint32_t>(i), la, lo, altitude, 120u + (i / 30) % 40});
    }
    enc.define(1, fit::lap, {{8, 4, 0x86}, {9, 4, 0x86}, {11, 2, 0x84}, {15, 1, 0x02}, {16, 1, 0x02}});
    // Each value belongs to the field in the same position of definition 1, just above.
    enc.data(1, {3'599'000, 2'512'300, 810, 138, 171});
    enc.define(2, fit::session, {{5, 1, 0}, {6, 1, 0}});
    enc.data(2, {2, 0});
    return enc.file();
}

// Subtracts a fixed offset from the Unix seconds to give the encoder's timestamp. The cast to
// uint32_t drops any fraction.
uint32_t fitTime(Date d) { return static_cast<uint32_t>(d.timeIntervalSince1970() - 631065600.0); }

// Reads the process's peak resident size from the Linux status file. Returns 0 when the file or
// its VmHWM line is missing.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) {
            long kib = 0;
            const char* p = line.c_str() + 6;
            while (*p == ' ' || *p == '\t') ++p;
            // from_chars stops at the first non-digit, so the trailing unit is ignored.
            std::from_chars(p, line.c_str() + line.size(), kib);
            return kib;
        }
    return 0;
}

// A store with `count` one-hour rides (small routes), one every six hours from 2015 on.
std::unique_ptr<ModelContainer> makeStore(const std::string& path, int count)
{
    auto container = std::move(ModelContainer::make(schema(), ModelConfiguration::onDisk(path)).value());
    ModelContext& ctx = container->mainContext();
    std::vector<RoutePoint> route;
    for (int i = 0; i < 300; ++i) route.push_back({Uuid::random(), {46.9 + i * 1e-4, 7.4}, 540.0, Date(4.5e8 + i * 12)});
    const Blob routeBlob(*encodeSeriesBlob(route));
    for (int i = 0; i < count; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(4.5e8 + i * 21600.0));
        ride->setDuration(3600);
        ride->setDistance(25000);
        ride->setRouteData(routeBlob);
        if (!ctx.insert(ride)) std::abort();
        // Saves every 500 inserts, at i = 499, 999 and so on. The save after the loop writes
        // whatever remains.
        if (i % 500 == 499 && !ctx.save()) std::abort();
    }
    if (!ctx.save()) std::abort();
    return container;
}

// Filled by the last iteration of BM_ImportFitFiles and read by main after all benchmarks have
// run. A zero rate means that benchmark did not run.
struct ImportFigures {
    double activitiesPerSecond = 0;
    int imported = 0, duplicates = 0;
    int blobReads = 0;
};
ImportFigures importFigures;

// CPU seconds of the calling thread: on a shared machine, the rate per CPU second shows what the import
// costs when wall time also counts the time other programs held the core.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Trace callback for SQLITE_TRACE_STMT, where p is the statement and context is the int counter.
// It counts statements whose SQL text contains both SELECT and a "_blobs" table name. Returning 0
// is what the trace interface expects.
int countBlobReads(unsigned, void* context, void* p, void*)
{
    const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p)) ? sqlite3_sql(static_cast<sqlite3_stmt*>(p)) : "";
    if (sql.find("_blobs") != std::string_view::npos && sql.find("SELECT") != std::string_view::npos)
        ++*static_cast<int*>(context);
    return 0;
}

void BM_ImportFitFiles(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        auto container = makeStore(dir.filePath("store.sqlite").toStdString(), storedRides);
        ModelContext& ctx = container->mainContext();
        int blobReads = 0;
        sqlite3_trace_v2(ctx.database().handle(), SQLITE_TRACE_STMT, countBlobReads, &blobReads);

        using Clock = std::chrono::steady_clock;
        // timed collects only the fetch, the per-file import steps and the final save; generating
        // the files stays outside. cpuSeconds collects the per-file steps and the final save, but
        // not the fetch.
        Clock::duration timed{};
        double cpuSeconds = 0;
        auto t = Clock::now();
        double cpu = threadCpuSeconds();
        // As the main window does: every stored ride, fetched once before the run.
        auto stored = ctx.fetch<PersistedRide>();
        if (!stored) std::abort();
        timed += Clock::now() - t;

        int imported = 0, duplicates = 0;
        // New activities after the stored ones, one every two hours; every tenth repeats a stored ride.
        const Date firstNew(4.5e8 + storedRides * 21600.0 + 86400);
        for (int i = 0; i < fileCount; ++i) {
            // For i = 9, 19, … the start is 600 s after stored ride i, which exists because i <
            // storedRides. All other files sit two hours apart after firstNew, with a gap wherever
            // i ends in 9.
            const Date start = i % 10 == 9 ? Date(4.5e8 + i * 21600.0 + 600) : firstNew + i * 7200.0;
            const QByteArray file = fitFile(fitTime(start), static_cast<uint64_t>(i)); // not timed

            t = Clock::now();
            cpu = threadCpuSeconds();
            // The result is dereferenced without a check, so this assumes every generated file
            // imports.
            auto ride = RideImportService::importRide(file, "activity.fit", std::string_view("Garmin"));
            // Tests only against the rides fetched before the loop. Rides inserted in this loop
            // are not in `stored`.
            if (RideImportService::isDuplicateImport(ride->date(), ride->duration(), *stored)) {
                ++duplicates;
            } else {
                if (!ctx.insert(ride)) std::abort();
                // imported counts only non-duplicates, so the save falls on every 50th stored
                // ride, not every 50th file.
                if (++imported % 50 == 0 && !ctx.save()) std::abort();
            }
            timed += Clock::now() - t;
            cpuSeconds += threadCpuSeconds() - cpu;
        }
        t = Clock::now();
        cpu = threadCpuSeconds();
        if (!ctx.save()) std::abort();
        timed += Clock::now() - t;
        cpuSeconds += threadCpuSeconds() - cpu;
        sqlite3_trace_v2(ctx.database().handle(), 0, nullptr, nullptr);

        const double seconds = std::chrono::duration<double>(timed).count();
        // With UseManualTime, the reported time is `timed`. Building the 5,000-ride store inside
        // this loop is therefore not counted.
        state.SetIterationTime(seconds);
        // The rate divides by all 2,000 files, duplicates included, since each one goes through
        // import and the duplicate test.
        importFigures = {fileCount / seconds, imported, duplicates, blobReads};
        state.counters["activities/cpu_s"] = fileCount / cpuSeconds;
    }
    state.counters["activities/s"] = importFigures.activitiesPerSecond;
}

// 500 stored rides with one-hour routes and heart rates, as the import makes them.
struct ArchiveFixture {
    // Members are destroyed in reverse order, so the container closes before the temporary
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<ModelContainer> container;
    // Written by BM_ArchiveExport500 and read by BM_ArchiveImport500.
    std::string document;
};

ArchiveFixture& archiveFixture()
{
    // A function-local static, built once on first use: 500 rides two hours apart from 7e8, each
    // given one 600-second segment.
    static ArchiveFixture f = [] {
        ArchiveFixture a;
        a.container = std::move(
            ModelContainer::make(schema(), ModelConfiguration::onDisk(a.dir.filePath("source.sqlite").toStdString()))
                .value());
        ModelContext& ctx = a.container->mainContext();
        for (int i = 0; i < archiveRides; ++i) {
            auto ride = RideImportService::importRide(fitFile(fitTime(Date(7e8 + i * 7200.0)), i), "a.fit");
            ride->setSegments({TrailSegment(Uuid::random(), "Aarestrasse", ride->date(), ride->date() + 600, 4000)});
            if (!ctx.insert(ride)) std::abort();
        }
        if (!ctx.save()) std::abort();
        return a;
    }();
    return f;
}

void BM_ArchiveExport500(benchmark::State& state)
{
    ModelContext& ctx = archiveFixture().container->mainContext();
    size_t bytes = 0;
    for (auto _ : state) {
        // The fetch is inside the loop, so each timed export includes reading the rides back from
        // the store.
        auto rides = ctx.fetch<PersistedRide>();
        const std::string doc = RideArchiveExporter::encode(RideArchiveExporter::makeArchive(*rides));
        bytes = doc.size();
        // Keeps the last iteration's document for the import benchmark.
        archiveFixture().document = doc;
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ArchiveImport500(benchmark::State& state)
{
    // Covers the case where the export benchmark did not run first; this encoding happens outside
    // the timed loop.
    if (archiveFixture().document.empty()) {
        auto rides = archiveFixture().container->mainContext().fetch<PersistedRide>();
        archiveFixture().document = RideArchiveExporter::encode(RideArchiveExporter::makeArchive(*rides));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        auto container = std::move(
            ModelContainer::make(schema(), ModelConfiguration::onDisk(dir->filePath("t.sqlite").toStdString())).value());
        state.ResumeTiming();
        const auto archive = RideArchiveImporter::decode(archiveFixture().document);
        auto counts = RideArchiveImporter::importArchive(archive, container->mainContext(), {});
        // Each iteration imports into a fresh, empty store, so anything other than all 500 rides
        // imported aborts the run.
        if (!counts || counts->imported != archiveRides) std::abort();
        state.PauseTiming();
        // The container is reset before the directory, so the database is closed before its files
        // are deleted; both steps are untimed.
        container.reset();
        dir.reset();
        state.ResumeTiming();
    }
}

// One long GPX file through the import service (reading, totals, encoding and compressing the series), with
// the freed heap handed back to the system before each run so that each pays for its memory as a freshly
// started process does. The argument is the file's length in hours.
void BM_ImportLongGpx(benchmark::State& state)
{
    const int hours = int(state.range(0));
    const QByteArray doc = ridgeloom::bench::hoursOfGpx(Date(7.4e8), 1, hours);
    for (auto _ : state) {
        state.PauseTiming();
        // Returns freed heap to the system between runs; this is glibc-specific and untimed.
        malloc_trim(0);
        state.ResumeTiming();
        auto ride = RideImportService::importRide(doc, "long.gpx");
        benchmark::DoNotOptimize(ride);
        state.PauseTiming();
        // Freeing the imported ride is excluded from the timing.
        ride.reset();
        state.ResumeTiming();
    }
    state.counters["file MB"] = static_cast<double>(doc.size()) / 1e6;
}

} // namespace

BENCHMARK(BM_ImportLongGpx)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is one full pass of 2,000 files over a freshly built store.
BENCHMARK(BM_ImportFitFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveExport500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveImport500)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Created before any benchmark runs and kept alive for the whole process.
    QCoreApplication app(argc, argv);
    ridgeloom::bench::initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string out = "\n";
    // Printed only if BM_ImportFitFiles ran.
    if (importFigures.activitiesPerSecond > 0) {
        out += "FIT import, last run: " + std::to_string(fileCount) + " files (" + std::to_string(importFigures.imported) +
               " stored, " + std::to_string(importFigures.duplicates) + " duplicates)\n";
        out += "blob reads during the duplicate test and import: " + std::to_string(importFigures.blobReads) + "\n";
    }
    const double exportS = reporter.seconds("BM_ArchiveExport500"), importS = reporter.seconds("BM_ArchiveImport500");
    if (exportS > 0) out += "archive export of 500 rides: " + formatFixed(exportS * 1000.0, 1) + " ms\n";
    if (importS > 0) out += "archive import of 500 rides: " + formatFixed(importS * 1000.0, 1) + " ms\n";
    std::fputs(out.c_str(), stdout);
    out.clear();
    // The rate of each run is its files over its timed seconds, so the median of the runs' times gives it.
    const double importSeconds = reporter.seconds("BM_ImportFitFiles");
    if (importSeconds > 0)
        ridgeloom::bench::printFigure("import service, one core", fileCount / importSeconds, " activities/s",
                                      {ridgeloom::bench::Better::higher, 100, 80}, 1,
                                      reporter.repetitions("BM_ImportFitFiles"));
    // If import time grew in proportion to file length, 30 hours against 10 would give 3.0 x, for
    // example 600 ms against 200 ms.
    const double tenHours = reporter.seconds("BM_ImportLongGpx/10"),
                 thirtyHours = reporter.seconds("BM_ImportLongGpx/30");
    if (tenHours > 0 && thirtyHours > 0)
        ridgeloom::bench::printFigure("import of a 30-hour GPX / a 10-hour GPX", thirtyHours / tenHours, " x",
                                      {ridgeloom::bench::Better::lower, 3.3, 4}, 2,
                                      reporter.repetitions("BM_ImportLongGpx/30"),
                                      formatFixed(thirtyHours * 1000, 0) + " ms against " +
                                          formatFixed(tenHours * 1000, 0) + " ms");
    // The CPU-second counter as recorded from BM_ImportFitFiles.
    if (const double perCpu = reporter.counter("BM_ImportFitFiles", "activities/cpu_s"); perCpu > 0)
        std::printf("import service per CPU second of the importing thread: %.1f activities\n", perCpu);
    // The high-water mark covers the whole process, including every fixture and benchmark above.
    // Dividing by 1024 turns KiB into MiB.
    out += "peak memory (VmHWM): " + formatFixed(peakResidentKiB() / 1024.0, 1) + " MiB\n";
    std::fputs(out.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
