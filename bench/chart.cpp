// The activity chart on a 10-hour activity (36,000 route points, 36,000 heart-rate and 36,000 cadence samples,
// cadence shown), offscreen: the plot's preparation, and one scrubber frame, from a drag movement reaching
// the chart to the end of its repaint. Each figure is the median of the repetitions' mean wall times (5
// repetitions unless --benchmark_repetitions says otherwise).
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>

#include "BenchSupport.h"
#include "ui/components/RideChartView.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;

namespace {

// Ten hours at one sample a second.
constexpr int seconds = 36000;

// Builds route points, heart-rate and cadence samples that share one timestamp per second; slow
// sine waves shape altitude, heart rate and cadence, and s % 13 adds a small sawtooth to heart
// rate.
RideChartInputs tenHours()
{
    RideChartInputs in;
    in.startDate = Date(700000000.0);
    in.unitSystem = UnitSystem::imperial;
    in.showCadence = true;
    in.averageHR = 142;
    in.maxHR = 181;
    in.routePoints.reserve(seconds);
    in.samples.reserve(seconds);
    in.cadenceSamples.reserve(seconds);
    for (int s = 0; s < seconds; ++s) {
        const Date t = in.startDate + double(s);
        in.routePoints.push_back({Uuid::random(), {40.0 + s * 1e-5, -105.0}, 1600 + 300 * std::sin(s / 3000.0), t});
        in.samples.push_back({Uuid::random(), t, 130 + 30 * std::sin(s / 700.0) + (s % 13)});
        in.cadenceSamples.push_back({Uuid::random(), t, 85 + 10 * std::sin(s / 400.0)});
    }
    return in;
}

const RideChartInputs& inputs()
{
    // Built once; main calls inputs() before the benchmarks so building is never timed.
    static const RideChartInputs in = tenHours();
    return in;
}

// Inputs are set once outside the loop, and each iteration times preparePlot alone with manual
// time.
void BM_PreparePlot(benchmark::State& state)
{
    RideChartModel model;
    model.setInputs(inputs());
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.preparePlot();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    benchmark::DoNotOptimize(model.hrPlot().data());
}

// Notes each paint of the chart.
class PaintProbe : public QObject {
public:
    bool painted = false;
    // Returns the base filter's answer, so the paint still reaches the chart.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void BM_ScrubberFrame(benchmark::State& state)
{
    RideChartView chart;
    RideChartView* view = &chart;
    chart.resize(720, 160);
    chart.model().setInputs(inputs());
    chart.show();
    while (!view->plotFrame()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QRectF frame = *view->plotFrame();
    PaintProbe probe;
    view->chart()->installEventFilter(&probe);
    QMouseEvent press(QEvent::MouseButtonPress, frame.center(), view->mapToGlobal(frame.center()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // A press at the centre begins a drag, so each following move is a scrub.
    QApplication::sendEvent(view, &press);
    QCoreApplication::processEvents();

    int step = 0;
    for (auto _ : state) {
        // Sweep back and forth across the plot, one pixel a frame.
        const int span = int(frame.width());
        // offset runs from 0 to 2·span − 1 and folds back: with a span of 600, an offset of 700
        // puts the point at left + 500.
        const int offset = step % (2 * span);
        const QPointF at(frame.left() + (offset < span ? offset : 2 * span - offset), frame.center().y());
        ++step;
        QElapsedTimer clock;
        clock.start();
        // Cleared before the move so that only a paint following this frame ends the wait.
        probe.painted = false;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        while (!probe.painted) QCoreApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    view->chart()->removeEventFilter(&probe);
}

} // namespace

BENCHMARK(BM_PreparePlot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ScrubberFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

int main(int argc, char** argv)
{
    using namespace ridgeloom::bench;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    inputs();
    // Five repetitions unless the command line sets another count.
    initialize(&argc, argv, 5);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    printFigure("preparePlot, 10-hour activity", reporter.seconds("BM_PreparePlot") * 1000, " ms",
                {Better::lower, 2, 5}, 3, reporter.repetitions("BM_PreparePlot"));
    printFigure("scrubber frame (drag movement to repainted chart), 10-hour activity",
                reporter.seconds("BM_ScrubberFrame") * 1000, " ms", {Better::lower, 4, 8}, 3,
                reporter.repetitions("BM_ScrubberFrame"));
    return 0;
}
