// The application quit while one of its runs waits, as a process of its own: what a quit leaves suspended shows
// only when the process ends (the sanitizers' leak report, the exit status), so app_tests starts this program and
// judges how it ends. It does what `main` does, over the store, the place and map servers and the files of one
// scenario:
//
//   quit_during_run <geocode|detect|import> <command|close|signal> <home>
//
// with its data, settings and caches under <home>, which must exist.
// starts the batch geocoding, the batch street detection or a bulk import of a ZIP through the main window, and
// once the run has stored its first results (and so waits between two of its steps) quits the way the second
// argument says: the Quit command, closing the main window, or SIGTERM. It prints "stored <n>" (how many
// activities the run had changed by then) and "quitting" as the quit is asked for.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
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
#include "platform/ui/PaintStyle.h"
#include "store/PersistedRide.h"
#include "support/LoopbackHttpServer.h"
#include "support/PlaceServiceStandIns.h"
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
    if (run == "import") {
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
        if (run == "import") {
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
    // The last save as `main` makes it: what it could not keep goes to standard error and the status says so.
    const int lastSave = ridgeloom.exitStatusAfterLastSave();
    logger.waitUntilIdle();
    return status != 0 ? status : lastSave;
}
