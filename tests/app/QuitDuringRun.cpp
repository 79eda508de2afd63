// The application quit while one of its runs waits, as a process of its own: what a quit leaves suspended shows
// only when the process ends (the sanitizers' leak report, the exit status), so app_tests starts this program and
// judges how it ends. It does what `main` does, over the store, the place and map servers and the files of one
// scenario:
//
//   quit_during_run <geocode|detect|import|archive|track|export|tiles|garmin|garmin-records> <command|close|signal|signal-twice> <home>
//
// with its data, settings and caches under <home>, which must exist.
// starts the batch geocoding, the batch street detection or a bulk import of a ZIP through the main window, and
// once the run has stored its first results (and so waits between two of its steps) quits the way the second
// argument says: the Quit command, closing the main window, or SIGTERM. The other runs hold the quit with work
// on a worker or the network: "archive" imports a large Ridgeloom Format archive and quits once its file is first
// read ("archive of <n> activities" first); "track" imports one activity file of 80 MB (a GPX track of 800,000
// points) and quits once its file is first read; "export" exports every year as an archive to <home>/export and quits once
// the first year's activities are gathered and go to be encoded; "tiles" opens an activity, whose map asks
// a tile server that holds its answer, and quits once the server has the request. It prints "stored <n>" (how
// many activities the run had changed by then), "quitting" as the quit is asked for, and what still runs as the
// quit's wait for runs begins ("running at the wait: <what>, …"). "garmin" starts "Import from Garmin…", whose
// activity records are read on a worker this program holds, quits while they are read and lets the worker go
// once the quit waits for the runs; "signal-twice" sends a second SIGTERM then instead, and lets the worker go
// only after that wait. "garmin-records" does the same over an export whose activity records are 80 MB, read on
// a worker of their own, and quits once the first of their files is first read. Every question that shows once the quit has begun is answered "Cancel" and
// printed as "asked <title>".

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QEventLoop>
#include <QMenuBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QTimeZone>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/QuitSignals.h"
#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "osm/OsmTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/diagnostics/RunsInProgress.h"
#include "platform/time/Date.h"
#include "platform/ui/PaintStyle.h"
#include "store/PersistedRide.h"
#include "support/LoopbackHttpServer.h"
#include "support/PlaceServiceStandIns.h"
#include "app/GarminExportPicked.h"
#include "ui/main/ImportTestSupport.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;

namespace {

void say(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

// Streets running east at these northings (metres from 47 N, 122 W), one stored ride along each.
const std::vector<std::pair<const char*, double>> streets{{"First Street", 0}, {"Second Street", 300}, {"Third Street", 600}};

void storeRidesAlongStreets(data::ModelContext& context)
{
    for (size_t i = 0; i < streets.size(); ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date::fromTimeIntervalSince1970(1717200000.0 + double(i) * 86400.0)); // June 2024
        ride->setDistance(600);
        ride->setDuration(120);
        if (!ride->setRoutePoints(test::eastwardRoute(streets[i].second, 0, 120, 5.0,
                                                      ride->date().timeIntervalSinceReferenceDate())) ||
            !context.insert(ride))
            std::abort();
    }
    if (!context.save()) std::abort();
}

int countRides(data::ModelContext& context, const std::function<bool(const PersistedRide&)>& changed)
{
    const auto rides = context.fetch<PersistedRide>();
    if (!rides) std::abort();
    int n = 0;
    for (const auto& ride : *rides)
        if (changed(*ride)) ++n;
    return n;
}

// Says every dialog that shows once `quitting` is set, and answers it "Cancel".
class QuestionsAfterQuit : public QObject {
public:
    explicit QuestionsAfterQuit(const bool& quitting) : quitting_(quitting) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && quitting_ && event->type() == QEvent::Show) {
            say("asked " + dialog->windowTitle().toStdString());
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        }
        return false;
    }

private:
    const bool& quitting_;
};

QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    std::abort();
}

// `count` hour-long rides a day apart from `first`, each with the same route of an hour (about 100 KB as archived
// text), in no context.
std::vector<std::shared_ptr<PersistedRide>> ridesWithLongRoutes(int count, Date first)
{
    auto shape = std::make_shared<PersistedRide>();
    if (!shape->setRoutePoints(test::eastwardRoute(0, 0, 3600, 5.0))) std::abort();
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < count; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(first + i * 86400.0);
        ride->setDuration(3600);
        ride->setDistance(18000);
        ride->setRouteData(shape->routeData());
        rides.push_back(ride);
    }
    return rides;
}

// A GPX track of `points` points a second apart from June 2024, about 100 bytes each, written a piece at a time.
bool writeLongTrack(const QString& path, int points)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray piece = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
    for (int i = 0; i < points; ++i) {
        piece += "<trkpt lat=\"" + QByteArray::number(47.0 + i * 1e-7, 'f', 7) + "\" lon=\"8.5000000\"><ele>400.0</ele><time>" +
                 QByteArray::fromStdString(time::iso8601(Date::fromTimeIntervalSince1970(1717200000.0 + i))) +
                 "</time></trkpt>\n";
        if (piece.size() < (1 << 20)) continue;
        if (out.write(piece) != piece.size()) return false;
        piece.clear();
    }
    piece += "</trkseg></trk></gpx>\n";
    return out.write(piece) == piece.size();
}

// Twenty files of activity records beside those of `exportFolder`, 4,000 records of about 1 KB each in every one.
bool writeManyRecords(const QString& exportFolder)
{
    QByteArray records = "[{\"summarizedActivitiesExport\":[";
    const QByteArray name(1000, 'n');
    for (int i = 0; i < 4000; ++i)
        records += (i ? ",{\"activityId\":" : "{\"activityId\":") + QByteArray::number(i) +
                   ",\"activityType\":\"cycling\",\"name\":\"" + name + "\"}";
    records += "]}]";
    const QDir fitness(QDir(exportFolder).filePath(QStringLiteral("DI_CONNECT/DI-Connect-Fitness")));
    for (int file = 0; file < 20; ++file) {
        QFile out(fitness.filePath(QStringLiteral("records%1_summarizedActivities.json").arg(file)));
        if (!out.open(QIODevice::WriteOnly) || out.write(records) != records.size()) return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) return 2;
    const std::string run = argv[1], how = argv[2], home = argv[3];
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_CACHE_HOME", "/cache"}, {"XDG_RUNTIME_DIR", "/runtime"}};
    for (const auto& [variable, folder] : folders) {
        const std::string path = home + folder;
        if (!QDir().mkpath(QString::fromStdString(path))) return 2;
        setenv(variable, path.c_str(), 1);
    }
    QFile::setPermissions(QString::fromStdString(home + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QApplication app(argc, argv);
    PaintStyle::install();
    QApplication::setApplicationName(QStringLiteral("Ridgeloom"));
    QApplication::setOrganizationName(QStringLiteral("Ridgeloom"));

    // The place services, Overpass and the map tiles, all on 127.0.0.1.
    test::PlaceWorld world;
    const OSMWay::Coord corner = test::localDegrees(-2000, -2000), far = test::localDegrees(2000, 2000);
    world.towns.push_back({"Quitting Town", {corner.lat, corner.lon, far.lat, far.lon}});
    world.county = "Test County";
    test::PlaceServiceStandIns places(world);
    test::LoopbackHttpServer streetServer;
    std::vector<OSMWay> ways;
    for (const auto& [name, y] : streets) ways.push_back(test::eastWestWay(name, y, -100, 1000));
    streetServer.respondWith({200, test::overpassAnswer(ways)});
    test::LoopbackHttpServer tiles;
    tiles.respondWith({404, QByteArray(), "text/plain"});
    UserDefaults& defaults = UserDefaults::shared();
    defaults.setString(QStringLiteral("geocoderBaseURL"), places.nominatim.baseUrl().toString());
    defaults.setString(QStringLiteral("overpassBaseURL"),
                       (run == "detect" ? streetServer.baseUrl() : places.overpass.baseUrl()).toString());
    defaults.setString(QStringLiteral("mapTileURLTemplate"), tiles.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png"));

    auto& logger = PersistentLogger::shared();
    setDetachedFailureLog(logger.detachedFailureLog());
    RidgeloomMacApp ridgeloom(makeContainer(defaultStorePath(), logger));
    const QuitSignals quitSignals([&ridgeloom] { ridgeloom.quitWithoutAsking(); });
    data::ModelContext& context = ridgeloom.modelContainer().mainContext();
    auto* view = qobject_cast<MacMainView*>(ridgeloom.mainWindow());
    if (!view) return 2;

    // What the run has changed so far; the quit comes once it is more than nothing, or at a step of the run.
    std::function<int()> changed;
    bool quitting = false;
    const auto quitNow = [&] {
        if (quitting) return;
        quitting = true;
        say("stored " + std::to_string(changed()));
        // Told after everything that listens already (a run's pauses, the tile source) has heard the quit begin.
        QObject::connect(&RunsInProgress::shared(), &RunsInProgress::stopRequested, &ridgeloom, [] {
            std::string names;
            for (const std::string& what : RunsInProgress::shared().running()) names += (names.empty() ? "" : ", ") + what;
            say("running at the wait: " + (names.empty() ? std::string("nothing") : names));
        });
        // From the event loop, as a key press or a signal comes.
        QTimer::singleShot(0, &ridgeloom, [&] {
            say("quitting");
            if (how == "command") ridgeloom.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
            else if (how == "close") ridgeloom.mainWindow()->close();
            else std::raise(SIGTERM);
        });
    };
    const auto quitOnceChanged = [&] {
        if (changed() > 0) quitNow();
    };
    bool exportStarted = false;
    const auto allRides = [&] { return countRides(context, [](const PersistedRide&) { return true; }); };

    QTemporaryDir files;
    int reads = -1; // an inotify descriptor
    std::unique_ptr<QSocketNotifier> readNotifier;
    // Quits once the run has begun reading `path` (a file, or any file of a folder): the system tells of the first
    // read.
    const auto quitAtFirstRead = [&](const QString& path) {
        reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (reads < 0 || ::inotify_add_watch(reads, QFile::encodeName(path).constData(), IN_ACCESS) < 0) return false;
        readNotifier = std::make_unique<QSocketNotifier>(reads, QSocketNotifier::Read);
        QObject::connect(readNotifier.get(), &QSocketNotifier::activated, &ridgeloom, [&] {
            readNotifier->setEnabled(false);
            quitNow();
        });
        return true;
    };
    const auto dialogs = std::make_shared<test::ScriptedDialogs>();
    const QuestionsAfterQuit asked(quitting);
    // The worker that reads a Garmin export's activity records: held until the quit waits for the runs.
    QThreadPool records;
    records.setMaxThreadCount(1);
    QSemaphore recordsHeld;
    (void)QtConcurrent::run(&records, [&recordsHeld] { recordsHeld.acquire(); });
    bool recordsReleased = false;
    const auto releaseRecords = [&] {
        if (!recordsReleased) recordsHeld.release();
        recordsReleased = true;
    };
    QObject::connect(&RunsInProgress::shared(), &RunsInProgress::stopRequested, &ridgeloom, [&] {
        if (how == "signal-twice") std::raise(SIGTERM);
        else releaseRecords();
    });
    if (run == "garmin") {
        ImportActions::Options options;
        options.recordPool = &records;
        const auto folder = test::garminExport(QDir(files.path()));
        if (!folder) return 2;
        view->useActionDialogs(std::make_shared<test::FolderPicked>(view, *folder), options);
        // Nothing is stored: the quit comes while the records are read.
        changed = [] { return 0; };
    } else if (run == "import") {
        // One parsing thread, so the run waits for it between files.
        ImportActions::Options options;
        options.parseWorkers = 1;
        view->useActionDialogs(dialogs, options);
        dialogs->files.push_back({test::zipFiles(QDir(files.path()), QStringLiteral("rides.zip"),
                                                 test::manyRides(400, Date::fromTimeIntervalSince1970(1717200000.0)))});
        changed = allRides;
        // Past the first batch save.
        QObject::connect(&view->model().importState(), &RunStateSignals::changed, &ridgeloom, [&] {
            if (view->model().importState().fields().importCurrent > 50) quitOnceChanged();
        });
    } else if (run == "archive") {
        // Large enough that its reading takes a while after the quit has come.
        constexpr int rides = 600;
        const QString archive = files.filePath(QStringLiteral("big.json"));
        QFile out(archive);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(test::archiveOf(ridesWithLongRoutes(rides, Date::fromTimeIntervalSince1970(1717200000.0)))) <= 0)
            return 2;
        out.close();
        say("archive of " + std::to_string(rides) + " activities");
        view->useActionDialogs(dialogs);
        dialogs->files.push_back({archive});
        changed = allRides;
        if (!quitAtFirstRead(archive)) return 2;
    } else if (run == "track") {
        const QString track = files.filePath(QStringLiteral("long.gpx"));
        if (!writeLongTrack(track, 800'000)) return 2;
        view->useActionDialogs(dialogs);
        dialogs->files.push_back({track});
        changed = allRides;
        if (!quitAtFirstRead(track)) return 2;
    } else if (run == "garmin-records") {
        const auto folder = test::garminExport(QDir(files.path()));
        if (!folder || !writeManyRecords(*folder)) return 2;
        view->useActionDialogs(std::make_shared<test::FolderPicked>(view, *folder));
        changed = [] { return 0; };
        if (!quitAtFirstRead(QDir(*folder).filePath(QStringLiteral("DI_CONNECT/DI-Connect-Fitness")))) return 2;
    } else if (run == "export") {
        // Three years of 200 activities each, so that each year takes a while to encode and write.
        for (const int year : {2022, 2023, 2024}) {
            const Date first = Date::fromTimeIntervalSince1970(double(QDateTime(QDate(year, 1, 10), QTime(8, 0), QTimeZone::utc()).toSecsSinceEpoch()));
            for (const auto& ride : ridesWithLongRoutes(200, first))
                if (!context.insert(ride)) return 2;
        }
        if (!context.save()) return 2;
        view->useActionDialogs(dialogs);
        dialogs->folders.push_back(QString::fromStdString(home + "/export"));
        if (!QDir().mkpath(QString::fromStdString(home + "/export"))) return 2;
        changed = allRides;
        // Once the sidebar has counted every year; then, once the first year's activities are gathered.
        QObject::connect(&view->model(), &MainWindowModel::summariesChanged, &ridgeloom, [&] {
            if (exportStarted || view->model().allYearSummaries().size() != 3) return;
            exportStarted = true;
            QTimer::singleShot(0, &ridgeloom, [&] {
                QMenu* archiveMenu = menuAction(view->exportMenu(), QStringLiteral("Ridgeloom Format"))->menu();
                menuAction(archiveMenu, QStringLiteral("Export All\u2026"))->trigger();
            });
        });
        QObject::connect(&view->model().exportState(), &RunStateSignals::changed, &ridgeloom, [&] {
            if (view->model().exportState().fields().exportCurrent >= 200) quitNow();
        });
    } else if (run == "tiles") {
        storeRidesAlongStreets(context);
        changed = [] { return 0; };
        // One activity is opened; its map's first tile is held, its headers sent and its body never.
        tiles.setHandler([&](const test::LoopbackHttpServer::Request&) {
            quitNow();
            test::LoopbackHttpServer::Response held{200, QByteArray(1000, 'x'), "image/png"};
            held.trickleMs = 3'600'000;
            return held;
        });
    } else {
        storeRidesAlongStreets(context);
        if (run == "geocode")
            changed = [&] { return countRides(context, [](const PersistedRide& r) { return r.city().has_value(); }); };
        else
            changed = [&] {
                return countRides(context, [](const PersistedRide& r) { return r.segments() && !r.segments()->empty(); });
            };
        QObject::connect(&context, &data::ModelContext::didSave, &ridgeloom, [&] { quitOnceChanged(); });
    }

    ridgeloom.showMainWindow();
    QTimer::singleShot(0, &ridgeloom, [&] {
        if (run == "garmin") {
            menuAction(view->importMenu(), QStringLiteral("Import from Garmin\u2026"))->trigger();
            quitting = true;
            say("stored 0");
            QTimer::singleShot(0, &ridgeloom, [&] {
                say("quitting");
                if (how == "command") ridgeloom.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
                else std::raise(SIGTERM);
            });
        } else if (run == "import") {
            menuAction(view->importMenu(), QStringLiteral("Import from ZIP\u2026"))->trigger();
        } else if (run == "archive") {
            menuAction(view->importMenu(), QStringLiteral("Import Ridgeloom Format\u2026"))->trigger();
        } else if (run == "track") {
            menuAction(view->importMenu(), QStringLiteral("Import from Strava\u2026"))->trigger();
        } else if (run == "garmin-records") {
            menuAction(view->importMenu(), QStringLiteral("Import from Garmin\u2026"))->trigger();
        } else if (run == "export") {
            // Started once the sidebar has counted the years.
        } else if (run == "tiles") {
            const auto rides = context.fetch<PersistedRide>();
            view->model().setSelectedRides({rides->front()->persistentModelID()}); // its map asks for tiles
        } else if (run == "geocode") {
            menuAction(view->geocodeMenu(), QStringLiteral("Geocode Missing"))->trigger();
        } else {
            const auto rides = context.fetch<PersistedRide>();
            std::unordered_set<data::PersistentIdentifier> all;
            for (const auto& ride : *rides) all.insert(ride->persistentModelID());
            view->model().setSelectedRides(all);
            emit view->model().startBatchDetectRequested(); // the button under the selection
        }
    });

    // As `main` ends, but with a bound that only catches a hang: whether the runs end must not depend on how busy
    // the machine is (what becomes of a task still going at the bound is RunsInProgress's own test).
    const int status = app.exec();
    readNotifier.reset();
    if (reads >= 0) ::close(reads);
    ridgeloom.stopRunsBeforeExit(std::chrono::minutes(1));
    // A run left by a wait cut short ends now, so that nothing of it is left when the process ends.
    releaseRecords();
    if (!RunsInProgress::shared().running().empty()) {
        QEventLoop loop;
        QObject::connect(&RunsInProgress::shared(), &RunsInProgress::emptied, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The last save as `main` makes it: what it could not keep goes to standard error and the status says so.
    const int lastSave = ridgeloom.exitStatusAfterLastSave();
    logger.waitUntilIdle();
    return status != 0 ? status : lastSave;
}
