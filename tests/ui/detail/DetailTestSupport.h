#pragma once

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <memory>

#include "analysis/AnalysisTestSupport.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/StoreTestSupport.h"
#include "platform/geocoding/RequestSpacer.h"
#include "support/PlaceNamingStack.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom::test {

// A store file, settings and a logger of their own, American English texts and UTC.
class DetailFixture : public ::testing::Test {
protected:
    DetailFixture()
        : defaults(dir.filePath(QStringLiteral("settings.ini"))),
          logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))})
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    RideDetailModel::Options options()
    {
        RideDetailModel::Options o;
        o.defaults = &defaults;
        o.logger = &logger;
        o.timeZone = QTimeZone::utc();
        o.now = [this] { return clock; };
        o.placeServices = &placeStack.services();
        if (holdMapReadyGuards) o.startMapReadyGuard = [this](std::function<void()> open) { heldGuards.push_back(std::move(open)); };
        return o;
    }

    std::unique_ptr<RideDetailModel> makeModel()
    {
        return std::make_unique<RideDetailModel>(store.context(), options());
    }

    // A stored ride starting at `start` (13 Dec 2026 15:04:05 UTC unless given), edited by `setup` first.
    template <class Setup>
    std::shared_ptr<PersistedRide> addRide(Setup setup, Date start = Date(818867045.0))
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(start);
        ride->setDuration(1800);
        setup(*ride);
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }
    std::shared_ptr<PersistedRide> addRide() { return addRide([](PersistedRide&) {}); }

    // A pane of `size` on screen showing `ride`, its load done.
    std::unique_ptr<MacRideDetailView> shownPane(const std::shared_ptr<PersistedRide>& ride, QSize size = {1000, 900})
    {
        return shownPane(options(), ride, size);
    }
    std::unique_ptr<MacRideDetailView> shownPane(RideDetailModel::Options o, const std::shared_ptr<PersistedRide>& ride,
                                                 QSize size = {1000, 900})
    {
        auto pane = std::make_unique<MacRideDetailView>(store.context(), std::move(o));
        pane->resize(size);
        pane->show();
        pane->setRide(ride);
        EXPECT_TRUE(pane->model().waitForLoad());
        QApplication::processEvents();
        return pane;
    }

    // Shows `ride` and waits for its load.
    void show(RideDetailModel& model, const std::shared_ptr<PersistedRide>& ride)
    {
        model.setRide(ride);
        ASSERT_TRUE(model.waitForLoad());
    }

    // A route of `count` points 10 s apart moving north from the ride's start.
    static std::vector<RoutePoint> route(Date start, int count, double altitude = 100.0)
    {
        std::vector<RoutePoint> points;
        for (int i = 0; i < count; ++i)
            points.push_back(point(start.timeIntervalSinceReferenceDate() + 10.0 * i, 40.0 * i, altitude + i));
        return points;
    }

    QString logText()
    {
        logger.waitUntilIdle();
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A folder nothing can be written into: read-only, or, for a user whom permissions do not stop, one
    // whose every write fails (Linux's read-only /proc/self/fdinfo, which cannot hold new files).
    QString lockedFolder()
    {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QDir(dir.path()).mkpath(QStringLiteral("locked"));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile probe(locked + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly)) return locked;
        probe.close();
        probe.remove();
        return QStringLiteral("/proc/self/fdinfo");
    }

    [[nodiscard]] static QCoro::Task<void> noWait(std::chrono::milliseconds) { co_return; }

    // A park, three towns and a county on the place services of 127.0.0.1; the pane's city lookups go there.
    static PlaceWorld placeWorld()
    {
        PlaceWorld world;
        world.towns = {{"Boulder", {39.95, -105.35, 40.10, -105.15}},
                       {"Lyons", {40.20, -105.30, 40.25, -105.25}},
                       {"Fiesch", {46.40, 8.10, 46.60, 8.40}}};
        world.parks = {{"Chautauqua Open Space", {39.99, -105.29, 40.01, -105.26}}};
        world.county = "Somewhere County";
        return world;
    }

    QTemporaryDir dir;
    PlaceServiceStandIns places{placeWorld()};
    geocoding::RequestSpacer spacer{std::chrono::milliseconds(0), {}, noWait};
    PlaceNamingStack placeStack{places, nullptr, spacer, noWait};
    StoreFile store;
    UserDefaults defaults;
    PersistentLogger logger;
    Date clock = Date(818900000.0);
    // When set before a model is made, the map-ready guards of its loads wait in heldGuards until called.
    bool holdMapReadyGuards = false;
    std::vector<std::function<void()>> heldGuards;
};

} // namespace ridgeloom::test
