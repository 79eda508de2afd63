// The store's list queries on 10,000 rides over 15 years (3,600-point routes), next to the hand-written
// SQLite statements that answer the same questions on the same file.
#include <QCoreApplication>

#include <cstdio>
#include <random>

#include "BenchSupport.h"
#include "TenThousandRides.h"
#include "osm/TileNameHistoryService.h"
#include "platform/data/LiveQuery.h"
#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/RideHistoryQuery.h"
#include "store/RidePhoto.h"

using namespace ridgeloom;
using namespace ridgeloom::data;

namespace {

using bench::tenThousandRides::busyYear;
using bench::tenThousandRides::calendar;
using bench::tenThousandRides::schema;

// Holds the container opened on the shared ten-thousand-ride store file, and a count that
// traceBlobReads raises for each statement whose SQL text mentions "_blobs"; main prints that
// count after the list queries.
struct Fixture {
    std::unique_ptr<ModelContainer> container;
    int blobStatements = 0;
};

// SQLite statement trace callback for SQLITE_TRACE_STMT: `p` is the statement about to run and
// `context` is the Fixture that fixture() registered. It always returns 0.
int traceBlobReads(unsigned, void* context, void* p, void*)
{
    // sqlite3_sql gives the statement's prepared text, not one with bound values filled in; a null
    // result is skipped, not counted.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    if (sql != nullptr && std::string_view(sql).find("_blobs") != std::string_view::npos)
        ++static_cast<Fixture*>(context)->blobStatements;
    return 0;
}

// Opens the store once, on the first call, and installs the trace once, guarded by `traced`.
Fixture& fixture()
{
    static Fixture f = [] {
        const std::string path = bench::tenThousandRides::storePath();
        Fixture fx;
        fx.container = std::move(ModelContainer::make(schema(), ModelConfiguration::onDisk(path)).value());
        return fx;
    }();
    static bool traced = false;
    if (!traced) {
        // The trace gets `&f`, the static that lives to the program's end, not `fx`, which is gone
        // once the lambda returns; every statement on the main context's connection is seen from
        // here on.
        sqlite3_trace_v2(f.container->mainContext().database().handle(), SQLITE_TRACE_STMT, traceBlobReads, &f);
        traced = true;
    }
    return f;
}

// The test data spans 15 years, so any other count marks the run as failed. The loop still goes
// on.
void BM_AvailableYears(benchmark::State& state)
{
    ModelContext& ctx = fixture().container->mainContext();
    for (auto _ : state) {
        auto years = RideHistoryQuery::availableYears(ctx, calendar);
        if (years.size() != 15) state.SkipWithError("wrong year count");
        benchmark::DoNotOptimize(years);
    }
}

// The statements are prepared once outside the loop, and reset() before each step lets them run
// again with fresh bindings.
void BM_AvailableYearsSQL(benchmark::State& state)
{
    Database& db = fixture().container->mainContext().database();
    Statement oldest(db, "SELECT date FROM PersistedRide WHERE deletedAt IS NULL ORDER BY date ASC LIMIT 1");
    Statement newest(db, "SELECT date FROM PersistedRide WHERE deletedAt IS NULL ORDER BY date DESC LIMIT 1");
    Statement count(db, "SELECT count(*) FROM PersistedRide WHERE deletedAt IS NULL AND date >= ? AND date < ?");
    for (auto _ : state) {
        oldest.reset();
        newest.reset();
        oldest.step();
        newest.step();
        const auto first = RideHistoryQuery::yearOf(Date(oldest.columnDouble(0)), calendar);
        // `last` is never below 2026, so the years between the newest ride and 2026 are walked
        // too. Only years with rides are kept: with the newest ride in 2024, 2026 and 2025 count 0
        // and are dropped.
        const auto last = std::max<int64_t>(2026, RideHistoryQuery::yearOf(Date(newest.columnDouble(0)), calendar));
        std::vector<RideHistoryQuery::YearCount> years;
        for (int64_t y = last; y >= first; --y) {
            count.reset();
            // A half-open year, [start of y, start of y + 1), in reference-date seconds, to match
            // the statement's `>=` and `<`.
            count.bind(1, RideHistoryQuery::yearStart(y, calendar).timeIntervalSinceReferenceDate());
            count.bind(2, RideHistoryQuery::yearStart(y + 1, calendar).timeIntervalSinceReferenceDate());
            count.step();
            if (const int64_t n = count.columnInt(0); n > 0) years.push_back({y, n});
        }
        benchmark::DoNotOptimize(years);
    }
}

void BM_RidesOfYear(benchmark::State& state)
{
    ModelContext& ctx = fixture().container->mainContext();
    for (auto _ : state) {
        // Fewer than 900 rides in the busy year marks the run as failed.
        auto rides = RideHistoryQuery::rides(busyYear, ctx, calendar);
        if (!rides || rides->rides.size() < 900) state.SkipWithError("busy year too small");
        benchmark::DoNotOptimize(rides);
    }
}

// Reads the same columns into plain structs.
struct RideRow {
    int64_t id;
    std::string rideID;
    // Fixed slots: up to 24 non-text and 8 text columns per row; columns past either limit are
    // read but not kept.
    double values[24];
    std::string texts[8];
};

// The column list is built from the entity's non-blob properties, each name quoted, so this reads
// the scalar columns without touching route data. `id ASC` gives rides on the same date a fixed
// order.
void BM_RidesOfYearSQL(benchmark::State& state)
{
    ModelContext& ctx = fixture().container->mainContext();
    std::string columns = "id";
    int scalarCount = 0;
    for (const auto& p : PersistedRide::entity().properties)
        if (p.kind != PropertyKind::blob) {
            columns += ", \"" + p.name + "\"";
            ++scalarCount;
        }
    Statement s(ctx.database(), "SELECT " + columns +
                                    " FROM PersistedRide WHERE deletedAt IS NULL AND date >= ? AND date < ? ORDER BY date DESC, id ASC");
    for (auto _ : state) {
        s.reset();
        s.bind(1, RideHistoryQuery::yearStart(busyYear, calendar).timeIntervalSinceReferenceDate());
        s.bind(2, RideHistoryQuery::yearStart(busyYear + 1, calendar).timeIntervalSinceReferenceDate());
        std::vector<std::unique_ptr<RideRow>> rows;
        while (s.step() == SQLITE_ROW) {
            auto row = std::make_unique<RideRow>();
            row->id = s.columnInt(0);
            int v = 0, t = 0;
            for (int c = 1; c <= scalarCount; ++c) {
                // Slots are picked by each value's runtime type, not by the declared property
                // kind, so a NULL or numeric value lands in `values` through columnDouble.
                if (s.columnType(c) == SQLITE_TEXT) {
                    if (t < 8) row->texts[t++] = std::string(s.columnText(c));
                } else if (v < 24) {
                    row->values[v++] = s.columnDouble(c);
                }
            }
            rows.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(rows);
    }
}

// Each iteration changes the first result's calories and saves; the time covers the save and the
// query bringing `results()` up to date.
void BM_LiveQueryRerun(benchmark::State& state)
{
    ModelContext& ctx = fixture().container->mainContext();
    FetchDescriptor<PersistedRide> d;
    d.predicate = PersistedRide::Attr::deletedAt.isNull() &&
                  PersistedRide::Attr::date >= RideHistoryQuery::yearStart(busyYear, calendar) &&
                  PersistedRide::Attr::date < RideHistoryQuery::yearStart(busyYear + 1, calendar);
    d.sortBy = {PersistedRide::Attr::date.descending()};
    LiveQuery<PersistedRide> query(ctx, d);
    auto target = query.results().front();
    int i = 0;
    for (auto _ : state) {
        // `++i` makes every save a real change, with a value the row has not held in this run.
        target->setCalories(++i);
        if (!ctx.save()) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(query.results().data());
    }
}

// Same work without the store layer: a one-row update in its own transaction, then the full select
// of the busy year again.
void BM_LiveQueryRerunSQL(benchmark::State& state)
{
    ModelContext& ctx = fixture().container->mainContext();
    Database& db = ctx.database();
    // The row to update is the first ride the store's own query returns, so both versions change
    // the same ride.
    auto rides = RideHistoryQuery::rides(busyYear, ctx, calendar);
    if (!rides || rides->rides.empty()) {
        state.SkipWithError("busy year missing");
        return;
    }
    const int64_t id = rides->rides.front()->persistentModelID().id;
    Statement update(db, "UPDATE PersistedRide SET calories = ? WHERE id = ?");
    std::string columns = "id";
    for (const auto& p : PersistedRide::entity().properties)
        if (p.kind != PropertyKind::blob) columns += ", \"" + p.name + "\"";
    Statement full(db, "SELECT " + columns + " FROM PersistedRide WHERE deletedAt IS NULL AND date >= ? AND date < ? "
                                              "ORDER BY date DESC, id ASC");
    int i = 0;
    // The store is the benchmark's own: nothing else takes its lock, so the transaction's ends are not checked.
    for (auto _ : state) {
        (void)db.exec("BEGIN IMMEDIATE");
        update.reset();
        update.bind(1, static_cast<double>(++i));
        update.bind(2, id);
        update.step();
        (void)db.exec("COMMIT");
        full.reset();
        full.bind(1, RideHistoryQuery::yearStart(busyYear, calendar).timeIntervalSinceReferenceDate());
        full.bind(2, RideHistoryQuery::yearStart(busyYear + 1, calendar).timeIntervalSinceReferenceDate());
        int64_t sum = 0;
        while (full.step() == SQLITE_ROW) sum += full.columnInt(0) + static_cast<int64_t>(full.columnText(1).size());
        benchmark::DoNotOptimize(sum);
    }
}

// The key of made-up tile `n`: "t" and the number. Appended, not built with `+`, where g++ 12 warns of a false
// overlap (-Wrestrict).
std::string tileKey(uint64_t n)
{
    // For example, n = 42 gives "t42".
    std::string key = "t";
    key += std::to_string(n);
    return key;
}

// A history of 2,000 tiles with one or two names each, in memory, for the name lookups.
ModelContext& nameHistory()
{
    // Built once, in memory: tiles 0 to 1,999 each get "Main St" and the even ones also get "Oak
    // Ave", so 1,000 tiles have two names and 1,000 have one, 3,000 rows in all.
    static auto container = [] {
        auto c = std::move(ModelContainer::make(schema(), ModelConfiguration::inMemory()).value());
        for (int tile = 0; tile < 2000; ++tile) {
            const std::string key = tileKey(static_cast<uint64_t>(tile));
            if (!c->mainContext().insert(std::make_shared<TileNameHistory>(key, "Main St", Date(1)))) std::abort();
            if (tile % 2 == 0 && !c->mainContext().insert(std::make_shared<TileNameHistory>(key, "Oak Ave", Date(1))))
                std::abort();
        }
        if (!c->mainContext().save()) std::abort();
        return c;
    }();
    return container->mainContext();
}

// 1 to 300 tile keys, as a rename of a ride's stretch asks for.
std::vector<std::string> randomKeys(std::mt19937& rng)
{
    // 1 + rng() % 300 gives 1 to 300 keys. Each key is drawn from 0 to 1,999, so every key has a
    // history and repeats within one call can occur.
    std::vector<std::string> keys(1 + rng() % 300);
    for (auto& k : keys) k = tileKey(rng() % 2000);
    return keys;
}

// Key generation is kept out of the timed part by PauseTiming. The fixed seed 3 gives every run
// the same sequence of key sets.
void BM_ProbableNames(benchmark::State& state)
{
    ModelContext& ctx = nameHistory();
    std::mt19937 rng(3);
    for (auto _ : state) {
        state.PauseTiming();
        const auto keys = randomKeys(rng);
        state.ResumeTiming();
        auto names = TileNameHistoryService::probableNames(keys, std::nullopt, 5, ctx);
        if (names.empty()) state.SkipWithError("no names");
        benchmark::DoNotOptimize(names);
    }
}

// The statement cache after 10,000 lookups of random key counts.
size_t statementsAfterManyLookups()
{
    // Runs on the same in-memory history that BM_ProbableNames has already used, with its own
    // seed. The count it returns is checked against the cache's capacity in main.
    ModelContext& ctx = nameHistory();
    std::mt19937 rng(11);
    for (int i = 0; i < 10000; ++i) {
        const auto keys = randomKeys(rng);
        benchmark::DoNotOptimize(TileNameHistoryService::probableNames(keys, std::nullopt, 5, ctx));
    }
    return ctx.cachedStatementCount();
}

} // namespace

BENCHMARK(BM_ProbableNames)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AvailableYears)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AvailableYearsSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RidesOfYear)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RidesOfYearSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LiveQueryRerun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LiveQueryRerunSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ridgeloom::bench::initialize(&argc, argv);
    // Opening the store and installing the trace happen here, before any benchmark, so neither
    // lands in a timed loop.
    fixture();
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints the store's time over the hand-written one, only when both ran. Lower is better, with
    // a goal of 1.5 and a bar of 3.0, shown to two decimals: 3 ms against 2 ms gives 1.50 x, just
    // at the goal.
    auto ratio = [&](const char* label, const char* ours, const char* sql) {
        const double a = reporter.seconds(ours), b = reporter.seconds(sql);
        if (a > 0 && b > 0)
            ridgeloom::bench::printFigure(std::string(label) + " / hand-written SQL", a / b, " x",
                                          {ridgeloom::bench::Better::lower, 1.5, 3.0}, 2, reporter.repetitions(ours));
    };
    std::printf("\n");
    ratio("available years", "BM_AvailableYears", "BM_AvailableYearsSQL");
    ratio("rides of a year", "BM_RidesOfYear", "BM_RidesOfYearSQL");
    ratio("live-query re-run after one change", "BM_LiveQueryRerun", "BM_LiveQueryRerunSQL");
    // The count covers every statement on the fixture's connection since fixture() ran, from all
    // the store benchmarks above, the hand-written ones included.
    std::printf("statements that read a blob column during the list queries: %d\n", fixture().blobStatements);
    // Runs after all the benchmarks, so its 10,000 lookups are not timed.
    const size_t statements = statementsAfterManyLookups();
    std::printf("statement cache after 10,000 probableNames calls of 1-300 keys: %zu statements\n", statements);
    std::printf("goal: stays at its bound of %zu or below: %s\n", ModelContext::statementCacheCapacity,
                statements <= ModelContext::statementCacheCapacity ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
