// The detail pane, offscreen: from showing a 10-hour ride (36,000 route points and heart-rate samples,
// 200 pauses) to the pane's first complete paint (its column and its map), next to building the ride's
// RideDetailData alone; and moving the selection across 20 such rides in a row, per ride. Each figure is the
// median of the repetitions' mean wall times.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchStore.h"
#include "BenchSupport.h"
#include "LongRide.h"
#include "analysis/RideDetailData.h"
#include "platform/data/ModelContainer.h"
#include "platform/json/Numbers.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"
#include "platform/ui/MapCanvas.h"
#include "platform/ui/MapTileSource.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/MacRideDetailView.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;

namespace {

constexpr int rideCount = 20;

// One 10-hour ride, its jitter different per seed.
std::shared_ptr<PersistedRide> longRide(unsigned seed, double start)
{
    const auto series = bench::LongRideSeries::make(start, seed);
    const double t = series.route.back().timestamp.timeIntervalSinceReferenceDate();
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(start));
    ride->setDuration(t - start);
    ride->setActiveTime(bench::LongRideSeries::pointCount);
    ride->setDistance(120000);
    ride->setAverageHeartRate(139);
    ride->setMaxHeartRate(159);
    ride->setCalories(3100);
    ride->setActivityType(std::string("roadCycling"));
    ride->setImportSource(std::string("FIT"));
    ride->setRoutePoints(series.route);
    ride->setHeartRateSamples(series.heartRate);
    return ride;
}

// Notes the pane's paints once its load has been applied.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(MacRideDetailView& pane) : pane_(pane)
    {
        pane.column()->widget()->installEventFilter(this);
        pane.map()->canvas()->installEventFilter(this);
        connect(&pane.model(), &RideDetailModel::loaded, this, [this] { loaded_ = true; });
    }
    void reset() { loaded_ = columnPainted_ = mapPainted_ = false; }
    bool complete() const { return columnPainted_ && mapPainted_; }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && loaded_) {
            if (watched == pane_.map()->canvas()) mapPainted_ = true;
            else columnPainted_ = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MacRideDetailView& pane_;
    bool loaded_ = false, columnPainted_ = false, mapPainted_ = false;
};

struct Fixture {
    std::unique_ptr<data::ModelContainer> container;
    // Tiles from a loopback address nothing answers on: the map paints its background, the route and its
    // controls, and the benchmark never waits for a network.
    std::shared_ptr<MapTileSource> tiles;
    std::vector<std::shared_ptr<PersistedRide>> rides;
};
Fixture* fixture = nullptr;

// Shows `ride` in `pane` and returns the wall seconds until the pane has painted it.
double showAndPaint(MacRideDetailView& pane, PaintProbe& probe, const std::shared_ptr<PersistedRide>& ride)
{
    probe.reset();
    QElapsedTimer clock;
    clock.start();
    pane.setRide(ride);
    while (!probe.complete()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_SelectToPainted(benchmark::State& state)
{
    MacRideDetailView pane(fixture->container->mainContext(), {}, fixture->tiles);
    pane.resize(1100, 800);
    pane.show();
    PaintProbe probe(pane);
    size_t next = 0;
    for (auto _ : state) state.SetIterationTime(showAndPaint(pane, probe, fixture->rides[next++ % 2]));
}

void BM_RideDetailDataAlone(benchmark::State& state)
{
    const PersistedRide& source = *fixture->rides[0];
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        PersistedRide ride; // a fresh object: nothing decoded yet
        ride.setDate(source.date());
        ride.setDistance(source.distance());
        ride.setActiveTime(source.activeTime());
        ride.setRouteData(source.routeData());
        ride.setHeartRateData(source.heartRateData());
        const RideDetailData detail(ride, false, std::nullopt);
        benchmark::DoNotOptimize(detail.splits.data());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

void BM_MoveAcross20Rides(benchmark::State& state)
{
    MacRideDetailView pane(fixture->container->mainContext(), {}, fixture->tiles);
    pane.resize(1100, 800);
    pane.show();
    PaintProbe probe(pane);
    for (auto _ : state) {
        double total = 0;
        for (const auto& ride : fixture->rides) total += showAndPaint(pane, probe, ride);
        state.SetIterationTime(total);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    bench::useOffscreenFolders(dir);
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();

    Fixture f;
    f.container = bench::appStore(dir);
    for (int i = 0; i < rideCount; ++i) {
        f.rides.push_back(longRide(42 + i, 7.5e8 + i * 86400.0));
        if (!f.container->mainContext().insert(f.rides.back())) std::abort();
    }
    if (!f.container->mainContext().save()) std::abort();
    MapTileSource::Configuration tiles;
    tiles.urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    f.tiles = std::make_shared<MapTileSource>(tiles);
    fixture = &f;

    const std::string select = "SelectToPainted/10h", detail = "RideDetailDataAlone/10h",
                      move = "MoveAcross20Rides/10h";
    benchmark::RegisterBenchmark(select.c_str(), BM_SelectToPainted)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark(detail.c_str(), BM_RideDetailDataAlone)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark(move.c_str(), BM_MoveAcross20Rides)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    const double paneMs = reporter.seconds(select) * 1000, detailMs = reporter.seconds(detail) * 1000;
    if (paneMs > 0 && detailMs > 0)
        bench::printFigure("select-to-painted / RideDetailData alone, 10-hour ride", paneMs / detailMs, " x",
                           {bench::Better::lower, 1.5, 3.0}, 2, reporter.repetitions(select),
                           numbers::formatFixed(paneMs, 2) + " ms / " + numbers::formatFixed(detailMs, 2) + " ms");
    if (const double moveMs = reporter.seconds(move) * 1000; moveMs > 0)
        std::printf("moving across %d rides: %s ms per ride (median of %d, wall time)\n", rideCount,
                    numbers::formatFixed(moveMs / rideCount, 2).c_str(), reporter.repetitions(move));
    return 0;
}
