#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/Date.h"

// Our stand-in for the platform's metric and diagnostic payload service. This platform has no such service:
// the manager records its subscribers and never delivers anything. The payload types carry what the
// receiver reads, and tests build them by hand.
namespace ridgeloom {

struct MetricPayload {
    Date timeStampEnd;
    std::optional<double> cumulativeCPUTimeSeconds;
    std::optional<double> peakMemoryUsageBytes;
    std::optional<double> cumulativeForegroundTimeSeconds;
    std::string jsonRepresentation;
};

struct CrashDiagnostic {
    std::optional<int64_t> signal;
    std::optional<int64_t> exceptionType;
    std::optional<std::string> terminationReason;
};

struct HangDiagnostic {
    double hangDurationSeconds = 0.0;
};

struct CPUExceptionDiagnostic {
    double totalCPUTimeSeconds = 0.0;
    double totalSampledTimeSeconds = 0.0;
};

struct DiskWriteExceptionDiagnostic {
    double totalWritesCausedBytes = 0.0;
};

struct DiagnosticPayload {
    Date timeStampEnd;
    std::optional<std::vector<CrashDiagnostic>> crashDiagnostics;
    std::optional<std::vector<HangDiagnostic>> hangDiagnostics;
    std::optional<std::vector<CPUExceptionDiagnostic>> cpuExceptionDiagnostics;
    std::optional<std::vector<DiskWriteExceptionDiagnostic>> diskWriteExceptionDiagnostics;
    std::string jsonRepresentation;
};

class MetricManagerSubscriber {
public:
    virtual ~MetricManagerSubscriber() = default;
    virtual void didReceiveMetricPayloads(const std::vector<MetricPayload>& payloads) = 0;
    virtual void didReceiveDiagnosticPayloads(const std::vector<DiagnosticPayload>& payloads) = 0;
};

class MetricManager {
public:
    static MetricManager& shared();
    void add(MetricManagerSubscriber* subscriber);
    size_t subscriberCount() const;

private:
    mutable std::mutex mutex_;
    std::vector<MetricManagerSubscriber*> subscribers_;
};

} // namespace ridgeloom
