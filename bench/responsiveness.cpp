// How long the window's event loop is held while the long actions run: a 1 ms timer on the GUI thread records
// the longest gap between its ticks from the start of an action to its end. Workloads: "Import Ridgeloom
// Format…" of one 300-ride archive (one-hour rides, a point a second) into an empty store and again when every
// ride is a duplicate, "Export" of the same 300 rides as one archive, "Import from Strava…" of 50 picked
// one-hour GPX files, and typing "error" into the diagnostics window's filter over a 10 MB log.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "NoDialogs.h"
#include "diagnostics/PersistentLogger.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/data/ModelContainer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"
#include "ui/main/ExportActions.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MainWindowModel.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "EventLoopPulse.h"

using namespace ridgeloom;
using namespace ridgeloom::data;
using ridgeloom::numbers::formatFixed;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int archiveRides = 300;
constexpr int pickedFiles = 50;
constexpr int seconds = 3600;

using bench::Pulse;

std::unique_ptr<ModelContainer> makeStore(const QString& path)
{
    return std::move(ModelContainer::make({&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(),
                                           &OSMTileName::entity()},
                                          ModelConfiguration::onDisk(path.toStdString()))
                         .value());
}

std::vector<std::shared_ptr<PersistedRide>> oneHourRides(int count)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int r = 0; r < count; ++r) {
        std::vector<RoutePoint> route;
        route.reserve(seconds);
        const Date start = bench::utcDay(2024, 1, 1) + r * 86400.0;
        for (int i = 0; i < seconds; ++i)
            route.push_back({Uuid::random(), {46.9 + i * 1e-5 + r * 1e-3, 7.4 + i * 2e-5}, 540.0 + i % 30, start + double(i)});
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(start);
        ride->setDuration(seconds);
        ride->setDistance(25000);
        ride->setRouteData(Blob(*encodeSeriesBlob(route)));
        rides.push_back(ride);
    }
    return rides;
}

QByteArray gpxFile(Date start, int seed)
{
    QByteArray doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const qint64 t0 = qint64(start.timeIntervalSince1970());
    double lat = 47.1 + seed * 1e-3;
    for (int i = 0; i < seconds; ++i) {
        lat += 0.00002;
        doc += "<trkpt lat=\"" + QByteArray::number(lat, 'f', 6) + "\" lon=\"8.5\"><ele>" + QByteArray::number(400 + i % 50) +
               "</ele><time>" + QDateTime::fromSecsSinceEpoch(t0 + i, QTimeZone::utc()).toString(Qt::ISODate).toLatin1() +
               "</time></trkpt>\n";
    }
    return doc + "</trkseg></trk></gpx>\n";
}

struct SaveTo : bench::NoDialogs {
    QString path;
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QStringList&) override { return path; }
};

// The main window's model and actions over one store.
struct Window {
    explicit Window(const QTemporaryDir& dir, const QString& storeName)
        : container(makeStore(dir.filePath(storeName))), defaults(dir.filePath("settings.ini")),
          logger(PersistentLogger::Environment{dir.filePath("Logs")})
    {
        MainWindowModel::Options o;
        o.defaults = &defaults;
        o.logger = &logger;
        o.calendar.timeZone = QTimeZone::utc();
        o.calendar.now = bench::utcDay(2024, 12, 20);
        model = std::make_unique<MainWindowModel>(container->mainContext(), o);
        model->initialLoad();
        while (!model->hasLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ImportActions::Options io;
        io.temporaryRoot = dir.filePath("tmp");
        QDir().mkpath(io.temporaryRoot);
        imports = std::make_unique<ImportActions>(*model, dialogs, io);
        exports = std::make_unique<ExportActions>(*model, dialogs);
    }

    // Runs `start` and the event loop until `finished`; the longest gap in milliseconds.
    template <class Sender, class Signal>
    double longestGap(const std::function<void()>& start, Sender* sender, Signal finished)
    {
        bool done = false;
        const auto connection = QObject::connect(sender, finished, [&] { done = true; });
        Pulse pulse;
        pulse.start();
        start();
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = pulse.stopMs();
        QObject::disconnect(connection);
        return ms;
    }

    std::unique_ptr<ModelContainer> container;
    UserDefaults defaults;
    PersistentLogger logger;
    std::unique_ptr<MainWindowModel> model;
    SaveTo dialogs;
    std::unique_ptr<ImportActions> imports;
    std::unique_ptr<ExportActions> exports;
};

std::map<std::string, std::vector<double>> gaps; // action → the longest gap (ms) of each repetition

void record(benchmark::State& state, const std::string& action, double ms)
{
    state.SetIterationTime(ms / 1000.0);
    state.counters["longest_gap_ms"] = ms;
    gaps[action].push_back(ms);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const QString& archiveFile()
{
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty()) return path;
    path = dir.filePath("year.json");
    QFile f(path);
    const std::string doc = RideArchiveExporter::encode(RideArchiveExporter::makeArchive(oneHourRides(archiveRides)));
    if (!f.open(QIODevice::WriteOnly) || f.write(doc.data(), qint64(doc.size())) != qint64(doc.size())) std::abort();
    return path;
}

void BM_ArchiveImport(benchmark::State& state)
{
    const bool duplicates = state.range(0) == 1;
    const QString archive = archiveFile();
    for (auto _ : state) {
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        if (duplicates) {
            const double ignored = w.longestGap([&] { w.imports->handleArchivePick({archive}); }, w.imports.get(),
                                                &ImportActions::runFinished);
            (void)ignored;
        }
        const double ms = w.longestGap([&] { w.imports->handleArchivePick({archive}); }, w.imports.get(),
                                       &ImportActions::runFinished);
        record(state, duplicates ? "archive import, every ride a duplicate" : "archive import, 300 rides", ms);
    }
}

void BM_ArchiveExport(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        for (const auto& ride : oneHourRides(archiveRides)) w.container->mainContext().insert(ride);
        if (w.container->mainContext().save()) std::abort();
        auto rides = w.container->mainContext().fetch<PersistedRide>().value();
        w.dialogs.path = dir.filePath("export.json");
        const double ms = w.longestGap(
            [&] { w.exports->exportArchiveToFile(rides, "export.json", "Export"); }, w.exports.get(),
            &ExportActions::exportFinished);
        record(state, "archive export, 300 rides", ms);
    }
}

void BM_StravaFiles(benchmark::State& state)
{
    static QTemporaryDir files;
    static QStringList picked;
    if (picked.isEmpty())
        for (int i = 0; i < pickedFiles; ++i) {
            const QString path = files.filePath(QString::number(i) + ".gpx");
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) std::abort();
            f.write(gpxFile(bench::utcDay(2024, 3, 1) + i * 86400.0, i));
            picked << path;
        }
    for (auto _ : state) {
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        const double ms = w.longestGap([&] { w.imports->importActivityFiles(picked, "Strava"); }, w.imports.get(),
                                       &ImportActions::runFinished);
        record(state, "Strava import, 50 picked GPX files", ms);
    }
}

void BM_DiagnosticsFilter(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("Logs/macOS"));
        {
            QFile f(dir.filePath("Logs/macOS/session_2024-06-01_073000.log"));
            if (!f.open(QIODevice::WriteOnly)) std::abort();
            const char* levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
            for (int i = 0; i < 100000; ++i)
                f.write(QByteArray("[2024-06-01 07:30:15.042] [macOS] [") + levels[i % 4] +
                        "] [Detect] Matched segment number " + QByteArray::number(i) + " on Main Street, 40 pts\n");
        }
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath("Logs")});
        MacDiagnosticsView view(logger);
        view.resize(900, 600);
        view.show();
        QCoreApplication::processEvents();
        // The generated log, not the session file the logger has just begun.
        for (const QString& path : view.model().logFiles())
            if (path.endsWith("073000.log")) view.model().selectFile(path);
        if (view.model().filteredContent().size() < 1'000'000) std::abort();
        QCoreApplication::processEvents();
        auto* filter = view.findChild<QLineEdit*>();
        double longest = 0;
        for (const char* typed : {"e", "er", "err", "erro", "error"}) {
            const auto t0 = Clock::now();
            filter->setText(QString::fromLatin1(typed));
            QCoreApplication::processEvents();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        record(state, "diagnostics filter, typing \"error\" over 10 MB", longest);
    }
}

} // namespace

BENCHMARK(BM_ArchiveImport)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveExport)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StravaFiles)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticsFilter)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string out = "\n";
    for (const auto& [action, runs] : gaps) {
        const double m = median(runs);
        out += action + ": longest event-loop gap " + formatFixed(m, 1) + " ms (median of " + std::to_string(runs.size()) +
               ")\n";
        out += "  goal <= 50 ms: " + std::string(m <= 50 ? "met" : "NOT met") + "\n";
        out += "  bar <= 100 ms: " + std::string(m <= 100 ? "met" : "NOT met") + "\n";
    }
    out += "peak memory: " + formatFixed(bench::peakResidentMB(), 0) + " MB\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
