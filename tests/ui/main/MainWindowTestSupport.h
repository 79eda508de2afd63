/*
 * Gives each test its own temporary directory holding a store, a settings file and a log folder,
 * plus a calendar pinned in UTC. Tests seed rides with addRide, build a MainWindowModel through
 * loadedModel, which passes options() and blocks until the initial load finishes, and read the
 * logger's "Persistence" output back with persistenceLines. The dir member has to be ready before
 * defaults and logger are built from its paths.
 */
#pragma once

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "store/StoreTestSupport.h"
#include "support/RunStateTestSeam.h"
#include "ui/main/MainWindowModel.h"

namespace ridgeloom::test {

// A store file, settings and a logger of their own, and a calendar fixed at 15 June 2024 in UTC.
class MainWindowFixture : public ::testing::Test {
protected:
    MainWindowFixture()
        : defaults(dir.filePath(QStringLiteral("settings.ini"))),
          logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))})
    {
        calendar.timeZone = QTimeZone::utc();
        calendar.now = at(2024, 6, 15);
    }

    // Turns a civil time in the given zone into a Date, at noon UTC by default. For example,
    // at(2024, 6, 15) is 2024-06-15 12:00 UTC, or 1718452800 seconds.
    static Date at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0,
                   const QTimeZone& zone = QTimeZone::utc())
    {
        const QDateTime t(QDate(year, month, day), QTime(hour, minute, second), zone);
        return Date::fromTimeIntervalSince1970(double(t.toSecsSinceEpoch()));
    }

    // Each ride lasts 30 minutes. With save false the caller can insert many rides and save them
    // together. EXPECT rather than ASSERT lets the ride be returned even when an insert fails.
    std::shared_ptr<PersistedRide> addRide(Date date, double distance = 10000, bool save = true)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(date);
        ride->setDistance(distance);
        ride->setDuration(1800);
        EXPECT_TRUE(store.context().insert(ride));
        if (save) {
            EXPECT_TRUE(store.context().save());
        }
        return ride;
    }

    MainWindowModel::Options options(std::optional<QString> version = QStringLiteral("1.4.2"))
    {
        MainWindowModel::Options o;
        o.defaults = &defaults;
        o.logger = &logger;
        o.appVersion = std::move(version);
        o.calendar = calendar;
        // The model's clock reads 18:00 on the calendar's day, six hours after calendar.now.
        o.now = [] { return at(2024, 6, 15, 18); };
        return o;
    }

    std::unique_ptr<MainWindowModel> loadedModel()
    {
        auto m = std::make_unique<MainWindowModel>(store.context(), options());
        m->initialLoad();
        // qWaitFor runs the event loop until the load reports done, or until it times out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m->hasLoaded(); }));
        return m;
    }

    // The messages logged under "Persistence".
    std::vector<std::string> persistenceLines()
    {
        // Pending writes have to reach the file before it is read.
        logger.waitUntilIdle();
        std::vector<std::string> out;
        // Only the first listed file is read. With no file, value(0) is an empty path, the open
        // fails and the result is empty.
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int at = line.indexOf("[Persistence] ");
            // 14 is the length of "[Persistence] ", so only the message after the tag is kept.
            if (at >= 0) out.push_back(line.mid(at + 14).toStdString());
        }
        return out;
    }

    // Members are built in declaration order, so dir must come before defaults and logger, whose
    // constructors use its paths.
    QTemporaryDir dir;
    StoreFile store;
    UserDefaults defaults;
    PersistentLogger logger;
    RideHistoryQuery::Calendar calendar;
};

} // namespace ridgeloom::test
