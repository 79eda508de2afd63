// Adding 20 photos of 24 megapixels to an activity through the photos section, offscreen: the longest time
// the GUI thread does not get to run its event loop during the add, and the wall time from the add to all
// 20 tiles painted in the strip.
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
#include "platform/json/Numbers.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"
#include "ui/components/RidePhotosSection.h"

using namespace ridgeloom;

namespace {

constexpr int photoCount = 20;
QTemporaryDir* folder = nullptr;
QStringList paths;
std::vector<double> gapMs, wallMs;

// A 6000 × 4000 photo with detail enough that its JPEG decodes like a camera's.
QByteArray cameraJpeg()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 0xFF, (y * 5 ^ x) & 0xFF, ((x * y) >> 6) & 0xFF);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return out;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_AddTwentyPhotos(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir storeDir;
        const std::vector<const data::EntityDescriptor*> schema = {&PersistedRide::entity(), &RidePhoto::entity(),
                                                                   &TileNameHistory::entity(), &OSMTileName::entity()};
        auto container = data::ModelContainer::make(
            schema, data::ModelConfiguration::onDisk(storeDir.filePath("bench.store").toStdString()));
        if (!container) std::abort();
        data::ModelContext& context = (*container)->mainContext();
        auto ride = std::make_shared<PersistedRide>();
        context.insert(ride);
        if (context.save()) std::abort();

        RidePhotosSection section(context);
        section.resize(2400, 140);
        section.show();
        section.setRide(ride);
        QApplication::processEvents();

        // The event loop's longest pause: a 1 ms timer notes the time between its turns.
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        const auto allShown = [&] {
            const auto photos = section.model().photos();
            if (int(photos.size()) < photoCount || section.model().importing()) return false;
            for (const auto& p : photos)
                if (!section.model().tile(*p)) return false;
            return true;
        };

        clock.start();
        probe.start();
        section.model().importPhotos(paths);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (allShown()) loop.quit();
        });
        check.start(5);
        loop.exec();
        section.strip()->repaint();
        const double wall = clock.nsecsElapsed() / 1e6;
        probe.stop();
        state.SetIterationTime(wall / 1000.0);
        gapMs.push_back(longest / 1e6);
        wallMs.push_back(wall);
    }
}

std::string fixed(double v) { return numbers::formatFixed(v, 1); }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);

    folder = &dir;
    const QByteArray jpeg = cameraJpeg();
    for (int i = 0; i < photoCount; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(1000 + i));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write(jpeg);
        paths << path;
    }

    benchmark::RegisterBenchmark("AddPhotos/20x24MP", BM_AddTwentyPhotos)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : QThread::idealThreadCount();
    const double gap = median(gapMs), wall = median(wallMs);
    std::printf("\nadding %d photos of 24 MP (%s MB each): longest GUI-thread gap median %s ms\n", photoCount,
                fixed(jpeg.size() / 1048576.0).c_str(), fixed(gap).c_str());
    std::printf("goal: longest GUI-thread gap at most 50 ms: %s\n", gap <= 50 ? "met" : "NOT met");
    std::printf("bar: longest GUI-thread gap at most 100 ms: %s\n", gap <= 100 ? "met" : "NOT met");
    std::printf("wall time to all thumbnails shown: median %s ms on %d cores (%d worker threads)\n",
                fixed(wall).c_str(), cores, QThread::idealThreadCount());
    std::printf("peak resident memory: %s MB\n", fixed(bench::peakResidentMB()).c_str());
    return 0;
}
