/*
 * Turns metric and diagnostic payloads into log lines under the "MetricKit" category and keeps
 * each payload's JSON as a file. Each metric payload gives one info line built by metricsSummary.
 * Each diagnostic payload gives one error line per crash, hang, CPU and disk-write entry it
 * carries. After a payload's lines, its JSON is saved in the logger's Diagnostics folder, named by
 * kind and end time.
 */
#include "diagnostics/CrashReportingService.h"

#include <QDateTime>
#include <QSaveFile>

#include <cmath>

#include "diagnostics/PersistentLogger.h"
#include "platform/json/Numbers.h"

namespace ridgeloom {

namespace {

const std::string emDash = "\xE2\x80\x94";

} // namespace

CrashReportingService& CrashReportingService::shared()
{
    // Built on first call and bound to the shared logger; every later call returns the same
    // service.
    static CrashReportingService service(PersistentLogger::shared());
    return service;
}

CrashReportingService::CrashReportingService(PersistentLogger& log) : log_(log) {}

std::string CrashReportingService::metricsSummary(const MetricPayload& p)
{
    std::string s;
    // Joins the groups present with single spaces, so an absent group leaves no gap: 152,000,000
    // peak bytes and nothing else give "peakMem=152MB", and a payload with no groups gives an
    // empty summary.
    auto part = [&s](const std::string& text) {
        if (!s.empty()) s += ' ';
        s += text;
    };
    if (p.cumulativeCPUTimeSeconds) part("cpu=" + numbers::formatFixed(*p.cumulativeCPUTimeSeconds, 1) + "s");
    if (p.peakMemoryUsageBytes) part("peakMem=" + numbers::formatFixed(*p.peakMemoryUsageBytes / 1e6, 0) + "MB");
    if (p.cumulativeForegroundTimeSeconds) part("foreground=" + numbers::formatFixed(*p.cumulativeForegroundTimeSeconds / 60.0, 0) + "min");
    return s;
}

void CrashReportingService::didReceiveMetricPayloads(const std::vector<MetricPayload>& payloads)
{
    for (const MetricPayload& p : payloads) {
        log_.log(PersistentLogger::Level::info, "MetricKit", "Metrics: " + metricsSummary(p));
        writePayloadFile("metrics", p.timeStampEnd, p.jsonRepresentation);
    }
}

void CrashReportingService::didReceiveDiagnosticPayloads(const std::vector<DiagnosticPayload>& payloads)
{
    auto error = [this](const std::string& message) { log_.log(PersistentLogger::Level::error, "MetricKit", message); };
    for (const DiagnosticPayload& p : payloads) {
        // An absent list counts as empty and adds no lines; any absent field of a crash entry is
        // written as emDash.
        for (const auto& c : p.crashDiagnostics.value_or(std::vector<CrashDiagnostic>{}))
            error("CRASH signal=" + (c.signal ? std::to_string(*c.signal) : emDash) +
                  " exception=" + (c.exceptionType ? std::to_string(*c.exceptionType) : emDash) +
                  " reason=" + c.terminationReason.value_or(emDash));
        for (const auto& h : p.hangDiagnostics.value_or(std::vector<HangDiagnostic>{}))
            error("HANG duration=" + numbers::formatFixed(h.hangDurationSeconds, 2) + "s");
        for (const auto& c : p.cpuExceptionDiagnostics.value_or(std::vector<CPUExceptionDiagnostic>{}))
            error("CPU_EXCEPTION cpu=" + numbers::formatFixed(c.totalCPUTimeSeconds, 1) + "s sampled=" +
                  numbers::formatFixed(c.totalSampledTimeSeconds, 1) + "s");
        for (const auto& d : p.diskWriteExceptionDiagnostics.value_or(std::vector<DiskWriteExceptionDiagnostic>{}))
            error("DISK_WRITE_EXCEPTION bytes=" + numbers::formatFixed(d.totalWritesCausedBytes, 0));
        writePayloadFile("diagnostic", p.timeStampEnd, p.jsonRepresentation);
    }
}

void CrashReportingService::writePayloadFile(const char* kind, Date end, const std::string& json)
{
    // Whole seconds only, as the file name carries no finer time, so two payloads of one kind
    // ending in the same second get the same name.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(end.timeIntervalSince1970()) * 1000));
    const QString name = QString::fromLatin1(kind) + QLatin1Char('_') + PersistentLogger::fileTimestamp(time) +
                         QStringLiteral(".json");
    // QSaveFile writes aside and replaces the target only on commit, so a half-written JSON never
    // appears under the final name.
    QSaveFile file(log_.diagnosticsDirectory() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(json.data(), static_cast<qint64>(json.size()));
    file.commit(); // a failure is ignored: the lines above are logged either way
}

} // namespace ridgeloom
