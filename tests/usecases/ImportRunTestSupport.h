#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/PersistentLogger.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/StoreTestSupport.h"
#include "usecases/ImportFilesTestSupport.h"
#include "usecases/ImportRun.h"

namespace ridgeloom::test {

// Every report of a run, as text, in order. `onEvent` sees each one as it comes: a test cancels or ends the
// run there, at the step of its choosing.
class RecordingObserver : public ImportObserver {
public:
    QStringList events;
    std::optional<ImportSummary> summary;
    std::function<void(const QString&)> onEvent;

    // The reports that begin with `kind` ("failed ", "counted ", …), without it.
    QStringList reports(const QString& kind) const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(kind)) out << e.mid(kind.size());
        return out;
    }

    void importOpening(const QString& name) override { note(QStringLiteral("opening ") + name); }
    void importCounted(int count) override { note(QStringLiteral("counted ") + QString::number(count)); }
    void importHandling(int current) override { note(QStringLiteral("handling ") + QString::number(current)); }
    void importFailed(const QString& text) override { note(QStringLiteral("failed ") + text); }
    void importFinished(const ImportSummary& s) override
    {
        summary = s;
        note(QStringLiteral("finished"));
    }

private:
    void note(const QString& event)
    {
        events << event;
        if (onEvent) onEvent(event);
    }
};

// 8:00 UTC on the `d`th of March 2024, or another hour of it.
inline Date day(int d, int hour = 8)
{
    return Date::fromTimeIntervalSince1970(double(QDateTime(QDate(2024, 3, d), QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch()));
}

// Import runs into a store file of their own, with files in a folder of their own and a logger writing there.
class ImportRunTest : public ::testing::Test {
protected:
    ImportRunTest() : logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}) {}

    QString path(const QString& name) const { return dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes)
    {
        writeFile(path(name), bytes);
        return path(name);
    }

    QString zipOf(const QString& name, const std::vector<std::pair<QString, QByteArray>>& files,
                  const std::vector<std::pair<QString, QString>>& links = {})
    {
        return zipFiles(QDir(dir.path()), name, files, links);
    }

    // A ride of half an hour from `start`, stored; deleted (as the user deletes: kept, marked) at `deletedAt`.
    std::shared_ptr<PersistedRide> storeRide(Date start, std::optional<Date> deletedAt = std::nullopt)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(start);
        ride->setDistance(5000);
        ride->setDuration(1800);
        if (deletedAt) ride->setDeletedAt(*deletedAt);
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    static ImportRun::BulkSource bulk(const QString& source = QStringLiteral("ZIP Import"))
    {
        ImportRun::BulkSource b;
        b.source = source;
        return b;
    }
    static ImportRun::BulkSource garmin(std::vector<GarminActivity> summaries, bool replaceExisting)
    {
        ImportRun::BulkSource b = bulk(QStringLiteral("Garmin"));
        b.summaries = std::move(summaries);
        b.isGarmin = true;
        b.replaceExisting = replaceExisting;
        return b;
    }

    // The run, made on first use with `options`; reset `run` for one with other options.
    ImportRun& runner()
    {
        if (!run) run = std::make_unique<ImportRun>(store.context(), logger, observer, options);
        return *run;
    }

    // Each starts a run with `cancel`, waits for its end and answers its summary; `observer` holds only what
    // this run reported.
    ImportSummary importZips(const QStringList& archives, ImportRun::BulkSource source = bulk())
    {
        return toTheEnd(
            [&] { runDetached(runner().importZipArchives(archives, std::move(source), cancel), "Import"); });
    }
    ImportSummary importFiles(const QStringList& paths, const QString& source = QStringLiteral("Strava"))
    {
        return toTheEnd([&] { runDetached(runner().importActivityFiles(paths, source, cancel), "Import"); });
    }
    ImportSummary importArchives(const QStringList& paths)
    {
        return toTheEnd([&] { runDetached(runner().importArchives(paths, cancel), "Import"); });
    }

    int64_t storedCount() { return store.context().fetchCount(data::FetchDescriptor<PersistedRide>()).value(); }
    // With room on the disk again: the next save, then what a relaunch finds, in the order of storing.
    std::vector<std::shared_ptr<PersistedRide>> ridesAfterRoomAndRelaunch()
    {
        makeRoom(store.context());
        EXPECT_TRUE(store.context().save());
        run.reset();
        store.open();
        return store.context().fetch<PersistedRide>().value();
    }
    // What another connection to the store file finds: what the run saved.
    int64_t savedCount()
    {
        auto other = data::ModelContainer::make(storeSchema(), data::ModelConfiguration::onDisk(store.path()));
        if (!other) {
            ADD_FAILURE() << other.error().message;
            return -1;
        }
        return (*other)->mainContext().fetchCount(data::FetchDescriptor<PersistedRide>()).value();
    }

    // The messages logged under `category`, in order.
    std::vector<std::string> lines(const char* category)
    {
        logger.waitUntilIdle();
        std::vector<std::string> out;
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray tag = QByteArray("[") + category + "] ";
        for (const QByteArray& line : f.readAll().split('\n'))
            if (const int at = line.indexOf(tag); at >= 0) out.push_back(line.mid(at + tag.size()).toStdString());
        return out;
    }

    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger;
    RecordingObserver observer;
    ImportRun::Options options;
    CancellationToken cancel;
    std::unique_ptr<ImportRun> run; // last: it goes before what it reports to and writes into

private:
    template <class Start> ImportSummary toTheEnd(Start start)
    {
        observer.events.clear();
        observer.summary.reset();
        start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return observer.summary.has_value(); }, 60000));
        return observer.summary.value_or(ImportSummary{});
    }
};

} // namespace ridgeloom::test
