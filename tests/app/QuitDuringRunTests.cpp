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

#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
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
    QProcess child;
    child.setProgram(QStringLiteral(RIDGELOOM_QUIT_DURING_RUN));
    child.setArguments({QString::fromLatin1(c.run), QString::fromLatin1(c.quit), home.path()});
    child.start();
    ASSERT_TRUE(child.waitForStarted(60000));

    // "stored <n>", then "quitting" as the quit is asked for.
    QByteArray out;
    QElapsedTimer sinceQuit;
    while (!out.contains("quitting\n") && child.state() != QProcess::NotRunning && child.waitForReadyRead(240000))
        out += child.readAllStandardOutput();
    sinceQuit.start();
    ASSERT_TRUE(child.waitForFinished(240000)) << "still running after the quit";
    const qint64 exitMs = sinceQuit.elapsed();
    out += child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    ASSERT_TRUE(out.contains("quitting\n")) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(out.contains("asked ")) << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(err.contains("LeakSanitizer")) << err.toStdString();
    EXPECT_FALSE(err.contains("AddressSanitizer")) << err.toStdString();
    std::cout << "  " << c.run << ", quit by " << c.quit << ": exited " << exitMs << " ms after the quit\n";

    const QRegularExpressionMatch storedAtQuit = QRegularExpression(QStringLiteral("stored (\\d+)\n")).match(QString::fromUtf8(out));
    ASSERT_TRUE(storedAtQuit.hasMatch()) << out.toStdString();
    const int atQuit = storedAtQuit.captured(1).toInt();
    ASSERT_EQ(atQuit > 0, c.changed != nullptr);

    // The session log: the run named as stopped by the quit, and its own count of what it did.
    QString log;
    for (const QFileInfo& file : QDir(home.filePath(QStringLiteral("data/Ridgeloom/Logs/Linux"))).entryInfoList({QStringLiteral("*.log")})) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        log += QString::fromUtf8(f.readAll());
    }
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
    auto made = makeContainer(home.filePath(QStringLiteral("data/Ridgeloom/Ridgeloom.store")).toStdString(),
                              PersistentLogger::shared());
    ASSERT_EQ(made.kind, StoreKind::local);
    const auto rides = made.container->mainContext().fetch<PersistedRide>();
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
