// The activity chart on a 10-hour activity (36,000 route points, 36,000 heart-rate and 36,000 cadence samples,
// cadence shown), offscreen: the plot's preparation, and one scrubber frame, from a drag movement reaching
// the chart to the end of its repaint. Each figure is the median of the repetitions' mean wall times.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/json/Numbers.h"
#include "ui/components/RideChartView.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;

namespace {

constexpr int seconds = 36000;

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
    static const RideChartInputs in = tenHours();
    return in;
}

// Mean wall milliseconds per iteration of each repetition.
std::vector<double> prepareMs;
std::vector<double> frameMs;

using bench::median;

void BM_PreparePlot(benchmark::State& state)
{
    RideChartModel model;
    model.setInputs(inputs());
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.preparePlot();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++runs;
    }
    benchmark::DoNotOptimize(model.hrPlot().data());
    prepareMs.push_back(total / double(std::max<int64_t>(runs, 1)));
}

// Notes each paint of the chart.
class PaintProbe : public QObject {
public:
    bool painted = false;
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
    QApplication::sendEvent(view, &press);
    QCoreApplication::processEvents();

    double total = 0;
    int64_t runs = 0;
    int step = 0;
    for (auto _ : state) {
        // Sweep back and forth across the plot, one pixel a frame.
        const int span = int(frame.width());
        const int offset = step % (2 * span);
        const QPointF at(frame.left() + (offset < span ? offset : 2 * span - offset), frame.center().y());
        ++step;
        QElapsedTimer clock;
        clock.start();
        probe.painted = false;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        while (!probe.painted) QCoreApplication::processEvents();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++runs;
    }
    view->chart()->removeEventFilter(&probe);
    frameMs.push_back(total / double(std::max<int64_t>(runs, 1)));
}

} // namespace

BENCHMARK(BM_PreparePlot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5);
BENCHMARK(BM_ScrubberFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(5);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    inputs();
    benchmark::Initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The figure, then the goal and the bar on lines of their own.
    std::string out = "\n";
    const auto report = [&out](const char* what, const std::vector<double>& repetitions, double goal, double bar) {
        if (repetitions.empty()) return;
        const double value = median(repetitions);
        out.append(what).append(": median ").append(formatFixed(value, 3)).append(" ms\n");
        out.append("  goal <= ").append(formatFixed(goal, 0)).append(" ms: ").append(value <= goal ? "met" : "NOT met");
        out.append("\n  bar  <= ").append(formatFixed(bar, 0)).append(" ms: ").append(value <= bar ? "met" : "NOT met");
        out.append("\n");
    };
    report("preparePlot, 10-hour activity", prepareMs, 2, 5);
    report("scrubber frame (drag movement to repainted chart)", frameMs, 4, 8);
    std::fputs(out.c_str(), stdout);
    return 0;
}
