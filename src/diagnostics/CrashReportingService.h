#pragma once

#include <string>

#include "platform/diagnostics/MetricManager.h"

namespace ridgeloom {

class PersistentLogger;

// Receives metric and diagnostic payloads: logs a one-line summary of each under "MetricKit" and keeps the
// payload's JSON in the logger's Diagnostics folder. Payloads may arrive on any thread.
class CrashReportingService final : public MetricManagerSubscriber {
public:
    static CrashReportingService& shared();
    explicit CrashReportingService(PersistentLogger& log);

    void didReceiveMetricPayloads(const std::vector<MetricPayload>& payloads) override;
    void didReceiveDiagnosticPayloads(const std::vector<DiagnosticPayload>& payloads) override;

    // "cpu=12.5s peakMem=152MB foreground=3min": the groups the payload carries.
    static std::string metricsSummary(const MetricPayload& payload);

private:
    void writePayloadFile(const char* kind, Date end, const std::string& json);

    PersistentLogger& log_;
};

} // namespace ridgeloom
