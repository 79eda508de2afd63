// The application quit while one of its runs waits, as a process of its own: what a quit leaves suspended shows
// only when the process ends (the sanitizers' leak report, the exit status), so app_tests starts this program and
// judges how it ends. It does what `main` does, over the store, the place and map servers and the files of one
// scenario:
//
//   quit_during_run <geocode|detect|import|garmin> <command|close|signal|signal-twice> <home>
//
// with its data, settings and caches under <home>, which must exist.
// starts the batch geocoding, the batch street detection or a bulk import of a ZIP through the main window, and
// once the run has stored its first results (and so waits between two of its steps) quits the way the second
// argument says: the Quit command, closing the main window, or SIGTERM. It prints "stored <n>" (how many
// activities the run had changed by then) and "quitting" as the quit is asked for. "garmin" starts "Import from
// Garmin…", whose activity records are read on a worker this program holds, quits while they are read and lets
// the worker go once the quit waits for the runs; "signal-twice" sends a second SIGTERM then instead, and lets the
// worker go only after that wait. Every question that shows once the quit has begun is answered "Cancel" and
// printed as "asked <title>".

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QEventLoop>
#include <QMenuBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>
#include <QTimer>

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

    // What the run has changed so far; the quit comes once it is more than nothing.
    std::function<int()> changed;
    bool quitting = false;
    const auto quitOnceChanged = [&] {
        if (quitting) return;
        const int n = changed();
        if (n == 0) return;
        quitting = true;
        say("stored " + std::to_string(n));
        // From the event loop, as a key press or a signal comes.
        QTimer::singleShot(0, &ridgeloom, [&] {
            say("quitting");
            if (how == "command") ridgeloom.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
            else if (how == "close") ridgeloom.mainWindow()->close();
            else std::raise(SIGTERM);
        });
    };

    QTemporaryDir files;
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
        changed = [&] { return countRides(context, [](const PersistedRide&) { return true; }); };
        // Past the first batch save.
        QObject::connect(&view->model().importState(), &RunStateSignals::changed, &ridgeloom, [&] {
            if (view->model().importState().fields().importCurrent > 50) quitOnceChanged();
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
