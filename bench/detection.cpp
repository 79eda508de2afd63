// Street and trail detection of a 3-hour ride from the area cache, on the synthetic city of the matching
// benchmark (a 10 x 10 km grid of 100 m blocks, one named way per block side, about 20,000 ways) written
// as the cache file of the ride's box, against a store that already holds 500,000 vote rows.
// Times the cache-file parse, the graph build, the live replay alone, the vote upsert of the ride and the
// whole detection, prints the whole detection's ratio to the live replay alone (goal < 2) and checks
// that the upsert's lookup uses an index rather than scanning the table.

#include "matching/NameNormalization.h"
#include "matching/RoadGraph.h"
#include "osm/OSMCacheStore.h"
#include "osm/OSMMatchCache.h"
#include "osm/OverpassClient.h"
#include "osm/StreetTrailDetector.h"
#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

constexpr int storedVoteRows = 500000;
using City = ridgeloom::bench::SyntheticCity;

std::vector<RoutePoint> makeRoute()
{
    std::vector<RoutePoint> route;
    for (const City::Fix& f : City::ride()) route.push_back({Uuid(), {f.latitude, f.longitude}, 0.0, f.timestamp});
    return route;
}

struct World {
    QTemporaryDir dir;
    std::vector<OSMWay> ways = City::ways();
    std::vector<RoutePoint> route = makeRoute();
    std::vector<GPSPoint> points;
    QString cacheFile;
    std::unique_ptr<data::ModelContainer> container;
    std::shared_ptr<PersistedRide> ride;
    std::unique_ptr<OSMCacheStore> votes;
    std::vector<OSMMatchCache::Row> rideRows;

    World()
    {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        for (const RoutePoint& p : route) points.push_back({{p.coordinate.latitude, p.coordinate.longitude}, p.timestamp});

        // The city as the cache file of the ride's box.
        std::vector<std::pair<double, double>> coords;
        for (const RoutePoint& p : route) coords.emplace_back(p.coordinate.latitude, p.coordinate.longitude);
        const auto box = OverpassClient::bbox(coords, 200);
        QDir().mkpath(OverpassClient::defaultCacheDirectory());
        cacheFile = QDir(OverpassClient::defaultCacheDirectory()).filePath(QString::fromStdString(OverpassClient::cacheFileName(box)));
        QSaveFile f(cacheFile);
        f.open(QIODevice::WriteOnly);
        const std::string bytes = OverpassClient::writeCacheFile(ways);
        f.write(bytes.data(), qint64(bytes.size()));
        f.commit();

        // The store: the ride and 500,000 vote rows over the city's tiles and far beyond.
        auto made = data::ModelContainer::make({&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(),
                                                &OSMTileName::entity()},
                                               data::ModelConfiguration::onDisk(dir.filePath("store.sqlite").toStdString()));
        if (!made) std::abort();
        container = std::move(*made);
        auto& ctx = container->mainContext();
        for (int i = 0; i < storedVoteRows; ++i) {
            const int64_t tile = i / 2;
            const auto tileName = std::make_shared<OSMTileName>(47600 + tile % 1000, -122400 + tile / 1000, "NAME " + std::to_string(i % 7),
                                                                "Name " + std::to_string(i % 7), 1 + i % 5, Date(0));
            if (!ctx.insert(tileName)) std::abort();
        }
        ride = std::make_shared<PersistedRide>();
        if (!ctx.insert(ride)) std::abort();
        ride->setRoutePoints(route);
        if (!ctx.save()) std::abort();

        votes = std::make_unique<OSMCacheStore>(dir.filePath("legacy.json"));
        votes->setContext(&ctx);

        RoadGraph graph(ways);
        OSMMatchCache fresh;
        fresh.record(StreetTrailDetector::replay(graph, points));
        rideRows = fresh.rows();
    }
};

World& world()
{
    static World* w = new World();
    return *w;
}

void BM_ParseCacheFile(benchmark::State& state)
{
    auto& w = world();
    size_t ways = 0;
    for (auto _ : state) {
        QFile f(w.cacheFile);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        ways = OverpassClient::readCacheFile(std::string_view(bytes.constData(), size_t(bytes.size()))).size();
        benchmark::DoNotOptimize(ways);
    }
    state.counters["ways"] = static_cast<double>(ways);
    state.counters["MB"] = static_cast<double>(QFileInfo(w.cacheFile).size()) / 1e6;
}

void BM_GraphBuild(benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state) {
        RoadGraph g(w.ways);
        benchmark::DoNotOptimize(g.edges().size());
    }
}

void BM_LiveReplayAlone(benchmark::State& state)
{
    auto& w = world();
    size_t segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<RoadGraph>(w.ways);
        state.ResumeTiming();
        segments = StreetTrailDetector::replay(*g, w.points).size();
        benchmark::DoNotOptimize(segments);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_VoteUpsert(benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.votes->upsert(w.rideRows));
    state.counters["rows"] = static_cast<double>(w.rideRows.size());
}

void BM_WholeDetection(benchmark::State& state)
{
    auto& w = world();
    w.votes->hydrate(); // once per launch, before the first detection is timed
    std::optional<StreetTrailDetector::Outcome> outcome;
    for (auto _ : state) {
        outcome = QCoro::waitFor(StreetTrailDetector::detect(w.ride, w.container->mainContext(), {}, w.votes.get()));
        if (!outcome || outcome->kind != StreetTrailDetector::Outcome::Kind::detected) state.SkipWithError("no detection");
    }
    if (outcome) state.counters["segments"] = static_cast<double>(outcome->count);
}

void BM_Hydrate500k(benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state) {
        OSMCacheStore fresh(w.dir.filePath("legacy.json"));
        fresh.setContext(&w.container->mainContext());
        fresh.hydrate();
        benchmark::DoNotOptimize(fresh.cache().tiles().size());
    }
}

BENCHMARK(BM_ParseCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveReplayAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoteUpsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeDetection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hydrate500k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The query plan of the upsert's lookup, read through a connection of its own.
std::string upsertPlan()
{
    using A = OSMTileName::Attr;
    const auto predicate = A::tileX == int64_t(1) && A::tileY == int64_t(2) && A::canonicalName == std::string("X");
    std::string where;
    std::vector<data::Value> binds;
    data::compileSQL(OSMTileName::entity(), *predicate.expr, where, binds);
    data::Database db;
    if (!db.open(world().dir.filePath("store.sqlite").toStdString())) return "cannot open the store";
    data::Statement s(db, "EXPLAIN QUERY PLAN SELECT * FROM \"OSMTileName\" WHERE " + where + " ORDER BY id ASC LIMIT 1");
    std::string plan;
    while (s.ok() && s.step() == SQLITE_ROW) {
        plan += std::string(s.columnText(3));
        plan += "; ";
    }
    return plan;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ridgeloom::bench::initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    std::string out = "\n";
    for (const char* name : {"BM_ParseCacheFile", "BM_GraphBuild", "BM_LiveReplayAlone", "BM_VoteUpsert", "BM_WholeDetection", "BM_Hydrate500k"})
        if (const double t = recorder.seconds(name); t > 0) out += std::string(name) + ": " + formatFixed(t * 1000.0, 1) + " ms\n";
    std::fputs(out.c_str(), stdout);
    out.clear();
    const double whole = recorder.seconds("BM_WholeDetection"), replayAlone = recorder.seconds("BM_LiveReplayAlone");
    if (whole > 0 && replayAlone > 0)
        ridgeloom::bench::printFigure("whole detection / the live replay alone", whole / replayAlone, " x",
                                      {ridgeloom::bench::Better::lower, 2, {}}, 2, recorder.repetitions("BM_WholeDetection"));
    const std::string plan = upsertPlan();
    const bool indexed = plan.find("USING INDEX") != std::string::npos || plan.find("USING COVERING INDEX") != std::string::npos;
    out += "upsert lookup plan: " + plan + "(goal: index used: " + (indexed ? "met" : "NOT met") + ")\n";
    out += "peak memory: " + formatFixed(ridgeloom::bench::peakResidentMB(), 1) + " MB\n";
    std::fputs(out.c_str(), stdout);
    benchmark::Shutdown();
    return 0;
}
