// The detail map, offscreen, on a 10-hour ride (36,000 route points and heart-rate samples, 200 pauses) with 40
// of its street segments selected: one step of the chart's scrubber, from the new position to the repainted map
// (marker, caption and the highlight runs), next to the map's repaint alone; and the highlight runs of the 40
// segments computed from the pane's state. Each figure is the median of the repetitions' mean wall times.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchStore.h"
#include "BenchSupport.h"
#include "LongRide.h"
#include "platform/data/ModelContainer.h"
#include "platform/json/Numbers.h"
#include "platform/ui/MapCanvas.h"
#include "platform/ui/MapTileSource.h"
#include "store/PersistedRide.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/SegmentSelection.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;

namespace {

constexpr int segmentCount = 40;

// The 10-hour ride with 40 segments of 600 route points each, spread evenly along it.
std::shared_ptr<PersistedRide> longRide()
{
    const double start = 7.5e8;
    const auto series = bench::LongRideSeries::make(start);
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date(start));
    ride->setDuration(series.route.back().timestamp - Date(start));
    ride->setActiveTime(bench::LongRideSeries::pointCount);
    ride->setDistance(120000);
    ride->setAverageHeartRate(139);
    ride->setActivityType(std::string("roadCycling"));
    ride->setRoutePoints(series.route);
    ride->setHeartRateSamples(series.heartRate);
    std::vector<TrailSegment> segments;
    const size_t every = series.route.size() / segmentCount;
    for (size_t k = 0; k < segmentCount; ++k)
        segments.push_back({Uuid::random(), "Street " + std::to_string(k), series.route[k * every].timestamp,
                            series.route[k * every + 600].timestamp, 600});
    ride->setSegments(segments);
    return ride;
}

// Notes the map's paints.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QWidget* map) { map->installEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

struct Fixture {
    std::unique_ptr<data::ModelContainer> container;
    std::shared_ptr<MapTileSource> tiles;
    std::shared_ptr<PersistedRide> ride;
    std::unique_ptr<MacRideDetailView> pane;
    std::unique_ptr<PaintProbe> probe;
};
Fixture* fixture = nullptr;

// Wall seconds until the map has painted.
double untilPainted(const QElapsedTimer& clock)
{
    while (!fixture->probe->painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_ScrubberStep(benchmark::State& state)
{
    RideDetailModel& m = fixture->pane->model();
    m.setScrubberSettled(false); // a drag is under way
    int step = 0;
    for (auto _ : state) {
        fixture->probe->painted = false;
        QElapsedTimer clock;
        clock.start();
        m.setScrubberProgress((step++ % 500) / 500.0 + 0.001);
        state.SetIterationTime(untilPainted(clock));
    }
}

void BM_MapRepaintAlone(benchmark::State& state)
{
    MapCanvas* canvas = fixture->pane->map()->canvas();
    for (auto _ : state) {
        fixture->probe->painted = false;
        QElapsedTimer clock;
        clock.start();
        canvas->update();
        state.SetIterationTime(untilPainted(clock));
    }
}

void BM_HighlightRuns(benchmark::State& state)
{
    const RideDetailModel& m = fixture->pane->model();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const PaneSelection selection(m);
        const auto runs = SegmentSelection::highlightRuns(selection);
        benchmark::DoNotOptimize(runs.data());
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (runs.size() != segmentCount) state.SkipWithError("not every segment highlighted");
        state.SetIterationTime(seconds);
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
    f.ride = longRide();
    if (!f.container->mainContext().insert(f.ride)) std::abort();
    if (!f.container->mainContext().save()) std::abort();
    // Tiles from a loopback address nothing answers on: the map paints its background, lines and marks.
    MapTileSource::Configuration tiles;
    tiles.urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    f.tiles = std::make_shared<MapTileSource>(tiles);
    f.pane = std::make_unique<MacRideDetailView>(f.container->mainContext(), RideDetailModel::Options{}, f.tiles);
    f.pane->resize(1100, 800);
    f.pane->show();
    f.pane->setRide(f.ride);
    if (!f.pane->model().waitForLoad(60000)) std::abort();
    RideDetailModel& m = f.pane->model();
    std::set<Uuid> all;
    const auto segments = f.ride->segments();
    for (const TrailSegment& s : *segments) all.insert(s.id);
    m.setSelectedSegmentIDs(std::move(all));
    f.probe = std::make_unique<PaintProbe>(f.pane->map()->canvas());
    fixture = &f;
    // Let the first paints and the settled zoom's line layer happen before measuring.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const std::string step = "ScrubberStep/10h/40segments", repaint = "MapRepaintAlone/10h/40segments",
                      runs = "HighlightRuns/36000points/40segments";
    benchmark::RegisterBenchmark(step.c_str(), BM_ScrubberStep)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
    benchmark::RegisterBenchmark(repaint.c_str(), BM_MapRepaintAlone)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
    benchmark::RegisterBenchmark(runs.c_str(), BM_HighlightRuns)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    const double repaintMs = reporter.seconds(repaint) * 1000;
    bench::printFigure("scrubber step to repainted map, 10-hour ride, 40 segments", reporter.seconds(step) * 1000,
                       " ms", {bench::Better::lower, 4, 8}, 3, reporter.repetitions(step),
                       repaintMs > 0 ? "the map's repaint alone " + numbers::formatFixed(repaintMs, 3) + " ms" : "");
    bench::printFigure("highlightRuns of " + std::to_string(segmentCount) + " segments on " +
                           std::to_string(bench::LongRideSeries::pointCount) + " points",
                       reporter.seconds(runs) * 1000, " ms", {bench::Better::lower, 1, {}}, 3,
                       reporter.repetitions(runs));
    f.pane.reset();
    return 0;
}
