#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string_view>

#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "interchange/RideArchiveImporter.h"
#include "store/PersistedRide.h"

using namespace ridgeloom;

namespace {

// One run quit one way: the run's name in the log, what it changes in an activity (nothing for a run quit
// before it stores), and the line in which it counts what it did, when it writes one.
struct QuitCase {
    const char* run;
    const char* quit;
    const char* name;
    std::function<bool(const PersistedRide&)> changed;
    const char* countLine; // a pattern whose first capture is the count
    bool signalledTwice = false; // the quit's wait for the runs was cut short: the run is left, and named so
};

std::ostream& operator<<(std::ostream& out, const QuitCase& c) { return out << c.run << " + " << c.quit; }

class QuitDuringRun : public ::testing::TestWithParam<QuitCase> {};

// How one quit during a run went: what the program printed, how it ended and what its session log says.
struct Quitted {
    QByteArray out, err;
    QString log;
    int exitCode = -1;
    bool normalExit = false;
};

// Runs the program for `run` quit by `quit` in `home` until it ends, and tells how long after the quit that was.
Quitted quitDuring(const char* run, const char* quit, const QTemporaryDir& home)
{
    Quitted q;
    QProcess child;
    child.setProgram(QStringLiteral(RIDGELOOM_QUIT_DURING_RUN));
    child.setArguments({QString::fromLatin1(run), QString::fromLatin1(quit), home.path()});
    child.start();
    EXPECT_TRUE(child.waitForStarted(60000));

    // "stored <n>", then "quitting" as the quit is asked for.
    QElapsedTimer sinceQuit;
    while (!q.out.contains("quitting\n") && child.state() != QProcess::NotRunning && child.waitForReadyRead(240000))
        q.out += child.readAllStandardOutput();
    sinceQuit.start();
    EXPECT_TRUE(child.waitForFinished(240000)) << "still running after the quit";
    const qint64 exitMs = sinceQuit.elapsed();
    q.out += child.readAllStandardOutput();
    q.err = child.readAllStandardError();
    q.exitCode = child.exitCode();
    q.normalExit = child.exitStatus() == QProcess::NormalExit;
    std::cout << "  " << run << ", quit by " << quit << ": exited " << exitMs << " ms after the quit\n";
    for (const QFileInfo& file : QDir(home.filePath(QStringLiteral("data/Ridgeloom/Logs/Linux"))).entryInfoList({QStringLiteral("*.log")})) {
        QFile f(file.filePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        q.log += QString::fromUtf8(f.readAll());
    }
    return q;
}

// The process ended by itself with 0, and neither sanitizer had anything to say.
void expectCleanEnd(const Quitted& q)
{
    EXPECT_TRUE(q.out.contains("quitting\n")) << q.out.toStdString() << q.err.toStdString();
    EXPECT_TRUE(q.normalExit) << q.err.toStdString();
    EXPECT_EQ(q.exitCode, 0) << q.out.toStdString() << q.err.toStdString();
    EXPECT_FALSE(q.err.contains("LeakSanitizer")) << q.err.toStdString();
    EXPECT_FALSE(q.err.contains("AddressSanitizer")) << q.err.toStdString();
}

std::unique_ptr<data::ModelContainer> storeOf(const QTemporaryDir& home)
{
    auto made = makeContainer(home.filePath(QStringLiteral("data/Ridgeloom/Ridgeloom.store")).toStdString(),
                              PersistentLogger::shared());
    EXPECT_EQ(made.kind, StoreKind::local);
    return std::move(made.container);
}

} // namespace

// The application quits while a run waits between two of its steps (the Quit command, the main window's close, a
// signal): the run is cancelled and ends before the process does; what it stored stays stored and what it had not
// saved goes out with the quit's save; the session log says the quit stopped it; and nothing is left suspended, so
// the sanitizer build reports no leak and the process exits with 0. A run that would ask when it resumes inside the
// quit's wait asks nothing. A second signal during that wait ends it at once, and the run still going is named
// as left.
TEST_P(QuitDuringRun, TheRunEndsAndKeepsWhatItStoredAndTheProcessEndsCleanly)
{
    const QuitCase& c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Quitted q = quitDuring(c.run, c.quit, home);
    expectCleanEnd(q);
    const QByteArray& out = q.out;
    EXPECT_FALSE(out.contains("asked ")) << out.toStdString();

    const QRegularExpressionMatch storedAtQuit = QRegularExpression(QStringLiteral("stored (\\d+)\n")).match(QString::fromUtf8(out));
    ASSERT_TRUE(storedAtQuit.hasMatch()) << out.toStdString();
    const int atQuit = storedAtQuit.captured(1).toInt();
    ASSERT_EQ(atQuit > 0, c.changed != nullptr);

    // The session log: the run named as stopped by the quit, and its own count of what it did.
    const QString& log = q.log;
    const QString name = QStringLiteral("[App] ") + QString::fromLatin1(c.name);
    if (c.signalledTwice) {
        EXPECT_TRUE(log.contains(QStringLiteral("[App] Quit requested by a signal again: the quit waits no longer")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(name + QStringLiteral(" had not ended 60000 ms after the quit; left unfinished")))
            << log.toStdString();
    } else {
        EXPECT_TRUE(log.contains(name + QStringLiteral(" stopped by the quit"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("left unfinished"))) << log.toStdString();
    }
    if (!c.changed) return;

    // The store: everything the run had changed when the quit came, and all it says it did.
    const auto store = storeOf(home);
    ASSERT_TRUE(store);
    const auto rides = store->mainContext().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    int kept = 0;
    for (const auto& ride : *rides)
        if (c.changed(*ride)) ++kept;
    EXPECT_GE(kept, atQuit);
    if (c.countLine) {
        const QRegularExpressionMatch said = QRegularExpression(QString::fromLatin1(c.countLine)).match(log);
        ASSERT_TRUE(said.hasMatch()) << log.toStdString();
        EXPECT_EQ(kept, said.captured(1).toInt()) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    App, QuitDuringRun,
    ::testing::Values(
        QuitCase{"geocode", "command", "Batch geocoding", [](const PersistedRide& r) { return r.city().has_value(); },
                 R"(\[Geocode\] Geocoded (\d+) ride)"},
        QuitCase{"detect", "close", "Batch detection",
                 [](const PersistedRide& r) { return r.segments() && !r.segments()->empty(); }, nullptr},
        QuitCase{"import", "signal", "Import", [](const PersistedRide&) { return true; },
                 R"(\[Import\] ZIP Import import: (\d+) imported)"},
        QuitCase{"garmin", "command", "Garmin import", nullptr, nullptr},
        QuitCase{"garmin", "signal", "Garmin import", nullptr, nullptr},
        QuitCase{"garmin", "signal-twice", "Garmin import", nullptr, nullptr, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) {
        std::string name = std::string(info.param.run) + "_" + info.param.quit;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The quit comes while a run's work is on a worker or the network: the reading of a large archive, the encoding
// and writing of the years' archives, a tile a server holds. The work stops at its next question whether to go
// on, so the run ends soon after the quit; its log line says what it did and where it stopped, what it had not
// finished is not written, and tile loads end as the quit begins, without a word in the log.
class QuitDuringWork : public ::testing::Test {
protected:
    // The program for `run`, quit by `quit`, ended cleanly.
    Quitted quit(const char* run, const char* how)
    {
        EXPECT_TRUE(home.isValid());
        Quitted q = quitDuring(run, how, home);
        expectCleanEnd(q);
        return q;
    }
    // The first capture of `pattern` in a line the program printed; empty when none matched.
    static QString printed(const Quitted& q, const char* pattern)
    {
        const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromUtf8(q.out));
        EXPECT_TRUE(m.hasMatch()) << pattern << " in " << q.out.toStdString();
        return m.captured(1);
    }

    QTemporaryDir home;
};

TEST_F(QuitDuringWork, AnArchiveBeingReadStopsReadingAndStoresNothing)
{
    const Quitted q = quit("archive", "signal");
    const int holds = printed(q, "archive of (\\d+) activities\n").toInt();

    EXPECT_TRUE(q.log.contains(QStringLiteral("[App] Import stopped by the quit"))) << q.log.toStdString();
    EXPECT_FALSE(q.log.contains(QStringLiteral("left unfinished"))) << q.log.toStdString();
    // It stopped while reading, fewer of the archive's activities read than it holds.
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral(R"(\[Import\] Archive import: 0 imported, 0 skipped \(cancelled while reading big\.json, (\d+) activit(y|ies) of it read\))"))
            .match(q.log);
    ASSERT_TRUE(said.hasMatch()) << q.log.toStdString();
    EXPECT_LT(said.captured(1).toInt(), holds);

    const auto store = storeOf(home);
    ASSERT_TRUE(store);
    const auto rides = store->mainContext().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    EXPECT_TRUE(rides->empty());
}

TEST_F(QuitDuringWork, TheYearsExportStopsAtAYearAndLeavesOnlyWholeFiles)
{
    const Quitted q = quit("export", "signal");

    EXPECT_TRUE(q.log.contains(QStringLiteral("[App] Year archives export stopped by the quit"))) << q.log.toStdString();
    EXPECT_FALSE(q.log.contains(QStringLiteral("left unfinished"))) << q.log.toStdString();
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral(R"(Ridgeloom Format export cancelled: (\d) of 3 files written; stopped at (\d{4}), not written)"))
            .match(q.log);
    ASSERT_TRUE(said.hasMatch()) << q.log.toStdString();

    // The years newest first: those before the one it stopped at are written whole, and nothing else is there (no
    // temporary of the year it stopped in).
    const int written = said.captured(1).toInt(), stoppedAt = said.captured(2).toInt();
    EXPECT_EQ(stoppedAt, 2024 - written);
    QStringList expected;
    for (int year = 2024; year > stoppedAt; --year) expected << QStringLiteral("Ridgeloom_%1.json").arg(year);
    const QDir folder(home.filePath(QStringLiteral("export")));
    const QStringList there = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::Reversed);
    EXPECT_EQ(there, expected);
    for (const QString& name : there) {
        const auto read = RideArchiveImporter::readFile(folder.filePath(name));
        ASSERT_TRUE(read) << name.toStdString() << ": " << read.error();
        EXPECT_EQ(read->rides.size(), 200u) << name.toStdString();
    }
}

TEST_F(QuitDuringWork, TileLoadsEndAsTheQuitBeginsAndAreNotLogged)
{
    const Quitted q = quit("tiles", "command");
    const QString running = printed(q, "running at the wait: ([^\n]*)\n");
    EXPECT_FALSE(running.isEmpty());
    EXPECT_FALSE(running.contains(QStringLiteral("Tile load"))) << running.toStdString();
    EXPECT_FALSE(q.log.contains(QStringLiteral("Tile load"))) << q.log.toStdString();
}

// The quit comes while a worker reads a large file for a run: an activity file of 80 MB read and parsed for an
// import, the activity records of a Garmin export (80 MB in twenty files). The read stops at its next check, so the
// run ends soon after the quit; its line names where it stopped, and nothing it read is kept. A second signal ends
// the quit's wait at once: the run, told to stop all the same, still ends before the process does, and is named
// either as stopped or as left, whichever the quit saw first.
TEST(QuitDuringRead, TheReadStopsAtItsNextCheckAndNothingOfItIsKept)
{
    const struct {
        const char* run;
        const char* quit;
        const char* name;
        const char* said; // the run's own line
    } cases[] = {
        {"track", "command", "Import", "[Import] Activity files import: 0 of 1 imported (cancelled while reading long.gpx)"},
        {"track", "signal-twice", "Import", "[Import] Activity files import: 0 of 1 imported (cancelled while reading long.gpx)"},
        {"garmin-records", "command", "Garmin import", "[Import] Garmin import cancelled while reading the activity records"},
        {"garmin-records", "signal-twice", "Garmin import", "[Import] Garmin import cancelled while reading the activity records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.run) + " + " + c.quit);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const Quitted q = quitDuring(c.run, c.quit, home);
        expectCleanEnd(q);
        EXPECT_FALSE(q.out.contains("asked ")) << q.out.toStdString();
        EXPECT_TRUE(q.log.contains(QString::fromLatin1(c.said))) << q.log.toStdString();
        const QString name = QStringLiteral("[App] ") + QString::fromLatin1(c.name);
        const bool stopped = q.log.contains(name + QStringLiteral(" stopped by the quit"));
        if (std::string_view(c.quit) == "signal-twice") {
            EXPECT_TRUE(q.log.contains(QStringLiteral("[App] Quit requested by a signal again: the quit waits no longer")))
                << q.log.toStdString();
            EXPECT_TRUE(stopped || q.log.contains(name + QStringLiteral(" had not ended 60000 ms after the quit; left unfinished")))
                << q.log.toStdString();
        } else {
            EXPECT_TRUE(stopped) << q.log.toStdString();
            EXPECT_FALSE(q.log.contains(QStringLiteral("left unfinished"))) << q.log.toStdString();
        }

        const auto store = storeOf(home);
        ASSERT_TRUE(store);
        const auto rides = store->mainContext().fetch<PersistedRide>();
        ASSERT_TRUE(rides);
        EXPECT_TRUE(rides->empty());
    }
}
