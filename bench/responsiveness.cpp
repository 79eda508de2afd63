// How long the window's event loop is held while the long actions run: a 1 ms timer on the GUI thread records
// the longest gap between its ticks from the start of an action to its end. Workloads: "Import Ridgeloom
// Format…" of one 300-ride archive (one-hour rides, a point a second) into an empty store and again when every
// ride is a duplicate, "Export" of the same 300 rides as one archive, "Import from Strava…" of 50 picked
// one-hour GPX files, the bulk ZIP import of 300 one-hour GPX files through the main window's path, street and
// trail detection of a one-hour ride against a 50 MB Overpass answer from a loopback server, the start of batch
// geocoding over 300 stored rides (to the end of the first ride's lookups, against loopback place services),
// and typing "error" into the diagnostics window's filter over a 10 MB log, each keystroke until the text pane
// shows its result. Goal: at most 50 ms each; bar: at most 100 ms; judged on the median.
// And the real application's Quit with a change pending while another connection holds the store's write lock
// for 10 s, then lets go: from the Quit to the change stored (checked), after which the application ends. Goal:
// at most 16 ms (a frame); bar: at most 100 ms.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QMainWindow>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <future>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "../tests/interchange/ZipWriter.h"
#include "app/RidgeloomMacApp.h"
#include "platform/diagnostics/DetachedTask.h"
#include "support/PlaceNamingStack.h"
#include "BenchSupport.h"
#include "HourOfGpx.h"
#include "NoDialogs.h"
#include "OverpassAnswer.h"
#include "diagnostics/PersistentLogger.h"
#include "interchange/RideArchiveExporter.h"
#include "osm/OSMCacheStore.h"
#include "osm/StreetTrailDetector.h"
#include "platform/data/ModelContainer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"
#include "ui/main/ExportActions.h"
#include "ui/main/GeocodeActions.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MainWindowModel.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "EventLoopPulse.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;
using namespace ridgeloom::data;
using ridgeloom::numbers::formatFixed;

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

// Runs `start` and the event loop until `done`; the longest gap in milliseconds.
double gapUntil(const std::function<void()>& start, const bool& done)
{
    Pulse pulse;
    pulse.start();
    start();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pulse.stopMs();
}

struct SaveTo : bench::NoDialogs {
    QString path;

protected:
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseSaveFile(QString, QString, QStringList) override
    {
        const std::optional<QString> chosen = path; // a copy: g++ 12 moves from a member named by co_return
        co_return chosen;
    }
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
        const double ms = gapUntil(start, done);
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

const std::string quitWaitAction = "quit while another connection holds the store's write lock for 10 s, then lets go";

std::map<std::string, std::vector<double>> gaps; // action → the longest gap (ms) of each repetition

void record(benchmark::State& state, const std::string& action, double ms)
{
    state.SetIterationTime(ms / 1000.0);
    state.counters["longest_gap_ms"] = ms;
    gaps[action].push_back(ms);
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
        for (const auto& ride : oneHourRides(archiveRides))
            if (!w.container->mainContext().insert(ride)) std::abort();
        if (!w.container->mainContext().save()) std::abort();
        auto rides = w.container->mainContext().fetch<PersistedRide>().value();
        w.dialogs.path = dir.filePath("export.json");
        const double ms = w.longestGap(
            [&] { w.exports->exportArchiveToFile({rides, {}}, "export.json", "Export"); }, w.exports.get(),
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
            f.write(bench::hourOfGpx(bench::utcDay(2024, 3, 1) + i * 86400.0, i));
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
        while (!view.isTextComplete()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto* filter = view.findChild<QLineEdit*>();
        // One keystroke at a time, each when the pane shows the result of the one before.
        double longest = 0;
        for (const char* typed : {"e", "er", "err", "erro", "error"}) {
            bool done = false;
            QTimer settled;
            settled.setInterval(1);
            QObject::connect(&settled, &QTimer::timeout, [&] { done = view.isTextComplete(); });
            const auto type = [&] {
                filter->setText(QString::fromLatin1(typed));
                settled.start();
            };
            longest = std::max(longest, gapUntil(type, done));
        }
        record(state, "diagnostics filter, typing \"error\" over 10 MB", longest);
    }
}

// ---- bulk ZIP import ----

const QString& bulkZip()
{
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty()) return path;
    path = dir.filePath("rides.zip");
    testsupport::ZipWriter zip;
    for (int i = 0; i < archiveRides; ++i)
        zip.addFile("activities/" + QByteArray::number(i) + ".gpx", bench::hourOfGpx(bench::utcDay(2023, 1, 1) + i * 86400.0, i));
    QFile f(path);
    const QByteArray bytes = zip.finish();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
    return path;
}

void BM_BulkZipImport(benchmark::State& state)
{
    const QString zip = bulkZip();
    for (auto _ : state) {
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        const double ms = w.longestGap([&] { w.imports->startBulkImport({zip}, "ZIP Import"); }, w.imports.get(),
                                       &ImportActions::runFinished);
        record(state, "bulk ZIP import, 300 one-hour GPX files", ms);
    }
}

// ---- street and trail detection ----

constexpr size_t overpassAnswerSize = 50'000'000;

// A one-hour ride through the streets of bench::normalAnswer.
std::shared_ptr<PersistedRide> rideThroughTheAnswer()
{
    std::vector<RoutePoint> route;
    const Date start = bench::utcDay(2024, 5, 1);
    for (int i = 0; i < seconds; ++i)
        route.push_back({Uuid::random(), {51.5 + i * 1e-5, -0.12 - (i % 20) * 1e-6}, 20.0, start + double(i)});
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(start);
    ride->setDuration(seconds);
    ride->setDistance(4000);
    ride->setRouteData(Blob(*encodeSeriesBlob(route)));
    return ride;
}

[[nodiscard]] QCoro::Task<> detectStreets(std::shared_ptr<PersistedRide> ride, ModelContext& context,
                                          OSMCacheStore& votes, bool& done)
{
    const CancellationToken token;
    auto detection = StreetTrailDetector::detect(std::move(ride), context, token, &votes);
    const std::optional<StreetTrailDetector::Outcome> outcome = co_await detection;
    if (!outcome || outcome->kind == StreetTrailDetector::Outcome::Kind::failed) std::abort();
    done = true;
}

void BM_StreetTrailDetection(benchmark::State& state)
{
    bench::AnswerServer server(bench::normalAnswer(overpassAnswerSize));
    server.start();
    QUrl base = server.url();
    base.setPath(QString());
    UserDefaults::shared().setString(OverpassClient::baseURLKey, base.toString());
    for (auto _ : state) {
        QDir(OverpassClient::defaultCacheDirectory()).removeRecursively(); // the answer comes from the server
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        OSMCacheStore votes(dir.filePath("votes.sqlite"));
        const auto ride = rideThroughTheAnswer();
        if (!w.container->mainContext().insert(ride)) std::abort();
        if (!w.container->mainContext().save()) std::abort();
        bool done = false;
        const double ms =
            gapUntil(
                [&] { runDetached(detectStreets(ride, w.container->mainContext(), votes, done), "Street detection"); },
                done);
        record(state, "street and trail detection, 50 MB Overpass answer", ms);
    }
    server.quit();
    server.wait();
}

// ---- batch geocoding ----

void BM_BatchGeocodingStart(benchmark::State& state)
{
    test::PlaceWorld world;
    world.towns = {{"Aarberg", {46.0, 7.0, 48.0, 8.5}}};
    world.county = "Mittelland County";
    test::PlaceServiceStandIns standIns(world);
    geocoding::RequestSpacer spacer(std::chrono::milliseconds(0));
    const test::PlaceNamingStack::Pause noPause = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    test::PlaceNamingStack stack(standIns, nullptr, spacer, noPause);
    GeocodeActions::PlaceNamingServices naming(&stack.services());
    for (auto _ : state) {
        QTemporaryDir dir;
        Window w(dir, "store.sqlite");
        for (const auto& ride : oneHourRides(archiveRides))
            if (!w.container->mainContext().insert(ride)) std::abort();
        if (!w.container->mainContext().save()) std::abort();
        GeocodeActions::Options o;
        o.naming = &naming;
        // The first ride's lookups done: the batch is stopped at its first pause.
        o.sleep = [](std::chrono::milliseconds, std::optional<TaskHandle> handle) -> QCoro::Task<void> {
            if (handle) handle->cancel();
            co_return;
        };
        o.showAlert = [](const QString&, const QString&) {};
        GeocodeActions geocode(*w.model, o);
        const double ms = w.longestGap([&] { geocode.startBatchGeocode(false); }, &geocode, &GeocodeActions::batchFinished);
        record(state, "batch geocoding start, 300 rides", ms);
    }
}

} // namespace

void BM_QuitWaitingForLock(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Ridgeloom.store").toStdString();
        RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
        app.showMainWindow();
        // Shown, painted and through its start-up work before the quit.
        while (!app.mainWindow()->windowHandle() || !app.mainWindow()->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        auto ride = std::make_shared<PersistedRide>();
        ride->setNotes(std::string("kept through the wait"));
        if (!app.modelContainer().mainContext().insert(ride)) std::abort();
        // Another program: it takes the lock, keeps it for 10 s and lets go, on a thread of its own.
        std::promise<void> locked;
        std::thread other([&] {
            Database db;
            // The start-up work may still be writing: the lock is taken once that is done.
            if (!db.open(path) || !db.exec("PRAGMA busy_timeout = 30000") || !db.exec("BEGIN IMMEDIATE")) std::abort();
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::seconds(10)); // the other program's work
            if (!db.exec("COMMIT")) std::abort();
        });
        locked.get_future().wait();
        // The wait: from the Quit to the change stored once the other program lets go. (The windows' closing
        // after it is every quit's, timed by bench_app_exit.)
        bool stored = false;
        QObject::connect(&app.modelContainer().mainContext(), &ModelContext::didSave, [&] { stored = true; });
        Pulse pulse;
        pulse.start();
        app.quit();
        while (!stored) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = pulse.stopMs();
        while (app.quitStep() != RidgeloomMacApp::QuitStep::ending)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        other.join();
        // The change is stored.
        if (app.modelContainer().mainContext().hasChanges()) std::abort();
        Database reader;
        if (!reader.open(path)) std::abort();
        Statement count(reader, "SELECT count(*) FROM \"PersistedRide\"");
        if (count.step() != SQLITE_ROW || count.columnInt(0) != 1) std::abort();
        record(state, quitWaitAction, ms);
    }
}

BENCHMARK(BM_ArchiveImport)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveExport)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StravaFiles)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkZipImport)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreetTrailDetection)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchGeocodingStart)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticsFilter)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitWaitingForLock)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, the area cache and the vote store of this run only, never the user's.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fputs("\n", stdout);
    for (const auto& [action, runs] : gaps)
        bench::printFigure(action + ", longest event-loop gap", bench::median(runs), " ms",
                           {bench::Better::lower, action == quitWaitAction ? 16.0 : 50.0, 100}, 1, int(runs.size()));
    std::fputs(("peak memory: " + formatFixed(bench::peakResidentMB(), 0) + " MB\n").c_str(), stdout);
    return 0;
}
