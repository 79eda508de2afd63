// Adding 20 photos of 24 megapixels to an activity through the photos section, offscreen: the longest time
// the GUI thread does not get to run its event loop during the add, and the wall time from the add to all
// 20 tiles painted in the strip. Each figure is the median over the repetitions (one add each).
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/data/ModelContainer.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"
#include "ui/components/RidePhotosSection.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;

namespace {

constexpr int photoCount = 20;
// Set by main to the directory that holds the generated photos; the directory lives for the whole
// run, across every repetition.
QTemporaryDir* folder = nullptr;
// Filled by main with one path per written file before any benchmark runs, and every add imports
// this same list.
QStringList paths;

// A 6000 × 4000 photo with detail enough that its JPEG decodes like a camera's.
QByteArray cameraJpeg()
{
    // Each channel mixes x and y differently before masking to 0..255, so neighbouring pixels
    // differ and the JPEG keeps detail to decode rather than flat areas.
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (y * 5 ^ x) & 0xFF, ((x * y) >> 6) & 0xFF);
    }
    // The JPEG is encoded into memory once, and main writes these same bytes to each of the 20
    // files.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return out;
}

// Every iteration starts from nothing: a fresh on-disk store in its own temporary directory, a
// saved ride and a newly shown section, so no photo or tile from an earlier add is reused.
void BM_AddTwentyPhotos(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir storeDir;
        const std::vector<const data::EntityDescriptor*> schema = {&PersistedRide::entity(), &RidePhoto::entity(),
                                                                   &TileNameHistory::entity(), &OSMTileName::entity()};
        auto container = data::ModelContainer::make(
            schema, data::ModelConfiguration::onDisk(storeDir.filePath("bench.store").toStdString()));
        // Without a store, an inserted ride and a successful save, the measurement would mean
        // nothing, so the run stops at once.
        if (!container) std::abort();
        data::ModelContext& context = (*container)->mainContext();
        auto ride = std::make_shared<PersistedRide>();
        if (!context.insert(ride)) std::abort();
        if (!context.save()) std::abort();

        RidePhotosSection section(context);
        section.resize(2400, 140);
        section.show();
        section.setRide(ride);
        // Lets the section lay itself out and paint before the clock starts, so that work counts
        // in neither the gap nor the wall time.
        QApplication::processEvents();

        // The event loop's longest pause: a 1 ms timer notes the time between its turns.
        QElapsedTimer clock;
        // last starts at 0 to match clock.start below, so the first gap is measured from the
        // moment of the add.
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setInterval(1);
        // The timer fires only when the GUI thread returns to its event loop. If the thread is
        // busy for 80 ms, the next call sees about 80 ms between turns; an idle loop gives about 1
        // ms.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        // This is true only when at least 20 photos exist, the model no longer reports an import,
        // and every photo has a tile.
        const auto allShown = [&] {
            const auto photos = section.model().photos();
            if (int(photos.size()) < photoCount || section.model().importing()) return false;
            for (const auto& p : photos)
                if (!section.model().tile(*p)) return false;
            return true;
        };

        clock.start();
        probe.start();
        // The import runs detached, so this call returns and the GUI thread goes straight back to
        // its event loop, where the probe watches it.
        runDetached(section.model().importPhotos(paths), "Photo import");
        QEventLoop loop;
        // Polled every 5 ms, so the wall time can include up to one polling interval after the
        // last tile arrives.
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (allShown()) loop.quit();
        });
        check.start(5);
        loop.exec();
        // Repaints synchronously, so painting the 20 tiles falls inside the measured time.
        section.strip()->repaint();
        const double wall = clock.nsecsElapsed() / 1e6;
        probe.stop();
        // Manual time is given in seconds, while wall is in milliseconds: 1250 ms becomes 1.25 s.
        state.SetIterationTime(wall / 1000.0);
        state.counters["longest_gap_ms"] = double(longest) / 1e6;
    }
}

std::string fixed(double v) { return numbers::formatFixed(v, 1); }

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, because construction picks the platform
    // plugin. This lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    // Points the standard data and config locations into the temporary directory, so the run
    // touches none of the user's stored data or settings.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();

    folder = &dir;
    const QByteArray jpeg = cameraJpeg();
    for (int i = 0; i < photoCount; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(1000 + i));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write(jpeg);
        paths << path;
    }

    const std::string name = "AddPhotos/20x24MP";
    benchmark::RegisterBenchmark(name.c_str(), BM_AddTwentyPhotos)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    bench::initialize(&argc, argv, 5);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Counts the cores this process may run on, and falls back to Qt's thread count if the
    // affinity call fails.
    const int cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : QThread::idealThreadCount();
    const int repetitions = reporter.repetitions(name);
    // Zero when the benchmark was filtered out, which leaves nothing to report.
    if (repetitions == 0) return 0;
    std::printf("\n");
    bench::printFigure("longest GUI-thread gap while adding " + std::to_string(photoCount) + " photos of 24 MP (" +
                           fixed(double(jpeg.size()) / 1048576.0) + " MB each)",
                       reporter.counter(name, "longest_gap_ms"), " ms", {bench::Better::lower, 50, 100}, 1,
                       repetitions);
    std::printf("wall time to all thumbnails shown: %s ms (median of %d) on %d cores (%d worker threads)\n",
                fixed(reporter.seconds(name) * 1000).c_str(), repetitions, cores, QThread::idealThreadCount());
    std::printf("peak resident memory: %s MB\n", fixed(bench::peakResidentMB()).c_str());
    return 0;
}
