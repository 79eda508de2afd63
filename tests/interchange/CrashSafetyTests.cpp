// A process importing rides is killed at random points; the store it leaves is whole.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

#include "store/PersistedRide.h"
#include "store/StoreTestSupport.h"

using namespace ridgeloom;

TEST(CrashSafety, EveryRideReportedSavedSurvivesAKillAtAnyPoint)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("store.sqlite")).toStdString();
    std::random_device seed;
    std::mt19937 random(seed());
    std::vector<std::pair<std::string, size_t>> reported;
    for (int run = 0; run < 6; ++run) {
        // The kill comes once the importer has reported a random number of rides, then after a random pause of up to
        // a save's length, so it lands anywhere in the next save. The pause only moves the point; what is checked
        // does not depend on it.
        const int ridesBeforeKill = 1 + int(random() % 8);
        const auto pauseMicroseconds = static_cast<unsigned long>(random() % 40000);
        SCOPED_TRACE("killed after " + std::to_string(ridesBeforeKill) + " rides and " + std::to_string(pauseMicroseconds) + " us");
        QProcess importer;
        importer.start(QStringLiteral(RIDGELOOM_CRASHING_IMPORTER), {QString::fromStdString(path)});
        ASSERT_TRUE(importer.waitForStarted(60000));
        QByteArray output;
        while (output.count('\n') < ridesBeforeKill) {
            // It never stops by itself; a generous wait only catches a hung or failed importer.
            ASSERT_TRUE(importer.waitForReadyRead(120000)) << "exit code " << importer.exitCode();
            output += importer.readAllStandardOutput();
        }
        QThread::usleep(pauseMicroseconds);
        ASSERT_EQ(importer.state(), QProcess::Running) << "exit code " << importer.exitCode();
        importer.kill(); // SIGKILL
        ASSERT_TRUE(importer.waitForFinished(60000));
        output += importer.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            const auto parts = line.split(' ');
            // Each save's lines reach the pipe in one write, so they are whole or absent.
            if (parts.size() == 2 && !parts[1].isEmpty()) reported.emplace_back(parts[0].toStdString(), parts[1].toULongLong());
        }

        data::Database db;
        ASSERT_TRUE(db.open(path));
        data::Statement check(db, "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), SQLITE_ROW);
        EXPECT_EQ(check.columnText(0), "ok");
    }
    ASSERT_FALSE(reported.empty());

    auto container = data::ModelContainer::make(test::storeSchema(), data::ModelConfiguration::onDisk(path));
    ASSERT_TRUE(container);
    for (const auto& [id, points] : reported) {
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = PersistedRide::Attr::rideID == *Uuid::fromString(id);
        const auto rides = (*container)->mainContext().fetch(d);
        ASSERT_TRUE(rides);
        ASSERT_EQ(rides->size(), 1u) << id;
        EXPECT_EQ(rides->front()->routePoints()->size(), points) << id;
        EXPECT_EQ(points, 600u);
        EXPECT_FALSE(rides->front()->hasUnreadableData());
    }
}
