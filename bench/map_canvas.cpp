// Map canvas: the paint time of one frame with a day-long route (86,400 points), 20 highlight runs and 10
// markers, at three zoom levels, next to the same widget with no content; and the tile cache: a second visit
// of 50 tiles from a loopback tile server must send no request. Offscreen, tiles in memory as after a visit.
// Each frame figure is the median of the repetitions' mean wall times.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/json/Numbers.h"
#include "platform/ui/MapCanvas.h"
#include "support/LoopbackHttpServer.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;

namespace {

QTemporaryDir* home = nullptr;
test::LoopbackHttpServer* server = nullptr;
std::map<std::string, std::pair<double, double>> settlingMs; // per benchmark: the first two frames at the zoom

QByteArray pngTile()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xE8, 0xE4, 0xD8));
    QPainter p(&image);
    p.setPen(QColor(0xFF, 0xFF, 0xFF));
    for (int i = 0; i < 256; i += 32) p.drawLine(i, 0, 255 - i, 255); // a few "roads", so PNG has work to do
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MapTileSource::Configuration tileConfiguration(const QString& cacheName)
{
    MapTileSource::Configuration c;
    c.urlTemplate = server->baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
    c.contactEmail = QStringLiteral("bench@example.org");
    c.cacheDirectory = home->filePath(cacheName);
    return c;
}

// A day at one point per second: a wandering loop around a town with GPS jitter.
MapContent dayRoute()
{
    MapContent content;
    MapPolyline route;
    route.color = QColor(0, 122, 255);
    route.width = 4;
    uint32_t seed = 7;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24) - 0.5;
    };
    for (int i = 0; i < 86400; ++i) {
        const double t = i / 86400.0 * 2 * std::numbers::pi;
        route.coordinates.push_back({47.0 + 0.06 * std::sin(3 * t) + 0.02 * std::sin(17 * t) + 0.00003 * noise(),
                                     8.0 + 0.09 * std::cos(2 * t) + 0.02 * std::cos(13 * t) + 0.00003 * noise()});
    }
    content.polylines.push_back(route);
    for (int r = 0; r < 20; ++r) {
        MapPolyline run;
        run.color = QColor(255, 204, 0);
        run.width = 6;
        const size_t start = size_t(r) * 4200;
        run.coordinates.assign(route.coordinates.begin() + long(start), route.coordinates.begin() + long(start + 1500));
        content.polylines.push_back(run);
    }
    for (int m = 0; m < 10; ++m) {
        MapAnnotation a;
        a.coordinate = route.coordinates[size_t(m) * 8000 + 100];
        a.caption = QString::fromStdString(formatFixed(m * 7.3, 1)) + QStringLiteral(" km \u00B7 142 bpm");
        if (m == 0) {
            a.kind = MapAnnotation::Kind::symbol;
            a.symbol = QStringLiteral("scissors.circle.fill");
            a.shadow = true;
        } else {
            a.fill = m % 2 ? QColor(255, 204, 0) : QColor(255, 59, 48);
        }
        content.annotations.push_back(a);
    }
    return content;
}

// Loads every tile the canvas shows into memory, as a visit before the measured frames would. False when the
// tiles did not all come within the wait.
bool settle(MapCanvas& canvas)
{
    canvas.grab();
    return QTest::qWaitFor([&] {
        if (!canvas.tileSource().isIdle()) return false;
        canvas.grab();
        return canvas.tileSource().isIdle();
    }, 30000);
}

void paintFrames(benchmark::State& state, const std::string& key, bool withContent, double zoomIn)
{
    static const MapContent content = dayRoute();
    static const auto tiles = std::make_shared<MapTileSource>(tileConfiguration(QStringLiteral("frames")));
    MapCanvas canvas(nullptr, tiles);
    canvas.resize(1000, 700);
    // The camera the route fits, for both: only the content differs.
    canvas.setContent(content);
    canvas.setAutomaticCamera();
    canvas.zoomBy(zoomIn, QPointF(500, 350));
    if (!withContent) canvas.setContent({});
    canvas.show();
    if (!settle(canvas)) {
        state.SkipWithError("the map tiles did not load");
        return;
    }
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    // The first frame at a zoom simplifies and draws every line; the second, the zoom having settled, draws
    // them into the layer that the following frames copy.
    QElapsedTimer first;
    first.start();
    canvas.render(&frame);
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    first.restart();
    canvas.render(&frame);
    settlingMs[key] = {firstMs, double(first.nsecsElapsed()) / 1e6};
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        canvas.render(&frame);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

// 50 tiles through one source, then the same 50 through a fresh source over the same disk cache. -1 when a
// visit did not complete.
int secondVisitRequests(double& secondVisitMs)
{
    std::vector<MapTileKey> keys;
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 5; ++y) keys.push_back({14, 8500 + x, 5750 + y});
    auto load = [&](MapTileSource& source) {
        source.request(keys);
        return QTest::qWaitFor([&] { return source.isIdle(); }, 30000);
    };
    {
        MapTileSource first(tileConfiguration(QStringLiteral("visits")));
        if (!load(first)) return -1;
    }
    const size_t before = server->requests().size();
    MapTileSource second(tileConfiguration(QStringLiteral("visits")));
    QElapsedTimer timer;
    timer.start();
    if (!load(second)) return -1;
    secondVisitMs = double(timer.nsecsElapsed()) / 1e6;
    for (const MapTileKey& k : keys)
        if (second.tile(k).isNull()) return -1;
    return int(server->requests().size() - before);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    home = &dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    test::LoopbackHttpServer tileServer;
    server = &tileServer;
    const QByteArray tile = pngTile();
    tileServer.setHandler([&](const test::LoopbackHttpServer::Request&) {
        test::LoopbackHttpServer::Response r;
        r.body = tile;
        r.contentType = "image/png";
        r.headers = {{"Cache-Control", "max-age=86400"}};
        return r;
    });

    const std::vector<std::pair<std::string, double>> zooms = {{"fit", 0.0}, {"fit+2", 2.0}, {"fit+4", 4.0}};
    for (const auto& [label, zoomIn] : zooms) {
        const double z = zoomIn;
        const std::string empty = "empty/" + label, full = "route86400/" + label;
        benchmark::RegisterBenchmark(("MapFrame/" + empty).c_str(),
                                     [z, empty](benchmark::State& s) { paintFrames(s, empty, false, z); })
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
        benchmark::RegisterBenchmark(("MapFrame/" + full).c_str(),
                                     [z, full](benchmark::State& s) { paintFrames(s, full, true, z); })
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
    }
    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    for (const auto& [label, zoomIn] : zooms) {
        const std::string full = "route86400/" + label;
        const double emptyMs = reporter.seconds("MapFrame/empty/" + label) * 1000;
        const double fullMs = reporter.seconds("MapFrame/" + full) * 1000;
        if (emptyMs <= 0 || fullMs <= 0) continue;
        const double ratio = fullMs / emptyMs;
        bench::printVerdicts("map frame at zoom " + label + ", 86,400-point route, 20 runs, 10 markers",
                             formatFixed(fullMs, 2) + " ms",
                             "median of " + std::to_string(reporter.repetitions("MapFrame/" + full)) +
                                 ", wall time; empty frame " + formatFixed(emptyMs, 2) + " ms",
                             {"<= 4 ms and <= 3 x the empty frame (" + formatFixed(ratio, 2) + " x)",
                              fullMs <= 4.0 && ratio <= 3.0},
                             bench::verdictOf(bench::Better::lower, fullMs, 8.0, " ms", 0));
        const auto settling = settlingMs[full];
        std::printf("  first frames at this zoom with content: %s ms, then %s ms (lines drawn, then drawn into the "
                    "layer)\n",
                    formatFixed(settling.first, 2).c_str(), formatFixed(settling.second, 2).c_str());
    }
    double secondMs = 0;
    const int requests = secondVisitRequests(secondMs);
    bench::printVerdicts("tile cache, second visit of 50 tiles", std::to_string(requests) + " requests",
                         "one visit, " + formatFixed(secondMs, 1) + " ms", {"= 0 requests", requests == 0});
    benchmark::Shutdown();
    return 0;
}
