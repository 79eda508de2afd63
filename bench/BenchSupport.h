#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ridgeloom::bench {

// Console output as usual, plus the mean time per iteration of every run by name, so a program can print
// the ratios its goals are stated in.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (!run.error_occurred && run.iterations > 0)
                secondsPerIteration[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Wall seconds per iteration, by benchmark function name.
    std::map<std::string, double> secondsPerIteration;
    // Time per iteration in the reporter's unit, or 0 when that benchmark did not run.
    double time(const std::string& name) const
    {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// The process's peak resident memory so far, in megabytes.
inline double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The median of a list of measurements; 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace ridgeloom::bench
