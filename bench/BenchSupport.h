#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/Numbers.h"

namespace ridgeloom::bench {

// benchmark::Initialize with `repetitions` repetitions unless the command line names a count, so that every
// verdict rests on a median. Exits on arguments the library does not know.
// Whether console output is coloured: as --benchmark_color says, by default when writing to a terminal.
inline bool& colourOutput()
{
    static bool colour = isatty(fileno(stdout)) != 0;
    return colour;
}

inline void initialize(int* argc, char** argv, int repetitions = 3)
{
    static std::vector<std::string> storage;
    static std::vector<char*> args;
    bool named = false;
    for (int i = 0; i < *argc; ++i) {
        const std::string_view arg(argv[i]);
        storage.emplace_back(arg);
        if (arg.rfind("--benchmark_repetitions", 0) == 0) named = true;
        if (arg.rfind("--benchmark_color=", 0) == 0) {
            const std::string_view value = arg.substr(18);
            colourOutput() = value == "true" || value == "yes" || value == "1" ||
                             (value == "auto" && isatty(fileno(stdout)) != 0);
        }
    }
    if (!named) storage.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    for (std::string& s : storage) args.push_back(s.data());
    args.push_back(nullptr);
    int count = static_cast<int>(storage.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) std::exit(1);
}

// Console output as usual, plus every repetition of every run by name ("BM_X" or "BM_X/14400"): wall time per
// iteration and counters. The figures below are the medians over the repetitions; when only aggregates are
// reported (--benchmark_report_aggregates_only) the library's own median is used.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // The library applies --benchmark_color only to the reporter it makes itself.
    RecordingReporter() : ConsoleReporter(colourOutput() ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const std::string name = keyOf(run);
            const auto iterations = static_cast<double>(run.iterations);
            Sample sample{run.real_accumulated_time / iterations, run.cpu_accumulated_time / iterations, {}};
            for (const auto& [counter, value] : run.counters) sample.counters[counter] = value.value;
            if (run.run_type == Run::RT_Iteration)
                samples_[name].push_back(std::move(sample));
            else if (run.aggregate_name == "median")
                medians_[name] = {std::move(sample), static_cast<int>(run.repetitions)};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median wall seconds per iteration, or 0 when that benchmark did not run.
    double seconds(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.seconds; });
    }
    // The median CPU seconds per iteration (the process's, all threads), or 0 when that benchmark did not run.
    // Not a verdict: on a shared machine it shows what the work costs apart from waiting for a core.
    double cpuSeconds(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.cpu; });
    }
    // The median of a counter, or 0 when that benchmark did not run.
    double counter(const std::string& name, const std::string& counterName) const
    {
        return median(name, [&](const Sample& s) {
            const auto it = s.counters.find(counterName);
            return it == s.counters.end() ? 0.0 : it->second;
        });
    }
    // How many repetitions the medians are taken over.
    int repetitions(const std::string& name) const
    {
        if (const auto it = samples_.find(name); it != samples_.end()) return static_cast<int>(it->second.size());
        if (const auto it = medians_.find(name); it != medians_.end()) return it->second.repetitions;
        return 0;
    }

private:
    struct Sample {
        double seconds = 0;
        double cpu = 0;
        std::map<std::string, double> counters;
    };
    struct Aggregate {
        Sample sample;
        int repetitions = 0;
    };

    static std::string keyOf(const Run& run)
    {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }

    template <class Field>
    double median(const std::string& name, Field field) const
    {
        if (const auto it = samples_.find(name); it != samples_.end() && !it->second.empty()) {
            std::vector<double> values;
            for (const Sample& s : it->second) values.push_back(field(s));
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
        }
        if (const auto it = medians_.find(name); it != medians_.end()) return field(it->second.sample);
        return 0.0;
    }

    std::map<std::string, std::vector<Sample>> samples_;
    std::map<std::string, Aggregate> medians_;
};

// Which way a figure is better.
enum class Better { higher, lower };

// A figure with the goal and the bar it is judged against; a bar of nothing when only a goal is stated.
struct Target {
    Better better;
    double goal;
    std::optional<double> bar;
};

// One verdict line of a figure: the condition as printed ("<= 4 ms") and whether the figure meets it.
struct Verdict {
    std::string condition;
    bool met = false;
};

// The verdict of `value` against `limit`, the limit printed with `decimals` places and `unit`.
inline Verdict verdictOf(Better better, double value, double limit, const std::string& unit, int decimals)
{
    const bool higher = better == Better::higher;
    return {std::string(higher ? ">= " : "<= ") + numbers::formatFixed(limit, decimals) + unit,
            higher ? value >= limit : value <= limit};
}

// Prints a figure line and, on lines of their own, its goal and bar, each marked met or not:
//
//   figure FIT decode, 10-hour file = 33.1 MB/s  (median of 3, wall time)
//     goal >= 250 MB/s: NOT met
//     bar  >= 100 MB/s: NOT met
//
// scripts/bench collects these lines into its closing note. `basis` says what the value rests on. Called
// directly for a figure whose goal or bar is more than one comparison (time and memory together, say) or
// whose value may rightly be 0; printFigure is the usual way in.
inline void printVerdicts(const std::string& label, const std::string& value, const std::string& basis,
                          const Verdict& goal, const std::optional<Verdict>& bar = {})
{
    auto line = [](const char* name, const Verdict& v) {
        return std::string("  ") + name + v.condition + ": " + (v.met ? "met" : "NOT met") + "\n";
    };
    std::string out = "figure " + label + " = " + value + "  (" + basis + ")\n";
    out += line("goal ", goal);
    if (bar) out += line("bar  ", *bar);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Prints a figure judged against its target, as printVerdicts shows. Nothing is printed for a figure whose
// benchmarks did not run (value 0 or less, as the reporter gives it then).
inline void printFigure(const std::string& label, double value, const std::string& unit, const Target& target,
                        int decimals, int repetitions, const std::string& note = {})
{
    if (!(value > 0)) return;
    std::optional<Verdict> bar;
    if (target.bar) bar = verdictOf(target.better, value, *target.bar, unit, decimals);
    printVerdicts(label, numbers::formatFixed(value, decimals) + unit,
                  "median of " + std::to_string(repetitions) + ", wall time" + (note.empty() ? "" : "; " + note),
                  verdictOf(target.better, value, target.goal, unit, decimals), bar);
}

// The process's peak resident memory so far, in megabytes.
inline double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A run of this program as a fresh process: what it printed, whether it ended with status 0, its peak memory.
struct ChildRun {
    std::string output;
    bool succeeded = false;
    double peakMB = 0;
};

// Runs this program again as a fresh process, named `name`, with `arguments` after its name, and waits for it.
inline ChildRun runSelf(const char* name, const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::abort();
    std::vector<char*> argv{const_cast<char*>(name)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// The median of a list of measurements; 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace ridgeloom::bench
