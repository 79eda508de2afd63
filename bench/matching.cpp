// Map matching on a synthetic city: a 10 x 10 km grid of 100 m blocks, one named way per block side
// (a node every 25 m), and rides at 1 Hz with 5 m of noise along its streets.
// Times the graph build; the whole-ride match of a 3-hour ride with the graph build (what every detection
// pays) and without it; and the detector's live replay (live preset, 120 s window, re-match every 2 s) of a
// 30-hour ride next to the whole-ride match of the same ride, both with their graph build.

#include "matching/HMMMapMatcher.h"
#include "matching/RoadGraph.h"
#include "osm/StreetTrailDetector.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SyntheticCity.h"

using namespace ridgeloom;
using namespace ridgeloom::bench;

namespace {

using City = SyntheticCity;
constexpr int shortRideHours = 3;
constexpr int longRideHours = 30;

const std::vector<OSMWay>& city()
{
    static const std::vector<OSMWay> ways = City::ways();
    return ways;
}

const std::vector<GPSPoint>& ride(int hours)
{
    static std::map<int, std::vector<GPSPoint>> rides;
    auto it = rides.find(hours);
    if (it == rides.end()) {
        std::vector<GPSPoint> points;
        for (const City::Fix& f : City::ride(hours * 3600)) points.push_back({{f.latitude, f.longitude}, f.timestamp});
        it = rides.emplace(hours, std::move(points)).first;
    }
    return it->second;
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

void setFixRate(benchmark::State& state, size_t fixes, size_t segments)
{
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["fixes_per_s"] =
        benchmark::Counter(static_cast<double>(fixes), benchmark::Counter::kIsIterationInvariantRate);
}

// The match alone, on a fresh graph (nothing memoised yet) built outside the timing.
void BM_WholeRideMatch(benchmark::State& state)
{
    const auto& points = ride(static_cast<int>(state.range(0)));
    size_t segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<RoadGraph>(city());
        state.ResumeTiming();
        segments = HMMMapMatcher(*g, MatcherConfig{}).match(points).size();
        benchmark::DoNotOptimize(segments);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    setFixRate(state, points.size(), segments);
}

// The match as a detection runs it: the graph built from the ways, then the match.
void BM_WholeRideMatchWithGraph(benchmark::State& state)
{
    const auto& points = ride(static_cast<int>(state.range(0)));
    size_t segments = 0;
    for (auto _ : state) {
        RoadGraph g(city());
        segments = HMMMapMatcher(g, MatcherConfig{}).match(points).size();
        benchmark::DoNotOptimize(segments);
    }
    setFixRate(state, points.size(), segments);
}

// The detector's live replay from the ways, as a detection runs it: the graph build included.
void BM_LiveReplayWithGraph(benchmark::State& state)
{
    const auto& points = ride(static_cast<int>(state.range(0)));
    size_t segments = 0;
    for (auto _ : state) {
        segments = StreetTrailDetector::replay(city(), points).size();
        benchmark::DoNotOptimize(segments);
    }
    setFixRate(state, points.size(), segments);
}

BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRideMatch)->Arg(shortRideHours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRideMatchWithGraph)->Arg(shortRideHours)->Arg(longRideHours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveReplayWithGraph)->Arg(longRideHours)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string shortArg = "/" + std::to_string(shortRideHours), longArg = "/" + std::to_string(longRideHours);
    const double fixes = static_cast<double>(ride(shortRideHours).size());
    std::printf("\n");
    if (const double t = reporter.seconds("BM_GraphBuild"); t > 0) std::printf("graph build: %.1f ms\n", t * 1000.0);
    if (const double t = reporter.seconds("BM_WholeRideMatch" + shortArg); t > 0)
        std::printf("whole-ride match alone (graph built beforehand): %.0f fixes/s\n", fixes / t);
    const double withGraph = reporter.seconds("BM_WholeRideMatchWithGraph" + shortArg);
    const double withGraphCpu = reporter.cpuSeconds("BM_WholeRideMatchWithGraph" + shortArg);
    if (withGraph > 0)
        printFigure("whole-ride match of a 3-hour ride, graph build included", fixes / withGraph, " fixes/s",
                    {Better::higher, 100000, 60000}, 0, reporter.repetitions("BM_WholeRideMatchWithGraph" + shortArg),
                    withGraphCpu > 0 ? numbers::formatFixed(fixes / withGraphCpu, 0) + " fixes per CPU second" : "");
    const double liveReplay = reporter.seconds("BM_LiveReplayWithGraph" + longArg);
    const double longMatch = reporter.seconds("BM_WholeRideMatchWithGraph" + longArg);
    if (liveReplay > 0 && longMatch > 0)
        printFigure("live replay of a 30-hour ride / its whole-ride match", liveReplay / longMatch, " x",
                    {Better::lower, 5, 10}, 2, reporter.repetitions("BM_LiveReplayWithGraph" + longArg),
                    "both with the graph build; replay " + numbers::formatFixed(liveReplay * 1000.0, 0) + " ms");
    std::printf("peak memory: %.1f MB\n", peakResidentMB());
    benchmark::Shutdown();
    return 0;
}
