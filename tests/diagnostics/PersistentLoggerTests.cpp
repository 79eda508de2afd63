/*
 * Exercises the persistent logger against a temporary folder. Covered: the session file named from
 * the clock at creation, its banner and line format, and the minimum level read from the logLevel
 * setting at each call. Also covered: order and timestamps of queued lines, listing and sizing
 * across platform folders, retention by creation date, deletion, following the data home,
 * destruction with queued work, and saveLogged. The fixture injects a settable clock and a
 * creation-date table, both read under a mutex. Files are read only after waitUntilIdle, since
 * lines are queued and written later.
 */
#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/Expected.h"
#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {
namespace {

using Level = PersistentLogger::Level;
using Platform = PersistentLogger::Platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QDateTime localTime(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

// A file that cannot be opened reads as empty, so a missing session fails the content checks
// instead of throwing.
std::string readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Creates the parent folders first; the one-byte default is enough where only a file's presence or
// age matters.
void writeFile(const QString& path, const QByteArray& contents = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
}

// The two lines each session starts with. An empty application version shows as unknown, and the
// build text comes from a compile definition.
std::string banner(const std::string& version = "unknown")
{
    return "=== Ridgeloom Log Session Started ===\n    Platform: Linux | Version: " + version
        + " | Build: " RIDGELOOM_EXPECTED_BUILD "\n";
}

// The messages of the lines written under one category, in file order.
std::vector<std::string> messages(const std::string& contents, const std::string& category = "Test")
{
    std::vector<std::string> out;
    const std::string marker = "] [" + category + "] ";
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        const std::string line = contents.substr(start, end - start);
        // Lines without the marker, such as the banner or other categories, are skipped. A message
        // with line breaks contributes only its first line, since the split is on every newline.
        const size_t at = line.find(marker);
        if (at != std::string::npos)
            out.push_back(line.substr(at + marker.size()));
        start = end + 1;
    }
    return out;
}

class PersistentLoggerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A test may clear this to make the logger take its root from the data home instead.
    QString root = dir.filePath(QStringLiteral("Logs"));
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.conf"))};
    // Set false before makeLogger to make the retention cutoff uncomputable; otherwise the logger
    // keeps its default cutoff.
    bool cutoffComputable = true;

    void setNow(const QDateTime& time)
    {
        std::lock_guard lock(mutex_);
        now_ = time;
    }

    void setCreated(const QString& path, const QDateTime& time)
    {
        std::lock_guard lock(mutex_);
        created_[path] = time;
    }

    // The default stamp is the fixture clock to the second, so 07:30:15.042 gives 073015 and names
    // the file a new logger opens; this computer's sessions go under Linux.
    QString sessionPath(const QString& stamp = QStringLiteral("2024-06-01_073015")) const
    {
        return root + QStringLiteral("/Linux/session_") + stamp + QStringLiteral(".log");
    }

    QString folder(Platform platform) const
    {
        const std::string_view name = PersistentLogger::text(platform);
        return root + QLatin1Char('/') + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }

    std::unique_ptr<PersistentLogger> makeLogger()
    {
        PersistentLogger::Environment env;
        env.logsRoot = root;
        env.now = [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
        // Paths never registered with setCreated have no creation date, like the undated file in
        // the retention tests.
        env.creationDate = [this](const QString& path) -> std::optional<QDateTime> {
            std::lock_guard lock(mutex_);
            const auto it = created_.find(path);
            if (it == created_.end())
                return std::nullopt;
            return it->second;
        };
        if (!cutoffComputable)
            env.retentionCutoff = [](const QDateTime&) { return std::optional<QDateTime>(); };
        env.defaults = &defaults;
        return std::make_unique<PersistentLogger>(std::move(env));
    }

    // Logs one event per level, each with its level text as the message, and returns what was written.
    std::vector<std::string> writtenLevels()
    {
        // Each call makes a new logger on the unchanged clock, so it opens the same session path.
        // The exact comparisons across cases show a new logger starts that file anew rather than
        // appending.
        auto logger = makeLogger();
        for (const Level level : {Level::debug, Level::info, Level::warn, Level::error})
            logger->log(level, "Test", std::string(PersistentLogger::text(level)));
        logger->waitUntilIdle();
        return messages(readFile(sessionPath()));
    }

private:
    std::mutex mutex_;
    QDateTime now_ = localTime(2024, 6, 1, 7, 30, 15, 42);
    std::map<QString, QDateTime> created_;
};

TEST(PersistentLoggerLevels, TextsAndExactParsing)
{
    EXPECT_LT(Level::debug, Level::info);
    EXPECT_LT(Level::info, Level::warn);
    EXPECT_LT(Level::warn, Level::error);
    for (const Level level : {Level::debug, Level::info, Level::warn, Level::error})
        EXPECT_EQ(PersistentLogger::level(PersistentLogger::text(level)), level);
    // Parsing is exact and case-sensitive: lowercase, mixed case, padding, the longer word and the
    // empty string are all rejected.
    for (const char* text : {"warn", "Info", " INFO", "INFO ", "WARNING", ""})
        EXPECT_EQ(PersistentLogger::level(text), std::nullopt) << text;
    EXPECT_EQ(PersistentLogger::text(Platform::watchOS), "watchOS");
}

TEST_F(PersistentLoggerTest, WritesBannerThenOneLinePerEvent)
{
    for (const auto& [version, expected] : {std::pair{"2.3.1", "2.3.1"}, std::pair{"", "unknown"}}) {
        // Two passes: a set version shows as is, an empty one as unknown; each pass's new logger
        // rewrites the same session file.
        QCoreApplication::setApplicationVersion(QString::fromUtf8(version));
        auto logger = makeLogger();
        logger->log(Level::info, "MetricKit", "CrashReportingService started");
        // Non-ASCII text is written as UTF-8, as the expected bytes show.
        logger->log(Level::error, QStringLiteral("Geocode"), QStringLiteral("Caf\u00e9 \u2014 none"));
        logger->waitUntilIdle();
        EXPECT_EQ(readFile(sessionPath()),
                  banner(expected)
                      + "[2024-06-01 07:30:15.042] [Linux] [INFO] [MetricKit] CrashReportingService started\n"
                        "[2024-06-01 07:30:15.042] [Linux] [ERROR] [Geocode] Caf\xC3\xA9 \xE2\x80\x94 none\n");
    }
    // Resets the version so the unknown default of banner() matches in later tests.
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(PersistentLoggerTest, MinimumLevelComesFromTheSetting)
{
    struct Case {
        std::optional<QString> setting;
        std::vector<std::string> written;
    };
    // Absent gives INFO and up, and a text that does not parse exactly, such as warning or
    // lowercase info, falls back to that default. Only an exact DEBUG admits debug lines.
    const std::vector<Case> cases = {
        {std::nullopt, {"INFO", "WARN", "ERROR"}},
        {QStringLiteral("WARN"), {"WARN", "ERROR"}},
        {QStringLiteral("warning"), {"INFO", "WARN", "ERROR"}},
        {QStringLiteral("info"), {"INFO", "WARN", "ERROR"}},
        {QStringLiteral("DEBUG"), {"DEBUG", "INFO", "WARN", "ERROR"}},
        {QStringLiteral("ERROR"), {"ERROR"}},
    };
    for (const Case& c : cases) {
        if (c.setting)
            defaults.setString(QStringLiteral("logLevel"), *c.setting);
        else
            defaults.remove(QStringLiteral("logLevel"));
        EXPECT_EQ(writtenLevels(), c.written) << (c.setting ? c.setting->toStdString() : "(absent)");
    }
}

TEST_F(PersistentLoggerTest, ChangedLevelAppliesToTheNextCall)
{
    auto logger = makeLogger();
    // The setting is read at each log call, not when the logger is made, so each change takes
    // effect on the very next line.
    defaults.setString(QStringLiteral("logLevel"), QStringLiteral("ERROR"));
    logger->log(Level::warn, "Test", "dropped");
    defaults.setString(QStringLiteral("logLevel"), QStringLiteral("DEBUG"));
    logger->log(Level::debug, "Test", "kept");
    defaults.remove(QStringLiteral("logLevel"));
    logger->log(Level::debug, "Test", "dropped again");
    logger->log(Level::info, "Test", "kept again");
    logger->waitUntilIdle();
    EXPECT_THAT(messages(readFile(sessionPath())), ElementsAre("kept", "kept again"));
}

TEST_F(PersistentLoggerTest, LinesKeepCallOrderAndCallTime)
{
    auto logger = makeLogger();
    // The clock crosses the year between calls, yet both lines stay in the file named at creation,
    // each stamped with its own call's time. The 300 more lines check order under a longer queue.
    setNow(localTime(2024, 12, 31, 23, 59, 59, 999));
    logger->log(Level::info, "Test", "first");
    setNow(localTime(2025, 1, 1, 0, 0, 0, 7));
    logger->log(Level::info, "Test", "second");
    std::vector<std::string> expected = {"first", "second"};
    for (int i = 0; i < 300; ++i) {
        logger->log(Level::info, "Test", std::to_string(i));
        expected.push_back(std::to_string(i));
    }
    logger->waitUntilIdle();
    const std::string contents = readFile(sessionPath());
    EXPECT_EQ(messages(contents), expected);
    EXPECT_NE(contents.find("[2024-12-31 23:59:59.999] [Linux] [INFO] [Test] first\n"
                            "[2025-01-01 00:00:00.007] [Linux] [INFO] [Test] second\n"),
              std::string::npos);
}

TEST_F(PersistentLoggerTest, MessageWithLineBreaksIsWrittenUnchanged)
{
    auto logger = makeLogger();
    // Line breaks are not escaped, so the continuation lines carry no prefix.
    logger->log(Level::warn, "Import", "line one\nline two\n  [indented]");
    logger->waitUntilIdle();
    EXPECT_EQ(readFile(sessionPath()),
              banner() + "[2024-06-01 07:30:15.042] [Linux] [WARN] [Import] line one\nline two\n  [indented]\n");
}

TEST_F(PersistentLoggerTest, ListsLogFilesNewestFirst)
{
    const QString ios = folder(Platform::iOS);
    writeFile(ios + QStringLiteral("/session_2024-05-31_235959.log"), "12345");
    writeFile(ios + QStringLiteral("/session_2024-06-01_073015.log"), "123");
    // Of these, only the two session files are listed. The upper-case extension, the hidden file,
    // the text file and the folder named like a log are left out, and nothing inside that folder
    // is listed.
    writeFile(ios + QStringLiteral("/x.LOG"));
    writeFile(ios + QStringLiteral("/.old.log"));
    writeFile(ios + QStringLiteral("/notes.txt"));
    writeFile(ios + QStringLiteral("/nested.log/inner.log"));

    auto logger = makeLogger();
    logger->waitUntilIdle();

    EXPECT_THAT(logger->logFiles(Platform::iOS), ElementsAre(ios + QStringLiteral("/session_2024-06-01_073015.log"),
                                                             ios + QStringLiteral("/session_2024-05-31_235959.log")));
    EXPECT_THAT(logger->logFiles(Platform::watchOS), IsEmpty());
    // The macOS listing holds this computer's own session from the Linux folder.
    EXPECT_THAT(logger->logFiles(Platform::macOS), ElementsAre(sessionPath()));

    // Equal names keep the platform order (iOS before macOS).
    const auto all = logger->allLogFiles();
    ASSERT_EQ(all.size(), 3u);
    // allLogFiles merges every platform by file name, newest first.
    EXPECT_EQ(all[0], std::pair(Platform::iOS, ios + QStringLiteral("/session_2024-06-01_073015.log")));
    EXPECT_EQ(all[1], std::pair(Platform::macOS, sessionPath()));
    EXPECT_EQ(all[2], std::pair(Platform::iOS, ios + QStringLiteral("/session_2024-05-31_235959.log")));

    // The missing watchOS folder counts nothing.
    EXPECT_EQ(logger->totalLogSize(), 5 + 3 + static_cast<int64_t>(banner().size()));
}

TEST_F(PersistentLoggerTest, FoldersFollowTheDataHomeOnEveryUse)
{
    QTemporaryDir first;
    QTemporaryDir second;
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", first.path().toUtf8());
    // With root cleared, the logger derives its folders from XDG_DATA_HOME plus Ridgeloom/Logs.
    // The checks after the switch show it reads the variable again on every call.
    root.clear();
    {
        auto logger = makeLogger();
        logger->waitUntilIdle();
        EXPECT_EQ(logger->logsRootDirectory(), first.path() + QStringLiteral("/Ridgeloom/Logs"));
        EXPECT_TRUE(QFileInfo::exists(first.path() + QStringLiteral("/Ridgeloom/Logs/Linux/session_2024-06-01_073015.log")));

        qputenv("XDG_DATA_HOME", second.path().toUtf8());
        const QString diagnostics = second.path() + QStringLiteral("/Ridgeloom/Logs/Diagnostics");
        // diagnosticsDirectory makes its folder on demand, and the session written under the first
        // home is not listed under the second.
        EXPECT_FALSE(QFileInfo::exists(diagnostics));
        EXPECT_EQ(logger->diagnosticsDirectory(), diagnostics);
        EXPECT_TRUE(QFileInfo(diagnostics).isDir());
        EXPECT_THAT(logger->logFiles(Platform::macOS), IsEmpty());
    }
    // Restores the variable as it was, unsetting it if it was absent, so later tests see the
    // original data home.
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

// Files around the seven-day cutoff: with the clock at 07:30:15.042 on 1 June the cutoff is that
// time on 25 May, so eight days old goes and six stays.
class RetentionTest : public PersistentLoggerTest {
protected:
    QDateTime now = localTime(2024, 6, 1, 7, 30, 15, 42);
    QString oldIos, recentIos, oldWatch, oldMac, undated, atCutoff, oldMetrics, oldHidden, recentDiagnostic;

    void SetUp() override
    {
        oldIos = folder(Platform::iOS) + QStringLiteral("/session_2024-05-24_080000.log");
        recentIos = folder(Platform::iOS) + QStringLiteral("/session_2024-05-26_080000.log");
        oldWatch = folder(Platform::watchOS) + QStringLiteral("/session_2024-05-20_080000.log");
        oldMac = sessionPath(QStringLiteral("2024-05-24_070000"));
        undated = folder(Platform::iOS) + QStringLiteral("/undated.log");
        atCutoff = folder(Platform::watchOS) + QStringLiteral("/at-cutoff.log");
        const QString diagnostics = root + QStringLiteral("/Diagnostics");
        oldMetrics = diagnostics + QStringLiteral("/metrics_2024-05-24_080000.json");
        oldHidden = diagnostics + QStringLiteral("/.partial");
        recentDiagnostic = diagnostics + QStringLiteral("/diagnostic_2024-05-26_080000.json");

        const QDateTime eightDaysAgo = now.addDays(-8);
        for (const QString& path : {oldIos, oldWatch, oldMac, oldMetrics, oldHidden}) {
            writeFile(path);
            setCreated(path, eightDaysAgo);
        }
        for (const QString& path : {recentIos, recentDiagnostic}) {
            writeFile(path);
            setCreated(path, now.addDays(-6));
        }
        writeFile(undated);
        writeFile(atCutoff);
        // Exactly seven days old sits at the cutoff and is kept, so only files created strictly
        // before it are removed.
        setCreated(atCutoff, now.addDays(-7));
        // The session file this launch creates claims to be old: it must stay anyway.
        setCreated(sessionPath(), now.addDays(-30));
    }
};

TEST_F(RetentionTest, RemovesFilesCreatedMoreThanSevenDaysAgo)
{
    auto logger = makeLogger();
    logger->waitUntilIdle();
    // Old files go from every platform folder and from the diagnostics folder, hidden ones
    // included.
    for (const QString& path : {oldIos, oldWatch, oldMac, oldMetrics, oldHidden})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    // Undated files stay, and so does this launch's own session despite its claimed age.
    for (const QString& path : {recentIos, recentDiagnostic, undated, atCutoff, sessionPath()})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(RetentionTest, KeepsEverythingWhenTheCutoffCannotBeComputed)
{
    // With no cutoff nothing is removed, old or new.
    cutoffComputable = false;
    auto logger = makeLogger();
    logger->waitUntilIdle();
    for (const QString& path : {oldIos, recentIos, oldWatch, oldMac, undated, atCutoff, oldMetrics, oldHidden,
                                recentDiagnostic, sessionPath()})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST(PersistentLoggerRetention, DefaultCutoffIsSevenCalendarDaysBack)
{
    const QDateTime now = localTime(2024, 6, 1, 7, 30, 15, 42);
    // Seven calendar days back from 07:30:15.042 on 1 June is the same clock time on 25 May; an
    // invalid time has no cutoff.
    EXPECT_EQ(PersistentLogger::defaultRetentionCutoff(now), localTime(2024, 5, 25, 7, 30, 15, 42));
    EXPECT_EQ(PersistentLogger::defaultRetentionCutoff(QDateTime()), std::nullopt);
}

TEST_F(PersistentLoggerTest, DeleteAllLogsStartsAFreshSession)
{
    writeFile(folder(Platform::iOS) + QStringLiteral("/session_2024-05-30_080000.log"));
    writeFile(folder(Platform::watchOS) + QStringLiteral("/session_2024-05-30_090000.log"));
    writeFile(sessionPath(QStringLiteral("2024-05-30_100000")));
    const QString payload = root + QStringLiteral("/Diagnostics/metrics_2024-05-30_080000.json");
    writeFile(payload);

    auto logger = makeLogger();
    logger->log(Level::info, "Test", "before");
    setNow(localTime(2024, 6, 1, 8, 0, 0, 500));
    // Deletes every platform's sessions, this launch's included, and opens a new one named by the
    // clock at that moment, 08:00:00.500 giving 080000. The line logged before goes with the old
    // file.
    logger->deleteAllLogs();
    logger->log(Level::info, "Test", "after");
    logger->waitUntilIdle();

    const QString fresh = sessionPath(QStringLiteral("2024-06-01_080000"));
    EXPECT_THAT(logger->logFiles(Platform::macOS), ElementsAre(fresh));
    EXPECT_THAT(logger->logFiles(Platform::iOS), IsEmpty());
    EXPECT_THAT(logger->logFiles(Platform::watchOS), IsEmpty());
    EXPECT_EQ(readFile(fresh), banner() + "[2024-06-01 08:00:00.500] [Linux] [INFO] [Test] after\n");
    // Diagnostics payloads are not session logs and survive the deletion.
    EXPECT_TRUE(QFileInfo::exists(payload));
}

// Sessions an earlier version wrote under "macOS" belong to this computer: listed with its own, newest first,
// counted in the storage total and deleted with the rest.
TEST_F(PersistentLoggerTest, EarlierDesktopFolderIsReadAsThisComputer)
{
    const QString legacy = root + QStringLiteral("/macOS");
    const QString older = legacy + QStringLiteral("/session_2024-05-30_080000.log");
    const QString newer = legacy + QStringLiteral("/session_2024-06-02_080000.log");
    writeFile(older, "1234");
    writeFile(newer, "12");

    auto logger = makeLogger();
    logger->waitUntilIdle();
    // Merged by name with the current session: 06-02, then 06-01, then 05-30.
    EXPECT_THAT(logger->logFiles(Platform::macOS), ElementsAre(newer, sessionPath(), older));
    EXPECT_EQ(logger->totalLogSize(), 4 + 2 + static_cast<int64_t>(banner().size()));

    logger->deleteAllLogs();
    logger->waitUntilIdle();
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_FALSE(QFileInfo::exists(newer));
    // The clock has not moved, so the fresh session takes the same name as before.
    EXPECT_THAT(logger->logFiles(Platform::macOS), ElementsAre(sessionPath()));
}

TEST_F(PersistentLoggerTest, DestroyedLoggerLeavesOnlyWholeLines)
{
    {
        auto logger = makeLogger();
        for (int i = 0; i < 200; ++i)
            logger->log(Level::info, "Test", std::to_string(i));
    } // destroyed with work still queued
    const std::string contents = readFile(sessionPath());
    // What was written by destruction begins with the banner, holds the first lines in order with
    // none skipped, and ends on a newline, so no line is cut.
    ASSERT_EQ(contents.rfind(banner(), 0), 0u);
    const std::vector<std::string> written = messages(contents);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], std::to_string(i));
    EXPECT_EQ(contents.back(), '\n');
}

// Counts its saves and fails each one with its message when failure is set.
struct FakeContext {
    std::optional<std::string> failure;
    int saves = 0;
    Expected<void, std::string> save()
    {
        ++saves;
        if (failure) return unexpected(*failure);
        return {};
    }
};

TEST_F(PersistentLoggerTest, SaveLoggedReportsFailuresUnderPersistence)
{
    auto logger = makeLogger();
    FakeContext ok;
    EXPECT_TRUE(saveLogged(ok, "bulk import batch", *logger));
    FakeContext failing{"The disk is full."};
    EXPECT_FALSE(saveLogged(failing, "photo import", *logger));
    // saveLogged calls save once per call, whatever the outcome.
    EXPECT_EQ(ok.saves + failing.saves, 2);
    logger->waitUntilIdle();
    // Only the failure is logged: an error under Persistence with the label in parentheses and the
    // context's message; the successful save writes nothing.
    EXPECT_EQ(readFile(sessionPath()),
              banner()
                  + "[2024-06-01 07:30:15.042] [Linux] [ERROR] [Persistence] Save failed (photo import) \xE2\x80\x94 "
                    "The disk is full.\n");
}

} // namespace
} // namespace ridgeloom
