/*
 * Checks that the crash-reporting service turns diagnostic and metric payloads into MetricKit
 * lines in the logger's session file. It also checks that each payload's JSON is saved in the
 * diagnostics folder, named by kind and by the payload's end time in local time to the second. The
 * fixture chains a settings file, a logger and a service. lines() waits for queued writes, so it
 * must follow the service calls it checks.
 */
#include "diagnostics/CrashReportingService.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/defaults/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ridgeloom {
namespace {

class CrashReportingServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are built in declaration order, and each takes the one above it: the logger reads
    // these settings and the service writes through the logger.
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.conf"))};
    PersistentLogger logger{PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs")), {}, {}, {}, &defaults}};
    CrashReportingService service{logger};

    // The MetricKit lines of the session file, without their time prefix.
    std::vector<std::string> lines()
    {
        logger.waitUntilIdle();
        // This computer's sessions are listed under macOS, though their lines carry the Linux tag.
        // value(0) gives an empty path when there is none, and the open check then fails.
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        std::vector<std::string> out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int at = line.indexOf("] [Linux] ");
            // Adding 10 skips the ten characters of the platform marker, so each kept line starts
            // at its level. The banner and other categories are dropped.
            if (at >= 0 && line.contains("[MetricKit]")) out.push_back(line.mid(at + 10).toStdString());
        }
        return out;
    }
    QStringList payloadFiles() { return QDir(logger.diagnosticsDirectory()).entryList(QDir::Files, QDir::Name); }
};

Date localDate(int y, int mo, int d, int h, int mi, int s)
{
    // Converting local wall time keeps stamps such as 134502 in the expected file name true in any
    // time zone.
    return Date::fromTimeIntervalSince1970(static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch()));
}

TEST_F(CrashReportingServiceTest, DiagnosticPayloadLogsEachDiagnosticInOrderAndKeepsTheJson)
{
    DiagnosticPayload p;
    p.timeStampEnd = localDate(2024, 6, 1, 13, 45, 2);
    // A missing signal or reason is written as a fixed placeholder, as the second expected line
    // shows.
    p.crashDiagnostics = std::vector<CrashDiagnostic>{{11, 1, "Namespace SIGNAL"}, {std::nullopt, 2, std::nullopt}};
    p.hangDiagnostics = std::vector<HangDiagnostic>{{2.5}};
    p.cpuExceptionDiagnostics = std::vector<CPUExceptionDiagnostic>{{90, 180}};
    // The byte count loses its fraction, so 1073741824.4 is logged as 1073741824.
    p.diskWriteExceptionDiagnostics = std::vector<DiskWriteExceptionDiagnostic>{{1073741824.4}};
    p.jsonRepresentation = R"({"crash":1})";
    service.didReceiveDiagnosticPayloads({p});

    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[ERROR] [MetricKit] CRASH signal=11 exception=1 reason=Namespace SIGNAL",
                           "[ERROR] [MetricKit] CRASH signal=\xE2\x80\x94 exception=2 reason=\xE2\x80\x94",
                           "[ERROR] [MetricKit] HANG duration=2.50s",
                           "[ERROR] [MetricKit] CPU_EXCEPTION cpu=90.0s sampled=180.0s",
                           "[ERROR] [MetricKit] DISK_WRITE_EXCEPTION bytes=1073741824",
                       }));
    ASSERT_EQ(payloadFiles(), QStringList{QStringLiteral("diagnostic_2024-06-01_134502.json")});
    QFile f(logger.diagnosticsDirectory() + QStringLiteral("/diagnostic_2024-06-01_134502.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), p.jsonRepresentation);
}

TEST_F(CrashReportingServiceTest, MetricSummariesAndSameSecondPayloads)
{
    MetricPayload memoryOnly;
    memoryOnly.timeStampEnd = localDate(2024, 6, 1, 0, 0, 0);
    memoryOnly.peakMemoryUsageBytes = 152.4e6;
    memoryOnly.jsonRepresentation = "first";
    // A copy of the first, so both end at midnight on 1 June and share one file name; that file
    // ends up holding the second one's JSON.
    MetricPayload all = memoryOnly;
    all.cumulativeCPUTimeSeconds = 12.25;
    all.cumulativeForegroundTimeSeconds = 150;
    all.jsonRepresentation = "second";
    MetricPayload none;
    none.timeStampEnd = localDate(2024, 6, 2, 0, 0, 0);
    service.didReceiveMetricPayloads({memoryOnly, all, none});

    // Traced: 152.4e6 bytes shows as 152MB, 12.25 s as 12.2s and 150 s as 2min in whole minutes. A
    // payload with no values logs the bare prefix.
    EXPECT_EQ(lines(), (std::vector<std::string>{"[INFO] [MetricKit] Metrics: peakMem=152MB",
                                                 "[INFO] [MetricKit] Metrics: cpu=12.2s peakMem=152MB foreground=2min",
                                                 "[INFO] [MetricKit] Metrics: "}));
    EXPECT_EQ(payloadFiles(), (QStringList{QStringLiteral("metrics_2024-06-01_000000.json"),
                                           QStringLiteral("metrics_2024-06-02_000000.json")}));
    QFile f(logger.diagnosticsDirectory() + QStringLiteral("/metrics_2024-06-01_000000.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second"));

    DiagnosticPayload empty;
    empty.timeStampEnd = localDate(2024, 6, 3, 0, 0, 0);
    service.didReceiveDiagnosticPayloads({empty});
    EXPECT_EQ(lines().size(), 3u);
    // The payload with no diagnostics logs no line but still saves its file: lines stay at 3 while
    // files go from 2 to 3.
    EXPECT_EQ(payloadFiles().size(), 3);
}

} // namespace
} // namespace ridgeloom
