// The map canvas offscreen, with its tiles from a loopback tile server: requests, disk cache, offline
// background, where lines and marks land, the automatic camera, taps, drags and camera-change reports; the tile
// source's bounds on what a tile server sends and what its disk cache reads back.
#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <vector>
#include <functional>

#include "platform/ui/MapCanvas.h"
#include "platform/ui/MapTileDiskCache.h"
#include "support/LoopbackHttpServer.h"

using namespace ridgeloom;
using test::LoopbackHttpServer;

namespace {

QByteArray pngTile(const QColor& colour, int side = 256)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MapTileSource::Configuration configuration(quint16 port, const QString& cacheDirectory)
{
    MapTileSource::Configuration c;
    c.urlTemplate = QStringLiteral("http://127.0.0.1:%1/tiles/{z}/{x}/{y}.png").arg(port);
    c.contactEmail = QStringLiteral("maps@example.org");
    c.cacheDirectory = cacheDirectory;
    c.timeoutMs = 5000;
    return c;
}

LoopbackHttpServer::Response tileAnswer(QByteArray body)
{
    LoopbackHttpServer::Response r;
    r.body = std::move(body);
    r.contentType = "image/png";
    r.headers = {{"Cache-Control", "max-age=86400"}};
    return r;
}

int filesIn(const QString& folder)
{
    int files = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++files;
    return files;
}

constexpr MapTileKey tileA{3, 1, 2};

// Paints until the source has nothing left to load.
void settle(MapCanvas& canvas)
{
    canvas.grab();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!canvas.tileSource().isIdle()) return false;
        canvas.grab(); // may ask for more
        return canvas.tileSource().isIdle();
    }, 10000));
}

bool near(QRgb pixel, const QColor& colour, int tolerance = 30)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Web Mercator done here again, so the canvas's projection is checked against an independent formula.
double mercatorY(double latitude)
{
    const double phi = latitude * std::numbers::pi / 180.0;
    return std::log(std::tan(std::numbers::pi / 4 + phi / 2));
}

// A 400 × 300 canvas showing latitude 47.0 ± 0.01 and longitude 8.0 ± 0.02 (the longitude span decides).
struct KnownRegion {
    static constexpr int width = 400, height = 300;
    static constexpr double lat0 = 47.0, lon0 = 8.0, latSpan = 0.02, lonSpan = 0.04;

    // The expected widget position of a coordinate: the region's wider span fills its side exactly.
    static QPointF expected(double lat, double lon)
    {
        const double pxPerRadianX = width / (lonSpan * std::numbers::pi / 180.0);
        const double halfLatPx = (mercatorY(lat0 + latSpan / 2) - mercatorY(lat0 - latSpan / 2)) * pxPerRadianX;
        EXPECT_LT(halfLatPx, height) << "the longitude span decides the zoom";
        return {width / 2.0 + (lon - lon0) * std::numbers::pi / 180.0 * pxPerRadianX,
                height / 2.0 - (mercatorY(lat) - mercatorY(lat0)) * pxPerRadianX};
    }
};

// A canvas whose tile server is down: no tile shown, so lines and marks are easy to find.
struct OfflineCanvas {
    QTemporaryDir cache;
    MapCanvas canvas;
    OfflineCanvas(int width, int height)
        : canvas(nullptr,
                 std::make_shared<MapTileSource>(configuration(LoopbackHttpServer::unusedPort(), cache.path())))
    {
        canvas.resize(width, height);
    }
};

// Runs the event loop until the canvas has reported its last camera change.
[[nodiscard]] bool settledCamera(MapCanvas& canvas)
{
    return QTest::qWaitFor([&] { return !canvas.isCameraChangePending(); }, 10000);
}

void sendMouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

} // namespace

TEST(MapCanvas, TilesComeFromTheTemplateWithTheUserAgentAndFromDiskWhileFresh)
{
    struct Case {
        const char* cacheControl;
        bool refetched;
    };
    for (const Case& c : {Case{"max-age=86400", false}, Case{"max-age=0", true}}) {
        SCOPED_TRACE(c.cacheControl);
        LoopbackHttpServer server;
        const QByteArray body = pngTile(QColor(0x40, 0xA0, 0x60));
        server.setHandler([&](const LoopbackHttpServer::Request&) {
            LoopbackHttpServer::Response r;
            r.body = body;
            r.contentType = "image/png";
            r.headers = {{"Cache-Control", c.cacheControl}};
            return r;
        });
        QTemporaryDir cache;
        const MapRegion region{{47.0, 8.0}, 0.5, 0.8};
        // A canvas over a new source (nothing in memory) on the same disk cache, with every tile loaded.
        auto visitWithNewSource = [&] {
            auto canvas = std::make_unique<MapCanvas>(
                nullptr, std::make_shared<MapTileSource>(configuration(server.port(), cache.path())));
            canvas->resize(512, 384);
            canvas->setRegion(region);
            canvas->show();
            settle(*canvas);
            return canvas;
        };
        std::set<QByteArray> firstTargets;
        {
            const auto visit = visitWithNewSource();
            MapCanvas& canvas = *visit;

            ASSERT_FALSE(server.requests().empty());
            const int z = int(std::lround(canvas.zoom()));
            static const QRegularExpression target(QStringLiteral(R"(^/tiles/(\d+)/(\d+)/(\d+)\.png$)"));
            for (const auto& r : server.requests()) {
                const auto m = target.match(QString::fromLatin1(r.target));
                ASSERT_TRUE(m.hasMatch()) << r.target.toStdString();
                EXPECT_EQ(m.captured(1).toInt(), z);
                EXPECT_EQ(r.headers.value("user-agent"), QByteArray("Ridgeloom map tiles (maps@example.org)"));
                EXPECT_TRUE(firstTargets.insert(r.target).second) << "each tile once: " << r.target.toStdString();
            }
            // The tiles cover the widget: 512 × 384 px needs at least 2 × 2 tiles and at most 4 × 3.
            EXPECT_GE(firstTargets.size(), 4u);
            EXPECT_LE(firstTargets.size(), 12u);
            const QImage shot = canvas.grab().toImage();
            EXPECT_TRUE(near(shot.pixel(300, 200), QColor(0x40, 0xA0, 0x60), 4)) << "the tile is drawn";
        }
        int files = 0;
        for (QDirIterator it(cache.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++files;
        if (c.refetched) EXPECT_EQ(files, 0) << "an answer that may not be used again is not kept";
        else EXPECT_GE(files, int(firstTargets.size())) << "answers are kept on disk";

        // A second visit.
        const size_t before = server.requests().size();
        const auto visit = visitWithNewSource();
        MapCanvas& canvas = *visit;
        if (c.refetched) EXPECT_EQ(server.requests().size() - before, firstTargets.size());
        else EXPECT_EQ(server.requests().size(), before) << "fresh tiles come from disk";
        EXPECT_TRUE(near(canvas.grab().toImage().pixel(300, 200), QColor(0x40, 0xA0, 0x60), 4));
    }
}

TEST(MapCanvas, WithoutTilesItDrawsThemAsFailedAndRetriesThemAtTheirDelay)
{
    for (const bool serverDown : {true, false}) {
        SCOPED_TRACE(serverDown ? "connection refused" : "HTTP 500");
        LoopbackHttpServer server;
        server.respondWith({500, "broken", "text/plain"});
        const quint16 port = serverDown ? LoopbackHttpServer::unusedPort() : server.port();
        QTemporaryDir cache;
        MapTileSource::Configuration config = configuration(port, cache.path());
        config.firstRetryDelayMs = 400;
        qint64 nowMs = 0; // the retry times run on this clock alone
        config.clockMs = [&nowMs] { return nowMs; };
        auto source = std::make_shared<MapTileSource>(config);
        QSignalSpy failed(source.get(), &MapTileSource::tileFailed);
        MapCanvas canvas(nullptr, source);
        canvas.resize(400, 300);
        canvas.setRegion({{47.0, 8.0}, 0.02, 0.04});
        MapContent content;
        MapAnnotation dot;
        dot.coordinate = {47.0, 8.0};
        content.annotations.push_back(dot);
        canvas.setContent(content);
        canvas.show();
        settle(canvas);

        const int attempts = source->requestsStarted();
        ASSERT_GT(attempts, 0);
        EXPECT_EQ(failed.size(), attempts);
        const QImage shot = canvas.grab().toImage();
        shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-map-offline.png"));
        // Failed tiles are hatched, not the plain background of a tile on its way; the content is still drawn.
        int plain = 0, failedFill = 0, hatch = 0;
        for (int x = 60; x < 340; ++x) {
            const QRgb px = shot.pixel(x, 250);
            if (near(px, QColor(0xEB, 0xE8, 0xE1), 2)) ++plain;
            else if (near(px, QColor(0xDD, 0xD9, 0xD1), 2)) ++failedFill;
            else if (near(px, QColor(0xCB, 0xC6, 0xBC), 8)) ++hatch;
        }
        EXPECT_EQ(plain, 0);
        EXPECT_GT(failedFill, 200);
        EXPECT_GE(hatch, 10);
        EXPECT_TRUE(near(shot.pixel(200, 150), Qt::red, 10));

        // Repainting asks for nothing while the retry time has not come; when it has, the source asks again
        // by itself (its timer, here the test's clock), and the tiles are drawn as failed again.
        canvas.grab();
        nowMs = 399;
        canvas.grab();
        source->wake();
        EXPECT_EQ(source->requestsStarted(), attempts);
        EXPECT_TRUE(source->isIdle());
        nowMs = 400;
        source->wake();
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 2 * attempts; }, 10000));
        EXPECT_EQ(source->requestsStarted(), 2 * attempts) << "each failed tile is tried once more";
        EXPECT_TRUE(near(canvas.grab().toImage().pixel(60, 250), QColor(0xDD, 0xD9, 0xD1), 30));
    }
}

// A map nobody touches, on the source's own clock: its tiles fail while the server is busy and are drawn as
// failed; once the server answers again they are asked for at their retry time and shown, without a repaint
// asking for them.
TEST(MapCanvas, AStillMapFillsItsFailedTilesOnceTheServerAnswersAgain)
{
    LoopbackHttpServer server;
    bool healthy = false;
    const QByteArray good = pngTile(QColor(0x40, 0xA0, 0x60));
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        return healthy ? tileAnswer(good) : LoopbackHttpServer::Response{503, "busy", "text/plain"};
    });
    QTemporaryDir cache;
    MapTileSource::Configuration config = configuration(server.port(), cache.path());
    config.firstRetryDelayMs = 200;
    auto source = std::make_shared<MapTileSource>(config);
    QSignalSpy failed(source.get(), &MapTileSource::tileFailed);
    QSignalSpy ready(source.get(), &MapTileSource::tileReady);
    MapCanvas canvas(nullptr, source);
    canvas.resize(400, 300);
    canvas.setRegion({{47.0, 8.0}, 0.02, 0.04});
    canvas.show();
    canvas.grab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->isIdle() && failed.size() > 0; }, 10000));
    // Each tile of the view has failed (some perhaps again already, on a busy machine).
    std::set<quint64> inView;
    for (const QList<QVariant>& f : failed) inView.insert(f.at(0).value<MapTileKey>().packed());
    const int tiles = int(inView.size());
    healthy = true;
    // The canvas repaints by itself on each tile shown or failed, as it does for a user who only looks; the test
    // only waits. The retries of tiles asked for before the server answered again fail and come back later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == tiles; }, 30000)) << ready.size() << " of " << tiles;
    EXPECT_TRUE(near(canvas.grab().toImage().pixel(200, 150), QColor(0x40, 0xA0, 0x60), 4));
}

TEST(MapCanvas, LinesAndMarksLandOnTheirPixelsAndATapGivesTheCoordinateUnderThePointer)
{
    OfflineCanvas offline(KnownRegion::width, KnownRegion::height);
    MapCanvas& canvas = offline.canvas;
    canvas.setRegion({{KnownRegion::lat0, KnownRegion::lon0}, KnownRegion::latSpan, KnownRegion::lonSpan});
    MapContent content;
    content.polylines.push_back({{{46.996, 7.985}, {46.996, 8.015}}, QColor(0, 0, 255), 4.0});
    MapAnnotation marker;
    marker.coordinate = {47.005, 8.01};
    marker.fill = QColor(255, 0, 0);
    marker.caption = QStringLiteral("12.3 km");
    content.annotations.push_back(marker);
    MapAnnotation pin;
    pin.kind = MapAnnotation::Kind::symbol;
    pin.coordinate = {47.002, 7.99};
    pin.symbol = QStringLiteral("mappin.circle.fill");
    pin.tint = QColor(255, 0, 0);
    pin.backing = Qt::white;
    pin.caption = QStringLiteral("142 bpm");
    content.annotations.push_back(pin);
    canvas.setContent(content);
    canvas.show();
    QApplication::processEvents();

    const QImage shot = canvas.grab().toImage();
    shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-map-known.png"));
    const QPointF lineAt = KnownRegion::expected(46.996, 8.0);
    const QPointF markAt = KnownRegion::expected(47.005, 8.01);
    EXPECT_NEAR(canvas.pointFor({47.005, 8.01}).x(), markAt.x(), 0.01);
    EXPECT_NEAR(canvas.pointFor({47.005, 8.01}).y(), markAt.y(), 0.01);
    EXPECT_TRUE(near(shot.pixel(lineAt.toPoint()), QColor(0, 0, 255), 10));
    EXPECT_FALSE(near(shot.pixel((lineAt + QPointF(0, 6)).toPoint()), QColor(0, 0, 255), 60)) << "4 px wide";
    EXPECT_FALSE(near(shot.pixel(KnownRegion::expected(46.996, 7.98).toPoint()), QColor(0, 0, 255), 60))
        << "the line ends at its last point";
    EXPECT_TRUE(near(shot.pixel(markAt.toPoint()), QColor(255, 0, 0), 10));
    EXPECT_TRUE(near(shot.pixel((markAt + QPointF(6, 0)).toPoint()), Qt::white, 30)) << "the white outline";
    // The caption capsule sits above the mark: dark, 2 px clear of the 14 px dot.
    EXPECT_LT(qGray(shot.pixel((markAt - QPointF(0, 7 + 2 + 3)).toPoint())), 90);

    // The symbol mark: a red disc 28 px across, centred on its coordinate.
    const QPointF pinAt = KnownRegion::expected(47.002, 7.99);
    EXPECT_TRUE(near(shot.pixel((pinAt + QPointF(-12, 0)).toPoint()), QColor(255, 0, 0), 40));
    EXPECT_TRUE(near(shot.pixel((pinAt + QPointF(12, 0)).toPoint()), QColor(255, 0, 0), 40));
    EXPECT_FALSE(near(shot.pixel((pinAt + QPointF(16, 0)).toPoint()), QColor(255, 0, 0), 60));

    // The visible region holds the requested one.
    const MapRegion visible = canvas.visibleRegion();
    EXPECT_NEAR(visible.center.latitude, KnownRegion::lat0, 1e-9);
    EXPECT_NEAR(visible.longitudeSpan, KnownRegion::lonSpan, 1e-9);
    EXPECT_GE(visible.latitudeSpan, KnownRegion::latSpan);

    QSignalSpy taps(&canvas, &MapCanvas::tapped);
    QSignalSpy ended(&canvas, &MapCanvas::cameraChangeEnded);
    ASSERT_TRUE(settledCamera(canvas));
    ended.clear();
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, markAt.toPoint());
    ASSERT_EQ(taps.size(), 1);
    const auto tapped = taps.at(0).at(0).value<MapCoordinate>();
    const double degreesPerPixel = KnownRegion::lonSpan / KnownRegion::width;
    EXPECT_NEAR(tapped.longitude, 8.01, degreesPerPixel);
    EXPECT_NEAR(tapped.latitude, 47.005, degreesPerPixel);
    EXPECT_FALSE(canvas.isCameraChangePending()) << "a tap moves no camera";
    ASSERT_TRUE(settledCamera(canvas));
    EXPECT_EQ(ended.size(), 0) << "a tap moves no camera";
}

TEST(MapCanvas, TheAutomaticCameraContainsEveryPoint)
{
    OfflineCanvas offline(600, 400);
    MapCanvas& canvas = offline.canvas;
    MapContent content;
    MapPolyline route;
    for (int i = 0; i <= 500; ++i) {
        const double t = i / 500.0 * 6 * std::numbers::pi;
        route.coordinates.push_back({47.1 + 0.2 * t / 19 * std::sin(t), 8.0 + 0.4 * t / 19 * std::cos(t)});
    }
    content.polylines.push_back(route);
    MapAnnotation far;
    far.coordinate = {47.6, 8.9};
    content.annotations.push_back(far);
    canvas.setContent(content);
    canvas.show();
    QApplication::processEvents();
    ASSERT_TRUE(canvas.isAutomaticCamera());

    const QRectF inside = QRectF(canvas.rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    for (const MapCoordinate& c : route.coordinates) EXPECT_TRUE(inside.contains(canvas.pointFor(c)));
    EXPECT_TRUE(inside.contains(canvas.pointFor(far.coordinate)));
    const MapRegion v = canvas.visibleRegion();
    EXPECT_LE(v.center.latitude - v.latitudeSpan / 2, 46.9);
    EXPECT_GE(v.center.latitude + v.latitudeSpan / 2, 47.6);
    EXPECT_GE(v.center.longitude + v.longitudeSpan / 2, 8.9);
    // The fit is tight: the content fills the width or the height up to the margin.
    const MapRegion bounds = canvas.visibleRegion();
    EXPECT_LT(bounds.longitudeSpan, 2 * (8.9 - 7.55));

    // A single point is shown close up, centred.
    MapContent one;
    MapAnnotation pin;
    pin.coordinate = {46.5, 7.2};
    one.annotations.push_back(pin);
    canvas.setContent(one);
    EXPECT_NEAR(canvas.pointFor(pin.coordinate).x(), 300, 0.01);
    EXPECT_NEAR(canvas.pointFor(pin.coordinate).y(), 200, 0.01);
    EXPECT_DOUBLE_EQ(canvas.zoom(), MapCanvas::singlePointZoom);
}

TEST(MapCanvas, EachCameraChangeEndsWithOneReportOfTheNewRegion)
{
    OfflineCanvas offline(KnownRegion::width, KnownRegion::height);
    MapCanvas& canvas = offline.canvas;
    canvas.show();
    QSignalSpy ended(&canvas, &MapCanvas::cameraChangeEnded);
    QSignalSpy taps(&canvas, &MapCanvas::tapped);

    // A programmatic region: one report.
    canvas.setRegion({{KnownRegion::lat0, KnownRegion::lon0}, KnownRegion::latSpan, KnownRegion::lonSpan});
    canvas.setRegion({{KnownRegion::lat0, KnownRegion::lon0}, KnownRegion::latSpan, KnownRegion::lonSpan});
    ASSERT_TRUE(settledCamera(canvas));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_NEAR(ended.at(0).at(0).value<MapRegion>().center.longitude, KnownRegion::lon0, 1e-9);
    ended.clear();

    // A drag: frames move the map, the release reports once.
    const MapRegion before = canvas.visibleRegion();
    sendMouse(canvas, QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton);
    for (int x = 210; x <= 300; x += 10) {
        sendMouse(canvas, QEvent::MouseMove, QPointF(x, 150 + (x - 200) / 5.0), Qt::LeftButton);
        canvas.grab();
        QApplication::processEvents();
    }
    EXPECT_EQ(ended.size(), 0) << "not on every frame";
    sendMouse(canvas, QEvent::MouseButtonRelease, QPointF(300, 170), Qt::NoButton);
    ASSERT_TRUE(settledCamera(canvas));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(taps.size(), 0) << "a drag is no tap";
    const auto after = ended.at(0).at(0).value<MapRegion>();
    const double degreesPerPixel = before.longitudeSpan / KnownRegion::width;
    EXPECT_NEAR(after.center.longitude, before.center.longitude - 100 * degreesPerPixel, 1e-9);
    EXPECT_GT(after.center.latitude, before.center.latitude) << "the map followed the pointer down";
    EXPECT_NEAR(after.longitudeSpan, before.longitudeSpan, 1e-12);
    EXPECT_FALSE(canvas.isAutomaticCamera());
    ended.clear();

    // Keys + and − zoom around the centre; a burst of steps reports once, after it settles.
    const double span = canvas.visibleRegion().longitudeSpan;
    QTest::keyClick(&canvas, Qt::Key_Plus);
    QTest::keyClick(&canvas, Qt::Key_Plus);
    QTest::keyClick(&canvas, Qt::Key_Minus);
    ASSERT_TRUE(settledCamera(canvas));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_NEAR(ended.at(0).at(0).value<MapRegion>().longitudeSpan, span / 2, 1e-9);
    ended.clear();

    // The wheel zooms around the pointer: the coordinate under it stays put.
    const QPointF pointer(100, 80);
    const MapCoordinate under = canvas.coordinateAt(pointer);
    QWheelEvent wheel(pointer, canvas.mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &wheel);
    EXPECT_NEAR(canvas.pointFor(under).x(), pointer.x(), 1e-6);
    EXPECT_NEAR(canvas.pointFor(under).y(), pointer.y(), 1e-6);
    ASSERT_TRUE(settledCamera(canvas));
    EXPECT_EQ(ended.size(), 1);
}

TEST(MapCanvas, ALongSimplifiedRouteCoversTheSamePixelsAsTheFullOne)
{
    OfflineCanvas offline(600, 400);
    MapCanvas& canvas = offline.canvas;
    // A day at one point per second: a wandering loop with GPS-like jitter.
    MapPolyline route;
    route.color = QColor(0, 0, 255);
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24) - 0.5;
    };
    for (int i = 0; i < 86400; ++i) {
        const double t = i / 86400.0 * 2 * std::numbers::pi;
        route.coordinates.push_back({47.0 + 0.05 * std::sin(3 * t) + 0.00002 * noise(),
                                     8.0 + 0.08 * std::cos(2 * t) + 0.00002 * noise()});
    }
    MapContent content;
    content.polylines.push_back(route);
    canvas.setContent(content);
    canvas.show();
    QApplication::processEvents();
    for (const double zoomIn : {0.0, 2.0}) {
        SCOPED_TRACE(zoomIn);
        canvas.zoomBy(zoomIn, QPointF(300, 200));
        const QImage drawn = canvas.grab().toImage();
        QImage reference(drawn.size(), QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(0, 0, 255), 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPolygonF full;
            for (const MapCoordinate& c : route.coordinates) full << canvas.pointFor(c);
            p.drawPolyline(full);
        }
        drawn.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-map-route.png"));
        reference.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-map-route-reference.png"));
        // Blue pixels of one picture with no blue pixel of the other within one pixel.
        auto blue = [](const QImage& image, int x, int y) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return false;
            return near(image.pixel(x, y), QColor(0, 0, 255), 40);
        };
        auto blueAround = [&](const QImage& image, int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (blue(image, x + dx, y + dy)) return true;
            return false;
        };
        int both = 0, onlyOne = 0;
        for (int y = 80; y < drawn.height() - 20; ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const bool a = blue(drawn, x, y), b = blue(reference, x, y);
                if (a && b) ++both;
                else if ((a && !blueAround(reference, x, y)) || (b && !blueAround(drawn, x, y))) ++onlyOne;
            }
        EXPECT_GT(both, 500);
        EXPECT_LT(onlyOne, both / 50) << "simplified to well under a pixel";

        // The next frames at this zoom copy the lines from a layer, also after a pan within its margin: the
        // picture stays the same, moved with the map.
        const QImage layered = canvas.grab().toImage();
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (!near(layered.pixel(x, y), QColor::fromRgb(drawn.pixel(x, y)), 3)) ++differing;
        EXPECT_LT(differing, both / 100) << "rounding at the edges only";
        sendMouse(canvas, QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton);
        sendMouse(canvas, QEvent::MouseMove, QPointF(340, 230), Qt::LeftButton);
        sendMouse(canvas, QEvent::MouseButtonRelease, QPointF(340, 230), Qt::NoButton);
        const QImage panned = canvas.grab().toImage();
        int moved = 0, same = 0;
        for (int y = 120; y < 360; ++y)
            for (int x = 60; x < 540; ++x) {
                if (!blue(drawn, x, y)) continue;
                ++moved;
                if (blueAround(panned, x + 40, y + 30)) ++same;
            }
        EXPECT_GT(moved, 100);
        EXPECT_GE(same, moved * 99 / 100);
    }
}

// ---- the tile source against a server that answers too much, too large a picture, too slowly, or a disk
// cache whose entry was damaged: such a tile fails for its retry delay (it is not asked for again on the next
// repaint), nothing too large is kept, slow answers leave connections to the others, and a damaged entry on
// disk is fetched again. Intervals are injected; every wait ends on an event. ----

TEST(MapTileSource, ATileThatCannotBeKeptFailsForItsRetryDelayAndIsNotKeptOnDisk)
{
    struct Case {
        const char* what;
        LoopbackHttpServer::Response answer;
        std::function<void(MapTileSource::Configuration&)> limits;
    };
    LoopbackHttpServer::Response unsized = tileAnswer(QByteArray(300 * 1024, 'x'));
    unsized.sendLength = false;
    LoopbackHttpServer::Response dripping = tileAnswer(pngTile(Qt::darkGreen));
    dripping.trickleMs = 50;
    const std::vector<Case> cases = {
        {"a body past the cap, announced", tileAnswer(QByteArray(300 * 1024, 'x')),
         [](auto& c) { c.maximumTileBytes = 64 * 1024; }},
        {"a body past the cap, unannounced", unsized, [](auto& c) { c.maximumTileBytes = 64 * 1024; }},
        {"a picture past the pixel cap", tileAnswer(pngTile(Qt::darkGreen, 300)), [](auto& c) { c.maximumTilePixels = 256 * 256; }},
        {"not a picture", tileAnswer("<html>busy</html>"), [](auto&) {}},
        {"an answer trickling past the deadline", dripping, [](auto& c) { c.totalDeadlineMs = 300; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer server;
        server.respondWith(c.answer);
        QTemporaryDir cache;
        MapTileSource::Configuration config = configuration(server.port(), cache.path());
        c.limits(config);
        MapTileSource source(config);
        QSignalSpy failed(&source, &MapTileSource::tileFailed);
        source.request({tileA});
        ASSERT_TRUE(failed.wait(10000) || failed.size() == 1);
        EXPECT_TRUE(source.isWaitingForRetry(tileA));
        EXPECT_TRUE(source.tile(tileA).isNull());
        // Repaints ask again and again: nothing goes out while the retry time has not come.
        for (int repaint = 0; repaint < 3; ++repaint) source.request({tileA});
        EXPECT_TRUE(source.isIdle());
        EXPECT_EQ(source.requestsStarted(), 1);
        // The transfer's leftovers are let go once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(filesIn(cache.path()), 0) << "nothing of it is kept on disk";
    }
}

namespace {

// Requests the server received for the tile.
int asksFor(const LoopbackHttpServer& server, MapTileKey key)
{
    const QByteArray target = QStringLiteral("/tiles/%1/%2/%3.png").arg(key.z).arg(key.x).arg(key.y).toLatin1();
    return int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                             [&](const LoopbackHttpServer::Request& r) { return r.target == target; }));
}

} // namespace

// The slow marks of these tests lie well above a loopback answer wherever a request must be judged by what was
// answered before its mark; where nothing is answered at all, they are short.

// One tile drips until the test releases it (rendered on demand, say), another drips for minutes, every other
// tile is answered at once, and every answer repaints the map, which asks for its tiles again. The later
// answers are no reason to end the two slow ones: the first is shown once released, the second fails at its
// deadline, and each is asked for once. Retried alone, the dripping one is answered nothing before its slow
// mark, yet having failed before it is not ended when another tile is answered: it fails at its deadline again.
TEST(MapTileSource, ATileSlowByItselfIsShownWhileOthersAnswerAndOneThatAlwaysDripsFailsAtItsDeadline)
{
    const MapTileKey slow{5, 0, 0}, dripping{5, 0, 1};
    LoopbackHttpServer server;
    const QByteArray good = pngTile(Qt::darkGreen);
    server.setHandler([&](const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response answer = tileAnswer(good);
        if (r.target.endsWith("/5/0/0.png") || r.target.endsWith("/5/0/1.png")) answer.trickleMs = 200;
        return answer;
    });
    QTemporaryDir cache;
    MapTileSource::Configuration config = configuration(server.port(), cache.path());
    config.maximumConnections = 3;
    config.slowAfterMs = 1000;
    config.totalDeadlineMs = 3000;
    qint64 nowMs = 0;
    config.clockMs = [&nowMs] { return nowMs; };
    MapTileSource source(config);
    QSignalSpy ready(&source, &MapTileSource::tileReady);
    QSignalSpy failed(&source, &MapTileSource::tileFailed);
    std::vector<MapTileKey> view{slow, dripping, {5, 1, 0}, {5, 1, 1}};
    QObject::connect(&source, &MapTileSource::tileReady, [&] { source.request(view); });
    source.request(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.requestsPastSlowMark() == 2; }, 10000));
    // The map moves on, keeping the two in view: its new tiles are answered while the two run on.
    for (int x = 2; x < 4; ++x)
        for (int y = 0; y < 3; ++y) view.push_back({5, x, y});
    source.request(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 2 + 6; }, 10000)) << ready.size();
    EXPECT_EQ(asksFor(server, slow), 1);
    server.finishTrickling("/5/0/0.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.tile(slow).isNull(); }, 10000)) << "shown once it is answered";
    ASSERT_TRUE(failed.wait(10000) || failed.size() == 1);
    EXPECT_EQ(failed.at(0).at(0).value<MapTileKey>(), dripping);
    EXPECT_TRUE(source.isWaitingForRetry(dripping));
    source.request(view);
    EXPECT_TRUE(source.isIdle());
    EXPECT_EQ(asksFor(server, slow), 1);
    EXPECT_EQ(asksFor(server, dripping), 1);
    EXPECT_EQ(failed.size(), 1);

    nowMs = config.firstRetryDelayMs;
    source.request(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.requestsPastSlowMark() == 1; }, 10000));
    const MapTileKey next{5, 4, 0};
    view.push_back(next);
    source.request(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.tile(next).isNull(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 2; }, 10000));
    EXPECT_EQ(asksFor(server, dripping), 2);
}

// A tile waits for a silent server until another request is answered. Once the map has moved away from it, it
// is not asked for again; while in view it is, but at most twice within the window after its first request, and
// once the window lets it, again without the map asking (the source wakes itself; the test's clock wakes it).
TEST(MapTileSource, ATileEndedForAServerAnsweringAgainIsAskedAgainOnlyInViewAndAtMostTwiceAMinute)
{
    const MapTileKey gone{6, 0, 0}, waiting{6, 0, 1};
    LoopbackHttpServer server;
    const QByteArray good = pngTile(Qt::darkGreen);
    server.setHandler([&](const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response answer = tileAnswer(good);
        if (r.target.endsWith("/6/0/0.png") || r.target.endsWith("/6/0/1.png")) answer.trickleMs = 1000;
        return answer;
    });
    QTemporaryDir cache;
    MapTileSource::Configuration config = configuration(server.port(), cache.path());
    config.slowAfterMs = 1;
    qint64 nowMs = 0;
    config.clockMs = [&nowMs] { return nowMs; };
    MapTileSource source(config);
    // Sends `key` (asked for again or for the first time) and waits until it waits for the server.
    const auto waitsForServer = [&](MapTileKey key, int asks) {
        return QTest::qWaitFor([&] {
            return asksFor(server, key) == asks && source.requestsOnNetwork() == 1 && source.requestsPastSlowMark() == 1;
        }, 10000);
    };
    int answered = 0;
    // The map shows `key` and a tile the server answers at once.
    const auto answerBeside = [&](std::optional<MapTileKey> key) {
        const MapTileKey other{6, 1, answered++};
        std::vector<MapTileKey> view{other};
        if (key) view.insert(view.begin(), *key);
        source.request(view);
        return QTest::qWaitFor([&] { return !source.tile(other).isNull(); }, 10000);
    };

    source.request({gone});
    ASSERT_TRUE(waitsForServer(gone, 1));
    ASSERT_TRUE(answerBeside(std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.isIdle(); }, 10000));
    EXPECT_EQ(asksFor(server, gone), 1) << "out of view";

    source.request({waiting});
    ASSERT_TRUE(waitsForServer(waiting, 1));
    for (int again = 1; again <= 2; ++again) {
        ASSERT_TRUE(answerBeside(waiting));
        ASSERT_TRUE(waitsForServer(waiting, 1 + again)) << again;
    }
    ASSERT_TRUE(answerBeside(waiting));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.isIdle(); }, 10000));
    source.request({waiting});
    EXPECT_TRUE(source.isIdle());
    EXPECT_EQ(asksFor(server, waiting), 3) << "twice again within the window";
    EXPECT_FALSE(source.isWaitingForRetry(waiting)) << "not a failure";
    nowMs = config.askAgainWindowMs - 1;
    source.wake();
    EXPECT_TRUE(source.isIdle());
    nowMs = config.askAgainWindowMs;
    source.wake();
    EXPECT_TRUE(waitsForServer(waiting, 4)) << "once the window has moved past the first of them, the map still";
}

// Two maps share the source, each naming its own tiles. A tile that failed is asked for again at its retry time
// while a map shows it, without that map asking, though the other map asked for its tiles since; once a map is
// hidden, its failed tile is not. Nothing goes out before the retry time.
TEST(MapTileSource, AFailedTileIsAskedAgainAtItsRetryTimeWhileAMapShowsIt)
{
    const MapTileKey first{8, 1, 1}, second{8, 2, 2};
    LoopbackHttpServer server;
    bool healthy = false;
    const QByteArray good = pngTile(Qt::darkGreen);
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        return healthy ? tileAnswer(good) : LoopbackHttpServer::Response{503, "busy", "text/plain"};
    });
    QTemporaryDir cache;
    MapTileSource::Configuration config = configuration(server.port(), cache.path());
    qint64 nowMs = 0;
    config.clockMs = [&nowMs] { return nowMs; };
    MapTileSource source(config);
    QSignalSpy failed(&source, &MapTileSource::tileFailed);
    const int mapA = 0, mapB = 0;
    source.request({first}, &mapA);
    source.request({second}, &mapB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 2; }, 10000));
    EXPECT_TRUE(source.isWaitingForRetry(first));
    EXPECT_TRUE(source.isInView(first)) << "the other map's request leaves it in view";
    healthy = true;

    nowMs = config.firstRetryDelayMs - 1;
    source.wake();
    EXPECT_TRUE(source.isIdle());
    source.request({}, &mapB); // hidden
    EXPECT_FALSE(source.isInView(second));
    nowMs = config.firstRetryDelayMs;
    source.wake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.tile(first).isNull(); }, 10000));
    EXPECT_EQ(asksFor(server, first), 2);
    EXPECT_EQ(asksFor(server, second), 1) << "out of view";
    EXPECT_TRUE(source.isIdle());
}

namespace {

// A source of two connections on a stopped clock, and a server that drips (a byte a second, for minutes) the
// requests before its first `held` (every one when negative), answers the others at once, and notes the most
// requests the source had open as each arrived.
struct SilentServer {
    LoopbackHttpServer server;
    QTemporaryDir cache;
    MapTileSource::Configuration config;
    std::unique_ptr<MapTileSource> source;
    int mostOnNetwork = 0;

    SilentServer(int held, int slowAfterMs)
    {
        server.setHandler([this, held, good = pngTile(Qt::darkGreen)](const LoopbackHttpServer::Request&) {
            if (source) mostOnNetwork = std::max(mostOnNetwork, source->requestsOnNetwork());
            LoopbackHttpServer::Response answer = tileAnswer(good);
            if (held < 0 || int(server.requests().size()) < held) answer.trickleMs = 1000;
            return answer;
        });
        config = configuration(server.port(), cache.path());
        config.maximumConnections = 2;
        config.slowAfterMs = slowAfterMs;
        config.clockMs = [] { return qint64(0); };
        source = std::make_unique<MapTileSource>(config);
    }
};

} // namespace

// The server drips every request it receives until the test's count of them releases it; those it held go
// on dripping, as connections a server has stopped serving do. While it is silent, the requests keep their
// places and the oldest gives way to a waiting tile now and then; once it answers, every held request ends and
// the map fills: every tile asked for and shown, none failed, none asked more than three times, and never more
// requests open than the connection limit. Held for three requests is about 10 s of the app's slow mark of
// 5 s, for five about 20 s.
TEST(MapTileSource, ATileServerSilentPastTheSlowMarkFillsTheMapOnceItAnswersAgain)
{
    for (const int held : {3, 5}) {
        SCOPED_TRACE(held);
        SilentServer silent(held, 500);
        MapTileSource& source = *silent.source;
        QSignalSpy ready(&source, &MapTileSource::tileReady);
        QSignalSpy failed(&source, &MapTileSource::tileFailed);
        std::vector<MapTileKey> map;
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y) map.push_back({4, x, y});
        source.request(map);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == int(map.size()); }, 20000)) << ready.size() << " shown";
        for (const MapTileKey& key : map) {
            EXPECT_FALSE(source.tile(key).isNull());
            EXPECT_FALSE(source.isWaitingForRetry(key));
            EXPECT_LE(asksFor(silent.server, key), 3);
        }
        EXPECT_EQ(failed.size(), 0) << "a tile that gave way once has not failed";
        EXPECT_LE(silent.mostOnNetwork, silent.config.maximumConnections);
        ASSERT_TRUE(QTest::qWaitFor([&] { return source.isIdle(); }, 10000));
    }
}

// A server that drips every answer for minutes: its requests keep their places, the oldest gives way now and
// then, each tile once for free; a tile that gives way a second time has failed, waits for its retry and is
// not asked for on repaints. Nothing is answered, so a short slow mark judges as the app's would.
TEST(MapTileSource, ATileThatGivesWayToASilentServerASecondTimeHasFailed)
{
    SilentServer silent(-1, 20);
    MapTileSource& source = *silent.source;
    const LoopbackHttpServer& server = silent.server;
    QSignalSpy failed(&source, &MapTileSource::tileFailed);
    const std::vector<MapTileKey> map{{7, 0, 0}, {7, 0, 1}, {7, 0, 2}};
    source.request(map);
    // Each tile gives way once, then the first a second time, and the last waiting tile takes its place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1 && server.requests().size() == 6; }, 20000))
        << failed.size() << " failed after " << server.requests().size() << " requests";
    EXPECT_EQ(failed.at(0).at(0).value<MapTileKey>(), map[0]);
    EXPECT_TRUE(source.isWaitingForRetry(map[0]));
    for (const MapTileKey& key : map) EXPECT_EQ(asksFor(server, key), 2);
    source.request(map);
    EXPECT_EQ(source.requestsStarted(), 6) << "repaints ask for nothing";
    EXPECT_EQ(source.requestsOnNetwork(), 2) << "the other two on their way";
    EXPECT_LE(silent.mostOnNetwork, silent.config.maximumConnections);
}

TEST(MapTileSource, ATileOnDiskThatDoesNotDecodeIsDeletedAndFetchedAgain)
{
    LoopbackHttpServer server;
    const QByteArray body = pngTile(Qt::darkGreen);
    server.respondWith(tileAnswer(body));
    QTemporaryDir cache;
    {
        MapTileSource source(configuration(server.port(), cache.path()));
        QSignalSpy ready(&source, &MapTileSource::tileReady);
        source.request({tileA});
        ASSERT_TRUE(ready.wait(10000) || ready.size() == 1);
    }
    // Cut the stored picture in half, as a crash while writing leaves it; the entry itself still reads.
    int cut = 0;
    for (QDirIterator it(cache.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (file.size() <= body.size()) continue;
        ASSERT_TRUE(file.resize(file.size() - body.size() / 2));
        ++cut;
    }
    ASSERT_EQ(cut, 1);

    MapTileSource source(configuration(server.port(), cache.path()));
    source.request({tileA});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.tile(tileA).isNull(); }, 10000));
    EXPECT_EQ(source.requestsStarted(), 1) << "fetched again at once";
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(source.isWaitingForRetry(tileA));
}

// ---- the disk cache read back as untrusted files, and held under its bound ----

TEST(MapTileDiskCache, AnEntryIsUsedWhileFreshAndAFileThatIsNotOneWholeEntryIsDeleted)
{
    QTemporaryDir dir;
    const QString tilePath = dir.filePath(QStringLiteral("3/1/2.tile"));
    const QByteArray body = pngTile(Qt::darkGreen);
    const qint64 now = 1'800'000'000'000;
    const QByteArray fresh = MapTileDiskCache::encode({now + 1000, body});
    struct Case {
        const char* what;
        std::function<void()> make;
        bool used, kept;
    };
    const auto write = [&](const QByteArray& bytes) {
        return [&, bytes] {
            QDir().mkpath(QFileInfo(tilePath).absolutePath());
            QFile file(tilePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
    };
    const std::vector<Case> cases = {
        {"fresh", write(fresh), true, true},
        {"expired", write(MapTileDiskCache::encode({now, body})), false, true},
        {"cut short", write(fresh.chopped(10)), false, false},
        {"longer than it says", write(fresh + "x"), false, false},
        {"a body past the cap", write(MapTileDiskCache::encode({now + 1000, QByteArray(2048, 'x')})), false, false},
        {"not an entry", write(body), false, false},
        {"a pipe", [&] {
             QDir().mkpath(QFileInfo(tilePath).absolutePath());
             ASSERT_EQ(::mkfifo(QFile::encodeName(tilePath).constData(), 0600), 0);
         }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tilePath);
        c.make();
        MapTileDiskCache cache(dir.path(), 1 << 20);
        const auto read = cache.readFresh(tileA, 1024 + body.size(), now);
        EXPECT_EQ(read.has_value(), c.used);
        if (read) {
            EXPECT_EQ(*read, body);
        }
        EXPECT_EQ(QFileInfo::exists(tilePath), c.kept);
    }
}

TEST(MapTileDiskCache, TheFolderStaysUnderItsBoundTheOldestGoingFirst)
{
    QTemporaryDir dir;
    constexpr qint64 bound = 10'000;
    MapTileDiskCache cache(dir.path(), bound);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 25; ++i) {
        const MapTileKey key{10, i, 7};
        cache.insert(key, {std::numeric_limits<qint64>::max(), QByteArray(1000, char('a' + i))});
        // Written a minute apart, so the order does not rest on the file system's clock.
        QFile file(dir.filePath(QStringLiteral("10/%1/7.tile").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(start.addSecs(60 * i), QFileDevice::FileModificationTime));
    }
    qint64 total = 0;
    for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) total += QFileInfo(it.next()).size();
    EXPECT_LE(total, bound);
    EXPECT_GT(total, bound / 2);
    EXPECT_EQ(cache.readFresh({10, 24, 7}, 4096, 0), QByteArray(1000, char('a' + 24)));
    EXPECT_FALSE(cache.readFresh({10, 0, 7}, 4096, 0)) << "the oldest went first";
}
