// Naming a batch of activities against the public place services: 100 activities around one town, named
// as batch geocoding does (park, else city), first on an empty answer cache and then again on the filled
// one ("Re-geocode All"), against two loopback services that count requests. The request spacer runs on a
// simulated clock, so the simulated wall time is what the user would wait at one request per second and
// host, the prescribed pauses included; the benchmark's own time is the real work around the requests.
// Each figure is the median over the repetitions (one batch each).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "places/LocationNamingService.h"
#include "platform/json/Numbers.h"
#include "support/PlaceNamingStack.h"

using namespace ridgeloom;
using namespace std::chrono_literals;
using numbers::formatFixed;

namespace {

constexpr int activityCount = 100;
constexpr int pointsPerRoute = 3600;
constexpr double lat0 = 46.95;
constexpr double lon0 = 7.44;
constexpr double metersPerDegree = 111320.0;
constexpr double pi = 3.141592653589793;
// The batch's pause after each activity.
constexpr std::chrono::milliseconds pauseAfterActivity{1000};

struct Point {
    double x = 0.0; // metres east of the town centre
    double y = 0.0; // metres north
};

geocoding::Coordinate toCoordinate(Point p)
{
    return {lat0 + p.y / metersPerDegree, lon0 + p.x / (metersPerDegree * std::cos(lat0 * pi / 180.0))};
}

geocoding::Bounds box(double west, double south, double east, double north)
{
    const auto sw = toCoordinate({west, south});
    const auto ne = toCoordinate({east, north});
    return {sw.latitude, sw.longitude, ne.latitude, ne.longitude};
}

// Two hills, rolling ground between them.
double terrain(Point p)
{
    auto hill = [&](double cx, double cy, double height, double width) {
        return height * std::exp(-((p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy)) / (2 * width * width));
    };
    return 540.0 + hill(4500, 3000, 260, 1800) + hill(-5000, -1500, 190, 1500) +
           25.0 * std::sin(p.x / 1300.0) * std::cos(p.y / 1700.0);
}

// The town, a regional park on the eastern hill, an open space and a preserve known to the search, a
// playground park (no park by name) in town.
test::PlaceWorld world()
{
    test::PlaceWorld w;
    w.towns = {{"Aarberg", box(-3500, -3500, 3500, 3500)}};
    w.county = "Mittelland County";
    w.parks = {{"Gurten Regional Park", box(3000, 1800, 6000, 4200)}};
    w.pointsOfInterest = {{"Bremgarten Open Space", "open space", toCoordinate({-5200, -1400})},
                          {"Elfenau Preserve", "preserve", toCoordinate({1500, -7000})},
                          {"Rosengarten Park", "park", toCoordinate({300, 600})}};
    return w;
}

// A rider's dozen habitual courses out of town and back, and 100 activities on them: each starts within
// 250 m of home (so within 500 m of one another), sometimes takes a detour, and is recorded at 1 Hz with
// GPS noise.
std::vector<std::vector<RoutePoint>> activities()
{
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gps(0.0, 3.0);
    std::normal_distribution<double> barometer(0.0, 0.8);

    struct Course {
        std::vector<Point> waypoints;
    };
    std::vector<Course> courses;
    for (int k = 0; k < 12; ++k) {
        const double bearing = k * pi / 6.0 + (unit(rng) - 0.5) * 0.3;
        const double reach = 4000.0 + 4000.0 * unit(rng);
        auto polar = [](double angle, double r) { return Point{r * std::cos(angle), r * std::sin(angle)}; };
        courses.push_back({{polar(bearing - 0.35, 0.6 * reach), polar(bearing, reach), polar(bearing + 0.45, 0.75 * reach)}});
    }

    std::vector<std::vector<RoutePoint>> result;
    for (int a = 0; a < activityCount; ++a) {
        const double angle = 2 * pi * unit(rng);
        const double r = 250.0 * std::sqrt(unit(rng));
        const Point start{r * std::cos(angle), r * std::sin(angle)};
        std::vector<Point> path{start};
        const Course& course = courses[size_t(unit(rng) * double(courses.size()))];
        path.insert(path.end(), course.waypoints.begin(), course.waypoints.end());
        if (unit(rng) < 0.3) { // a detour off the far side
            const Point far = course.waypoints[1];
            path.insert(path.begin() + 2, Point{far.x + (unit(rng) - 0.5) * 3000, far.y + (unit(rng) - 0.5) * 3000});
        }
        path.push_back(start);

        std::vector<double> along{0.0};
        for (size_t i = 1; i < path.size(); ++i)
            along.push_back(along.back() + std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y));
        std::vector<RoutePoint> route;
        route.reserve(pointsPerRoute);
        size_t leg = 1;
        for (int i = 0; i < pointsPerRoute; ++i) {
            const double s = along.back() * i / (pointsPerRoute - 1);
            while (leg + 1 < along.size() && along[leg] < s) ++leg;
            const double f = (s - along[leg - 1]) / std::max(along[leg] - along[leg - 1], 1e-9);
            const Point exact{path[leg - 1].x + f * (path[leg].x - path[leg - 1].x),
                              path[leg - 1].y + f * (path[leg].y - path[leg - 1].y)};
            const Point measured{exact.x + gps(rng), exact.y + gps(rng)};
            const auto c = toCoordinate(measured);
            route.push_back({Uuid::random(), {c.latitude, c.longitude}, terrain(exact) + barometer(rng),
                             Date(7.0e8 + a * 86400.0 + i)});
        }
        result.push_back(std::move(route));
    }
    return result;
}

const std::vector<std::vector<RoutePoint>>& routes()
{
    static const auto all = activities();
    return all;
}

// The clock of the request spacer and the pauses: it moves only when they wait.
struct SimulatedTime {
    std::chrono::steady_clock::time_point now{};
    std::chrono::milliseconds waited{0};
    [[nodiscard]] QCoro::Task<void> wait(std::chrono::milliseconds d)
    {
        now += d;
        waited += d;
        co_return;
    }
    geocoding::RequestSpacer spacer{1000ms, [this] { return now; }, [this](std::chrono::milliseconds d) { return wait(d); }};
    test::PlaceNamingStack::Pause pause = [this](std::chrono::milliseconds d) { return wait(d); };
};

struct RunFigures {
    size_t requests = 0;
    size_t lookups = 0, searches = 0, areaQueries = 0;
    double simulatedSeconds = 0.0;
    std::vector<std::optional<std::string>> names;
    double requestsPerActivity() const { return double(requests) / activityCount; }
};

// Names every activity as batch geocoding does; with a cache, one stack serves the batch, without one every
// activity gets a stack of its own so nothing is remembered.
RunFigures nameAll(test::PlaceServiceStandIns& standIns, geocoding::GeocodingCache* cache)
{
    SimulatedTime time;
    const size_t before = standIns.requests();
    const size_t nominatimBefore = standIns.nominatim.requests().size();
    const size_t overpassBefore = standIns.overpass.requests().size();
    RunFigures figures;
    std::unique_ptr<test::PlaceNamingStack> shared;
    if (cache) shared = std::make_unique<test::PlaceNamingStack>(standIns, cache, time.spacer, time.pause);
    for (const auto& route : routes()) {
        std::unique_ptr<test::PlaceNamingStack> own;
        if (!cache) own = std::make_unique<test::PlaceNamingStack>(standIns, nullptr, time.spacer, time.pause);
        ParkDetectionService::Services& services = cache ? shared->services() : own->services();
        std::optional<std::string> name = QCoro::waitFor(ParkDetectionService::detectPark(route, services));
        if (!name) name = QCoro::waitFor(LocationNamingService::cityName(route, services));
        figures.names.push_back(std::move(name));
        QCoro::waitFor(time.wait(pauseAfterActivity));
    }
    figures.requests = standIns.requests() - before;
    for (size_t i = nominatimBefore; i < standIns.nominatim.requests().size(); ++i)
        ++(standIns.nominatim.requests()[i].target.startsWith("/reverse") ? figures.lookups : figures.searches);
    figures.areaQueries = standIns.overpass.requests().size() - overpassBefore;
    figures.simulatedSeconds = std::chrono::duration<double>(time.waited).count();
    return figures;
}

struct Results {
    std::vector<RunFigures> uncached, first, second;
};
Results results;

// Runs `body` (one batch) per iteration, timing it, keeping its figures in `runs` and giving them to the
// reporter as counters.
template <class Body>
void timed(benchmark::State& state, std::vector<RunFigures>& runs, Body body)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        runs.push_back(body());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        state.counters["requests_per_activity"] = runs.back().requestsPerActivity();
        state.counters["simulated_s"] = runs.back().simulatedSeconds;
    }
}

void BM_NameWithoutCache(benchmark::State& state)
{
    test::PlaceServiceStandIns standIns(world());
    timed(state, results.uncached, [&] { return nameAll(standIns, nullptr); });
}

void BM_NameFirstRun(benchmark::State& state)
{
    test::PlaceServiceStandIns standIns(world());
    timed(state, results.first, [&] {
        QTemporaryDir folder;
        geocoding::GeocodingCache cache(folder.filePath(QStringLiteral("geocoding-cache.sqlite")));
        return nameAll(standIns, &cache);
    });
}

void BM_NameSecondRun(benchmark::State& state)
{
    test::PlaceServiceStandIns standIns(world());
    QTemporaryDir folder;
    geocoding::GeocodingCache cache(folder.filePath(QStringLiteral("geocoding-cache.sqlite")));
    nameAll(standIns, &cache); // the first run fills it
    timed(state, results.second, [&] { return nameAll(standIns, &cache); });
}

std::string minutes(double seconds)
{
    const long long whole = std::llround(seconds);
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

// One batch's figure, the median of the repetitions: the requests per activity, with the goal and the bar on
// lines of their own when there are any. Nothing when the batch did not run.
void report(const bench::RecordingReporter& reporter, const std::string& name, const std::string& title,
            const std::vector<RunFigures>& runs, std::optional<bench::Target> target)
{
    const int repetitions = reporter.repetitions(name);
    if (repetitions == 0 || runs.empty()) return;
    const double requests = reporter.counter(name, "requests_per_activity");
    const std::string value = formatFixed(requests, 2) + " requests per activity";
    const std::string basis = "median of " + std::to_string(repetitions) + "; simulated wall time " +
                              minutes(reporter.counter(name, "simulated_s")) + " for " +
                              std::to_string(activityCount) + " activities";
    const RunFigures& last = runs.back();
    const std::string detail = "  (" + std::to_string(last.lookups) + " reverse lookups, " +
                               std::to_string(last.searches) + " searches, " + std::to_string(last.areaQueries) +
                               " area queries)\n";
    if (!target) {
        std::printf("%s: %s  (%s)\n%s", title.c_str(), value.c_str(), basis.c_str(), detail.c_str());
        return;
    }
    const std::string unit = " requests per activity";
    std::optional<bench::Verdict> bar;
    if (target->bar) bar = bench::verdictOf(target->better, requests, *target->bar, unit, 1);
    bench::printVerdicts(title, value, basis, bench::verdictOf(target->better, requests, target->goal, unit, 1), bar);
    std::fputs(detail.c_str(), stdout);
}

} // namespace

BENCHMARK(BM_NameWithoutCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameFirstRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSecondRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    using bench::Better;
    QCoreApplication app(argc, argv);
    bench::initialize(&argc, argv);
    routes();
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    report(reporter, "BM_NameWithoutCache", "batch naming of 100 activities without the cache", results.uncached, {});
    report(reporter, "BM_NameFirstRun", "batch naming of 100 activities, first run on an empty cache", results.first,
           bench::Target{Better::lower, 3.0, 6.0});
    report(reporter, "BM_NameSecondRun", "batch naming of 100 activities, second run (\"Re-geocode All\") on the filled cache",
           results.second, bench::Target{Better::lower, 0.2, 1.0});
    std::string out;
    if (!results.uncached.empty()) {
        const auto& reference = results.uncached.front().names;
        int parks = 0;
        for (const auto& name : reference) parks += name && ParkDetectionService::isParkLike(*name);
        out += "names chosen: " + std::to_string(parks) + " parks, " + std::to_string(activityCount - parks) +
               " cities or counties\n";
        for (const auto* runs : {&results.first, &results.second}) {
            for (const RunFigures& r : *runs) {
                if (r.names != reference) {
                    out += "  names identical to the uncached run: NO\n";
                    std::fputs(out.c_str(), stdout);
                    return 1;
                }
            }
        }
        out += "  names identical to the uncached run: yes\n";
    }
    std::fputs(out.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
