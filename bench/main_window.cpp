// Start-up of the main window up to the first painted sidebar: a store of 10,000 rides over 15 years against a
// store of one ride, offscreen, the two started in turns. Both select a ride and build the detail pane, so the
// ratio shows what the number of rides costs. An empty store is measured too, for a note: it builds no detail
// pane. Also counts the SQL statements that touch a blob table while the window starts: the detail pane reads
// the selected ride's series, but the sidebar reads plain properties only, so 10,000 rides must not touch a
// blob table more often than one ride does.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"
#include "BenchSupport.h"
#include "platform/ui/PaintStyle.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;

namespace {

std::vector<const data::EntityDescriptor*> schema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

QTemporaryDir* home = nullptr;

std::string makeStore(const char* name, int rides, int years)
{
    const std::string path = home->filePath(QString::fromLatin1(name)).toStdString();
    auto container = data::ModelContainer::make(schema(), data::ModelConfiguration::onDisk(path));
    if (!container) std::abort();
    auto& ctx = (*container)->mainContext();
    const Date now = Date::now();
    const double span = years * 365.2425 * 86400.0;
    // Every ride carries series blobs, so loading any of them would show in the trace.
    const Blob route(std::string(4096, 'r'));
    const Blob heart(std::string(1024, 'h'));
    for (int i = 0; i < rides; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(now - span * (double(i) + 0.5) / rides);
        ride->setDuration(3600);
        ride->setActiveTime(3300);
        ride->setDistance(25000 + i % 1000);
        ride->setElevationGain(300);
        ride->setAverageHeartRate(140);
        ride->setMaxHeartRate(175);
        ride->setActivityType(std::string("cycling"));
        ride->setCity(std::string("Boulder"));
        ride->setRouteData(route);
        ride->setHeartRateData(heart);
        if (!ctx.insert(ride)) std::abort();
        if (i % 1000 == 999 && !ctx.save()) std::abort();
    }
    if (!ctx.save()) std::abort();
    return path;
}

// Statements touching a blob table per start-up, by store.
std::map<std::string, int> blobStatements;

int traceStatement(unsigned, void* counter, void*, void* sql)
{
    if (sql && std::strstr(static_cast<const char*>(sql), "_blobs")) ++*static_cast<int*>(counter);
    return 0;
}

// The first paint of the sidebar list once the first load has finished, timed when the frame that holds it is
// done: the end of the outermost event being handled while the list was painted (the window's update or
// expose), so the time covers the whole painted frame and nothing that the event loop does after it.
class FirstPaint : public QObject {
public:
    FirstPaint(MacMainView& view, const QElapsedTimer& clock) : view_(view), clock_(clock) {}
    bool listPainted = false;
    std::optional<qint64> frameDone; // nanoseconds on the clock
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && view_.model().hasLoaded()) listPainted = true;
        return QObject::eventFilter(watched, event);
    }
    void outermostEventDone()
    {
        if (listPainted && !frameDone) frameDone = clock_.nsecsElapsed();
    }

private:
    MacMainView& view_;
    const QElapsedTimer& clock_;
};

FirstPaint* activeProbe = nullptr;

// Tells the probe when the outermost event in hand is done.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads' events (the network's, the workers') are no part of the window's frame.
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        if (--depth_ == 0 && activeProbe) activeProbe->outermostEventDone();
        return handled;
    }

private:
    int depth_ = 0;
};

// One start-up of the window on the store at `path`, up to its first painted sidebar: seconds of wall time.
double startUpOnce(const std::string& path)
{
    QElapsedTimer clock;
    clock.start();
    auto container = data::ModelContainer::make(schema(), data::ModelConfiguration::onDisk(path));
    if (!container) std::abort();
    auto& ctx = (*container)->mainContext();
    int touched = 0;
    sqlite3_trace_v2(ctx.database().handle(), SQLITE_TRACE_STMT, traceStatement, &touched);
    double seconds = 0;
    {
        MacMainView view(ctx);
        FirstPaint probe(view, clock);
        view.sidebarList()->viewport()->installEventFilter(&probe);
        activeProbe = &probe;
        view.show();
        while (!probe.frameDone) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        seconds = double(*probe.frameDone) / 1e9;
        activeProbe = nullptr;
        view.sidebarList()->viewport()->removeEventFilter(&probe);
    }
    sqlite3_trace_v2(ctx.database().handle(), 0, nullptr, nullptr);
    blobStatements[path] = std::max(blobStatements[path], touched);
    return seconds;
}

void startUp(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) state.SetIterationTime(startUpOnce(path));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The two stores the figure compares, started in turns (the order swapped every round), so neither gains from a
// window that has warmed up (fonts, icons, caches) or loses to the machine's state at one moment. The first
// round of each is not counted. Each median is over the rounds of one repetition.
constexpr int rounds = 15;
void interleaved(benchmark::State& state, const std::string& full, const std::string& one)
{
    for (auto _ : state) {
        startUpOnce(one);
        startUpOnce(full);
        std::vector<double> fullTimes, oneTimes;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                fullTimes.push_back(startUpOnce(full));
                oneTimes.push_back(startUpOnce(one));
            } else {
                oneTimes.push_back(startUpOnce(one));
                fullTimes.push_back(startUpOnce(full));
            }
        }
        const double f = median(fullTimes), o = median(oneTimes);
        state.SetIterationTime(f + o);
        state.counters["full_ms"] = f * 1000.0;
        state.counters["one_ms"] = o * 1000.0;
        state.counters["ratio"] = o > 0 ? f / o : 0.0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    home = &dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    BenchApplication app(argc, argv);
    ridgeloom::PaintStyle::install();

    const std::string full = makeStore("full.store", 10000, 15);
    const std::string empty = makeStore("empty.store", 0, 15);
    const std::string one = makeStore("one.store", 1, 1);
    benchmark::RegisterBenchmark("MainWindowStartup/empty", [&](benchmark::State& s) { startUp(s, empty); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    const std::string pair = "MainWindowStartup/10000rides15yearsAndOneRideInTurns";
    benchmark::RegisterBenchmark(pair.c_str(), [&](benchmark::State& s) { interleaved(s, full, one); })
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double emptyStore = reporter.seconds("MainWindowStartup/empty");
    const double fullStore = reporter.counter(pair, "full_ms") / 1000.0;
    const double oneRide = reporter.counter(pair, "one_ms") / 1000.0;
    std::printf("\n");
    // The figure compares 10,000 rides with one ride: both select a ride and build the detail pane, so the
    // ratio is what the number of rides costs. An empty store builds no pane and is shown as a note only.
    if (oneRide > 0 && fullStore > 0)
        bench::printFigure("sidebar first paint, 10,000 rides / one ride", reporter.counter(pair, "ratio"), " x",
                           {bench::Better::lower, 1.1, 1.5}, 2, reporter.repetitions(pair),
                           ridgeloom::numbers::formatFixed(fullStore * 1000.0, 1) + " ms against " +
                               ridgeloom::numbers::formatFixed(oneRide * 1000.0, 1) + " ms; each the median of " +
                               std::to_string(rounds) + " start-ups in turns");
    if (emptyStore > 0 && fullStore > 0)
        std::fputs(("note: 10,000 rides / an empty store (which builds no detail pane) = " +
                    ridgeloom::numbers::formatFixed(fullStore / emptyStore, 2) + " x; " +
                    ridgeloom::numbers::formatFixed(emptyStore * 1000.0, 1) + " ms for an empty store\n")
                       .c_str(),
                   stdout);
    const int fullTouched = blobStatements[full], oneTouched = blobStatements[one];
    std::fputs(("statements touching a blob table per start-up: " + std::to_string(fullTouched) +
                " with 10,000 rides, " + std::to_string(oneTouched) + " with one ride, " +
                std::to_string(blobStatements[empty]) + " with none\n")
                   .c_str(),
               stdout);
    return fullTouched <= oneTouched && blobStatements[empty] == 0 ? 0 : 1;
}
