// Map matching on a synthetic city: a 10 x 10 km grid of 100 m blocks, one named way per block side
// (a node every 25 m), and a 3-hour ride at 1 Hz with 5 m of noise along its streets.
// Times the graph build, one whole-ride match, and the detector's live replay (live preset, 120 s
// window, re-match every 2 s) of the same ride, then prints fixes per second, the replay's ratio to
// the whole-ride match and the peak memory.

#include "matching/HMMMapMatcher.h"
#include "matching/LiveStreetMatcher.h"
#include "matching/NameNormalization.h"
#include "matching/RoadGraph.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SyntheticCity.h"

#include "BenchSupport.h"
#include "platform/json/Numbers.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;

namespace {

using City = ridgeloom::bench::SyntheticCity;

std::vector<GPSPoint> makeRide()
{
    std::vector<GPSPoint> ride;
    for (const City::Fix& f : City::ride()) ride.push_back({{f.latitude, f.longitude}, f.timestamp});
    return ride;
}

const std::vector<OSMWay>& city()
{
    static const std::vector<OSMWay> ways = City::ways();
    return ways;
}

const std::vector<GPSPoint>& ride()
{
    static const std::vector<GPSPoint> points = makeRide();
    return points;
}

// The detector's replay: the live matcher's answers turned into street changes, short changes
// dropped, one segment per kept change.
std::vector<MatchedSegment> replay(RoadGraph& graph, const std::vector<GPSPoint>& points)
{
    if (points.empty())
        return {};
    LiveStreetMatcher live(graph, MatcherConfig::live(), 120, 2);
    const Date lastTime = points.back().timestamp;
    struct Change {
        std::string name;
        Date since;
    };
    std::vector<Change> changes;
    for (const GPSPoint& p : points) {
        const auto current = live.ingest(p);
        if (!current)
            continue;
        if (!changes.empty()) {
            const std::string key = NameNormalization::canonical(changes.back().name);
            if (!key.empty() && key == NameNormalization::canonical(current->name))
                continue;
        }
        Date since = current->since;
        if (!changes.empty() && !(since > changes.back().since))
            since = p.timestamp;
        changes.push_back({current->name, since});
    }
    std::vector<Change> kept;
    for (size_t i = 0; i < changes.size(); ++i) {
        const Date next = i + 1 < changes.size() ? changes[i + 1].since : lastTime;
        if (next - changes[i].since >= 4.0) {
            if (!kept.empty()) {
                const std::string key = NameNormalization::canonical(kept.back().name);
                if (!key.empty() && key == NameNormalization::canonical(changes[i].name))
                    continue;
            }
            kept.push_back(changes[i]);
        } else if (kept.empty()) {
            kept.push_back(changes[i]);
        }
    }
    std::vector<MatchedSegment> segments;
    for (size_t i = 0; i < kept.size(); ++i) {
        MatchedSegment s{kept[i].name, kept[i].since, i + 1 < kept.size() ? kept[i + 1].since : lastTime, {}};
        for (const GPSPoint& p : points)
            if (p.timestamp >= s.start && p.timestamp <= s.end)
                s.coordinates.push_back(p.coordinate);
        segments.push_back(std::move(s));
    }
    return segments;
}

void BM_GraphBuild(benchmark::State& state)
{
    const auto& ways = city();
    size_t edges = 0;
    for (auto _ : state) {
        RoadGraph g(ways);
        edges = g.edges().size();
        benchmark::DoNotOptimize(edges);
    }
    state.counters["ways"] = static_cast<double>(ways.size());
    state.counters["edges"] = static_cast<double>(edges);
}

void BM_WholeRideMatch(benchmark::State& state)
{
    const auto& ways = city();
    const auto& points = ride();
    size_t segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<RoadGraph>(ways); // a fresh graph: nothing memoised yet
        state.ResumeTiming();
        segments = HMMMapMatcher(*g, MatcherConfig{}).match(points).size();
        benchmark::DoNotOptimize(segments);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["fixes"] = static_cast<double>(points.size());
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["fixes_per_s"] = benchmark::Counter(static_cast<double>(points.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LiveReplay(benchmark::State& state)
{
    const auto& ways = city();
    const auto& points = ride();
    size_t segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<RoadGraph>(ways);
        state.ResumeTiming();
        segments = replay(*g, points).size();
        benchmark::DoNotOptimize(segments);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["fixes_per_s"] = benchmark::Counter(static_cast<double>(points.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRideMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveReplay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ridgeloom::bench::RecordingReporter recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    const auto& t = recorder.secondsPerIteration;
    const double fixes = static_cast<double>(ride().size());
    std::string out = "\n";
    if (t.count("BM_GraphBuild"))
        out += "graph build: " + formatFixed(t.at("BM_GraphBuild") * 1000.0, 1) + " ms\n";
    if (t.count("BM_WholeRideMatch")) {
        const double rate = fixes / t.at("BM_WholeRideMatch");
        out += "whole-ride match: " + formatFixed(t.at("BM_WholeRideMatch") * 1000.0, 1) + " ms, " + formatFixed(rate, 0)
            + " fixes/s (goal >= 50000: " + (rate >= 50000.0 ? "met" : "NOT met") + ")\n";
    }
    if (t.count("BM_LiveReplay") && t.count("BM_WholeRideMatch")) {
        const double ratio = t.at("BM_LiveReplay") / t.at("BM_WholeRideMatch");
        out += "live replay: " + formatFixed(t.at("BM_LiveReplay") * 1000.0, 1) + " ms, " + formatFixed(ratio, 2)
            + " x the whole-ride match (goal <= 10: " + (ratio <= 10.0 ? "met" : "NOT met") + ")\n";
    }
    out += "peak memory: " + formatFixed(ridgeloom::bench::peakResidentMB(), 1) + " MB\n";
    std::fputs(out.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
