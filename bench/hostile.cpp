// Inputs built to cost far more than their size, each next to a normal input of the same size, measured the
// way the user meets them: the FIT "lap bomb" picked as a .fit.gz file, the ZIP bomb, the ZIP liar (an entry
// declaring 1,000 bytes that inflates to 3 GiB), a ZIP with an entry named "-d<folder>/x.gpx" and a ZIP whose
// 200 entries of 99 MB all name the same packed stream, picked for a bulk import (the last with 1 and with 8
// workers), a 50 MB answer from the Overpass service, and map tiles: a body of 1 GB (sent without a length, as
// a stream) and a 5200 × 5200 picture, each asked for again on 20 repaints, and a map of 12 tiles whose first
// two drip from a server that answers every later request at once, and the same map from a server that drips
// every answer (a byte every 5 s) for its first 10 s, and for its first 20 s, and answers at once afterwards,
// while the answers it began dripping go on dripping. Each run is a fresh process (this program started again
// with the case's name), so its peak memory is its own; time is the case's own work, from the pick to its end
// (for the dripping tiles, from the server's recovery to the rest of the map shown; for the slow server, to
// the whole map shown). Goal: at most twice the normal input's memory and time; bar: at most 64 MB and 2 s
// more than the normal input of the same run (time judged as memory is, so a busy machine slows both alike).
// The dripping tiles wait for their slow mark (5 s) by design, and so do the requests a slow server has begun
// when it recovers: goal within 6 s more than the normal map, bar 10 s, for all three maps. Each is judged
// on the medians over the repetitions (one fresh process each) of time and peak memory.
// Two more figures count requests a minute, with the app's own tile settings and in real time (2 and 3
// minutes a run): to one tile that always drips while the map roams, after its first request (goal at most
// one a minute, as when a slow request held its connection to its 60 s deadline; bar two), and to a server
// that drips every answer for 3 minutes while the map asks for its 12 tiles every second, in the second and
// third minute (goal at most 4, bar 6).
// One more waits for a still map: one tile of the 12 drips for the server's first 90 s (a byte every 5 s) and
// is answered at once afterwards, the others at once throughout, and nobody moves the map (it asks for its tiles
// again only when one is shown or fails, as the canvas repaints then). The figure is the time from the tile's
// recovery to that tile shown (goal at most 30 s, bar 75 s).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimeZone>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../tests/interchange/FitEncoder.h"
#include "../tests/interchange/GzipSupport.h"
#include "../tests/interchange/ZipWriter.h"
#include "support/LoopbackHttpServer.h"
#include "BenchSupport.h"
#include "OverpassAnswer.h"
#include "NoDialogs.h"
#include "diagnostics/PersistentLogger.h"
#include "interchange/RideImportService.h"
#include "osm/OverpassClient.h"
#include "platform/data/ModelContainer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/json/Numbers.h"
#include "platform/ui/MapTileSource.h"
#include "store/OSMTileName.h"
#include "store/RidePhoto.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MainWindowModel.h"
#include "platform/ui/PaintStyle.h"

using namespace ridgeloom;
using ridgeloom::numbers::formatFixed;
using ridgeloom::testsupport::FitEncoder;
using ridgeloom::testsupport::ZipWriter;
using ridgeloom::bench::AnswerServer;
using ridgeloom::bench::normalAnswer;
namespace fit = ridgeloom::testsupport::fit;
using Clock = std::chrono::steady_clock;

namespace {

// ---- inputs ----

// The lap bomb: one definition without fields, then one-byte data messages, gzip-wrapped (about 19 KB).
QByteArray lapBomb()
{
    FitEncoder enc;
    enc.define(1, fit::lap, {});
    enc.rawBytes(QByteArray(19'500'000, char(0x01)));
    return testsupport::gzipMember(enc.file());
}

// A real ride at one point a second, gzip-wrapped, with as many points as make it at least `size` bytes.
QByteArray normalFit(qsizetype size)
{
    for (int points = 500;; points += points / 4) {
        FitEncoder enc;
        enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate});
        const double toSemicircles = 2147483648.0 / 180.0;
        double lat = 46.9, lon = 7.4;
        for (int i = 0; i < points; ++i) {
            lat += 0.00001 * double((i * 7) % 5 - 2);
            lon += 0.00004;
            enc.data(0, {1'000'000'000u + uint32_t(i), uint32_t(int32_t(lat * toSemicircles)),
                         uint32_t(int32_t(lon * toSemicircles)), uint64_t((540.0 + (i % 97)) * 5.0 + 2500.0),
                         120u + uint64_t(i * 13 % 41)});
        }
        QByteArray file = testsupport::gzipMember(enc.file());
        if (file.size() >= size) return file;
    }
}

QByteArray gpxFile(qint64 startSeconds, int points)
{
    QByteArray doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    double lat = 47.1;
    for (int i = 0; i < points; ++i) {
        lat += 0.00002 * ((i * 7) % 5);
        doc += "<trkpt lat=\"" + QByteArray::number(lat, 'f', 6) + "\" lon=\"" + QByteArray::number(8.5 + i * 3e-5, 'f', 6) +
               "\"><ele>" + QByteArray::number(400 + i % 53) + "</ele><time>" +
               QDateTime::fromSecsSinceEpoch(startSeconds + i, QTimeZone::utc()).toString(Qt::ISODate).toLatin1() +
               "</time></trkpt>\n";
    }
    return doc + "</trkseg></trk></gpx>\n";
}

// 3 GiB of zeros, compressed once (about 3 MB).
const ZipWriter::Entry& threeGiB()
{
    static const ZipWriter::Entry entry = ZipWriter::zeros(uint32_t(3) << 30);
    return entry;
}

// The ZIP bomb: one GPX entry of 3 GiB of zeros that says so.
QByteArray zipBomb()
{
    ZipWriter zip;
    zip.addEntry("activities/ride.gpx", threeGiB());
    return zip.finish();
}

// The liar: the same entry declaring 1,000 bytes.
QByteArray liarZip()
{
    ZipWriter zip;
    ZipWriter::Entry liar = threeGiB();
    liar.size = 1000;
    zip.addEntry("activities/ride.gpx", liar);
    return zip.finish();
}

// Real GPX rides, as many as make it at least `size` bytes.
QByteArray normalZip(qsizetype size)
{
    ZipWriter zip;
    const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(6, 0), QTimeZone::utc()).toSecsSinceEpoch();
    for (int i = 0; zip.size() < size; ++i)
        zip.addFile("activities/" + QByteArray::number(i) + ".gpx", gpxFile(start + i * 7200, 3600));
    return zip.finish();
}

// The shared-data ZIP: one GPX of 99 MB (one point repeated, so it packs a thousand times) written once, and
// named by 200 entries of the central directory.
QByteArray sharedDataZip()
{
    const QByteArray point = "<trkpt lat=\"47.100000\" lon=\"8.500000\"><ele>400</ele><time>2024-06-01T06:00:00Z</time></trkpt>\n";
    QByteArray doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const QByteArray end = "</trkseg></trk></gpx>\n";
    doc.reserve(99'000'000);
    while (doc.size() + point.size() + end.size() <= 99'000'000) doc += point;
    doc += end;
    ZipWriter zip;
    zip.addEntry("activities/0.gpx", ZipWriter::file(doc));
    for (int i = 1; i < 200; ++i) zip.addNameFor(0, "activities/" + QByteArray::number(i) + ".gpx");
    return zip.finish();
}

// The hostile answer of the same size: one named way of the shortest points there are, every one kept.
QByteArray hostileAnswer(size_t size)
{
    QByteArray out = R"({"elements":[{"type":"way","tags":{"name":"x"},"geometry":[)";
    const QByteArray point = R"({"lat":0,"lon":0},)";
    out.reserve(qsizetype(size + point.size()));
    while (size_t(out.size()) < size) out += point;
    out.chop(1);
    return out + "]}]}";
}

// A tile of `side` pixels as PNG: a gradient, so that it is not all one colour.
QByteArray tilePicture(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A socket listening on a free port of 127.0.0.1, which `port` is set to.
int loopbackListener(quint16* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    *port = ntohs(address.sin_port);
    return listener;
}

// A tile server on its own thread that streams `total` bytes (the picture, then filler) on every request,
// without a length, closing the connection at the end: nothing of a 1 GB body is ever held here.
class TileStreamServer : public QThread {
public:
    TileStreamServer(QByteArray picture, qint64 total)
        : picture_(std::move(picture)), total_(total), listener_(loopbackListener(&port_))
    {
    }
    ~TileStreamServer() override
    {
        ::shutdown(listener_, SHUT_RDWR);
        wait();
        ::close(listener_);
    }
    QString urlTemplate() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(port_); }

protected:
    void run() override
    {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string request;
            char buffer[4096];
            for (ssize_t n; request.find("\r\n\r\n") == std::string::npos &&
                            (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
                request.append(buffer, size_t(n));
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
            bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            qint64 sent = 0;
            const QByteArray filler(64 * 1024, '\x55');
            while (open && sent < total_) {
                const QByteArray& chunk = sent < picture_.size() ? picture_ : filler;
                const qint64 from = sent < picture_.size() ? sent : 0;
                const size_t n = size_t(std::min<qint64>(chunk.size() - from, total_ - sent));
                const ssize_t w = ::send(connection, chunk.constData() + from, n, MSG_NOSIGNAL);
                open = w > 0;
                if (open) sent += w;
            }
            ::close(connection);
        }
    }

private:
    QByteArray picture_;
    qint64 total_ = 0;
    quint16 port_ = 0; // before the listener, which sets it
    int listener_ = -1;
};

// A tile server on its own thread that answers every request with `picture` at once, except the first
// `dripping` requests, those that arrive in its first `slowFor` and those for `alwaysDrips` (a path such as
// "/12/2140/1420.png") that arrive in its first `alwaysDripsFor` (for ever when zero): those get their header
// and then one byte every `dripEvery`, until the server is destroyed. Recovered names the moment it answers at
// once again: when the last dripping request arrived, or when its slow time or that path's dripping time
// ended (at its start when none drips). Every request is logged with its path.
class DrippingTileServer : public QThread {
public:
    DrippingTileServer(QByteArray picture, int dripping, std::chrono::milliseconds slowFor = {},
                       std::chrono::milliseconds dripEvery = std::chrono::milliseconds(500), std::string alwaysDrips = {},
                       std::chrono::milliseconds alwaysDripsFor = {})
        : picture_(std::move(picture)), dripping_(dripping), slowUntil_(Clock::now() + slowFor), dripEvery_(dripEvery),
          alwaysDrips_(std::move(alwaysDrips)),
          alwaysDripsUntil_(alwaysDripsFor.count() > 0 ? Clock::now() + alwaysDripsFor : Clock::time_point::max()),
          listener_(loopbackListener(&port_))
    {
        if (slowFor.count() > 0) recovered_ = slowUntil_;
        else if (alwaysDripsFor.count() > 0) recovered_ = alwaysDripsUntil_;
        else if (dripping_ == 0) recovered_ = Clock::now();
    }
    ~DrippingTileServer() override
    {
        stop_ = true;
        wait();
        ::close(listener_);
        for (const int fd : drips_) ::close(fd);
    }
    QString urlTemplate() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(port_); }
    std::optional<Clock::time_point> recovered() const
    {
        const std::lock_guard lock(mutex_);
        return recovered_;
    }
    struct Logged {
        Clock::time_point at;
        std::string path;
    };
    std::vector<Logged> requests() const
    {
        const std::lock_guard lock(mutex_);
        return log_;
    }

protected:
    void run() override
    {
        auto lastDrip = Clock::now();
        while (!stop_) {
            pollfd wanted{listener_, POLLIN, 0};
            if (::poll(&wanted, 1, 100) > 0) serve(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
            if (Clock::now() - lastDrip >= dripEvery_) {
                lastDrip = Clock::now();
                for (const int fd : drips_) (void)::send(fd, "\x89", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }

private:
    void serve(int connection)
    {
        if (connection < 0) return;
        std::string request;
        char buffer[4096];
        for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
            request.append(buffer, size_t(n));
        const size_t pathStart = request.find(' ') + 1;
        const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
        {
            const std::lock_guard lock(mutex_);
            log_.push_back({Clock::now(), path});
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(picture_.size()) + "\r\nConnection: close\r\n\r\n";
        (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        if (Clock::now() < slowUntil_ || (!alwaysDrips_.empty() && path == alwaysDrips_ && Clock::now() < alwaysDripsUntil_)) {
            drips_.push_back(connection);
            return;
        }
        if (int(drips_.size()) < dripping_) {
            drips_.push_back(connection);
            if (int(drips_.size()) == dripping_) {
                const std::lock_guard lock(mutex_);
                recovered_ = Clock::now();
            }
            return;
        }
        for (qsizetype sent = 0; sent < picture_.size();) {
            const ssize_t w = ::send(connection, picture_.constData() + sent, size_t(picture_.size() - sent), MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += w;
        }
        ::close(connection);
    }

    QByteArray picture_;
    int dripping_ = 0;
    Clock::time_point slowUntil_;
    std::chrono::milliseconds dripEvery_;
    std::string alwaysDrips_;
    Clock::time_point alwaysDripsUntil_;
    quint16 port_ = 0; // before the listener, which sets it
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<int> drips_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> recovered_;
    std::vector<Logged> log_;
};

// ---- the cases, each run in a fresh process ----

// Picked as an activity file: read and imported. Prints its outcome.
std::string importFile(const QString& path)
{
    try {
        const auto ride = RideImportService::importRide(RideImportService::readImportFile(path),
                                                        QFileInfo(path).fileName().toStdString());
        return "imported, " + std::to_string(ride->routePoints()->size()) + " points";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// Picked for a bulk import into an empty store, through the main window's import actions.
std::string importZip(const QString& path, const QString& folder, int workers = 0)
{
    auto container = std::move(data::ModelContainer::make({&PersistedRide::entity(), &RidePhoto::entity(),
                                                           &TileNameHistory::entity(), &OSMTileName::entity()},
                                                          data::ModelConfiguration::onDisk(
                                                              QDir(folder).filePath("store.sqlite").toStdString()))
                                   .value());
    data::ModelContext& ctx = container->mainContext();
    UserDefaults defaults(QDir(folder).filePath("settings.ini"));
    PersistentLogger logger(PersistentLogger::Environment{QDir(folder).filePath("Logs")});
    MainWindowModel::Options o;
    o.defaults = &defaults;
    o.logger = &logger;
    MainWindowModel model(ctx, o);
    model.initialLoad();
    while (!model.hasLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    bench::NoDialogs dialogs;
    ImportActions::Options io;
    io.temporaryRoot = QDir(folder).filePath("tmp");
    io.parseWorkers = workers;
    QDir().mkpath(io.temporaryRoot);
    ImportActions actions(model, dialogs, io);
    bool done = false;
    QObject::connect(&actions, &ImportActions::runFinished, [&] { done = true; });
    actions.startBulkImport({path}, QStringLiteral("ZIP Import"));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    logger.waitUntilIdle();
    const auto stored = ctx.fetchCount(data::FetchDescriptor<PersistedRide>());
    std::string outcome = std::to_string(model.importState().fields().importCount) + " imported, " +
                          std::to_string(stored ? *stored : -1) + " stored";
    if (model.isPresented(AlertKind::importError)) outcome += ", " + model.alertMessage(AlertKind::importError).toStdString();
    // The first few failures, and how many there were in all.
    const QStringList& failures = model.importState().fields().importFailures;
    if (!failures.isEmpty()) outcome += ", " + failures.mid(0, 2).join(", ").toStdString();
    if (failures.size() > 2) outcome += " and " + std::to_string(failures.size() - 2) + " more";
    const qsizetype written = QDir(io.temporaryRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size();
    return outcome + "; " + std::to_string(written) + " files in the temporary folder";
}

// Ways fetched from the service at `url`, as the detector asks for them.
std::string fetchAnswer(const QString& url, const QString& folder)
{
    OverpassClient::Configuration c;
    c.endpoint = QUrl(url);
    c.contactEmail = QStringLiteral("bench@example.org");
    c.cacheDirectory = QDir(folder).filePath("osm-cache");
    const OverpassClient::Box box{51.49, -0.13, 51.51, -0.11};
    const auto outcome = QCoro::waitFor(OverpassClient::fetchWays(box, c));
    if (!outcome) return "error: " + outcome.error().localizedDescription();
    size_t points = 0;
    for (const OSMWay& w : outcome.value().ways) points += w.coords.size();
    return std::to_string(outcome.value().ways.size()) + " ways, " + std::to_string(points) + " points";
}

// When the case's own work began and ended, where set-up precedes or teardown follows that the user does
// not wait for.
std::optional<Clock::time_point> caseStart, caseEnd;

// The app's tile settings (2 connections, 5 s slow mark, 60 s deadline, 30 s first retry) with a disk cache.
MapTileSource::Configuration tileSettings(const QString& urlTemplate, const QString& folder)
{
    MapTileSource::Configuration c;
    c.urlTemplate = urlTemplate;
    c.contactEmail = QStringLiteral("bench@example.org");
    c.cacheDirectory = QDir(folder).filePath("tiles");
    return c;
}

// A map of 4 x 3 tiles at zoom 12.
std::vector<MapTileKey> twelveTiles()
{
    std::vector<MapTileKey> map;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) map.push_back({12, 2136 + x, 1419 + y});
    return map;
}

void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// One tile as the map asks for it, then asked for again on 20 repaints, with the app's limits and a disk cache.
std::string fetchTile(const QString& urlTemplate, const QString& folder)
{
    MapTileSource source(tileSettings(urlTemplate, folder));
    const MapTileKey key{12, 2138, 1420};
    std::string outcome;
    QObject::connect(&source, &MapTileSource::tileReady, [&] { outcome = "shown"; });
    QObject::connect(&source, &MapTileSource::tileFailed, [&] { outcome = "failed"; });
    source.request({key});
    while (outcome.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int repaint = 0; repaint < 20; ++repaint) {
        source.request({key});
        while (!source.isIdle()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The user waits until the tile is shown or given up and the repaints are done, not for the network
    // layer's own teardown at exit (which gives its thread up to 5 s to finish a dropped stream).
    caseEnd = Clock::now();
    return outcome + " after " + std::to_string(source.requestsStarted()) + " request(s)";
}

// A map of 12 tiles asked for once, from a server whose first `dripping` requests drip, or which drips every
// answer for its first `slowFor`; the time from the server's recovery until every tile is shown, but for the
// first `dripping`, which drip on.
std::string fetchMap(int dripping, const QString& folder, std::chrono::milliseconds slowFor = {})
{
    DrippingTileServer server(tilePicture(256), dripping, slowFor,
                              slowFor.count() > 0 ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(500));
    server.start();
    const std::vector<MapTileKey> map = twelveTiles();
    int shown = 0, failed = 0;
    std::optional<Clock::time_point> full;
    {
        MapTileSource source(tileSettings(server.urlTemplate(), folder));
        const int wanted = int(map.size()) - dripping;
        QObject::connect(&source, &MapTileSource::tileReady, [&] {
            if (++shown == wanted) full = Clock::now();
        });
        QObject::connect(&source, &MapTileSource::tileFailed, [&] { ++failed; });
        source.request(map);
        while (!full && failed == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        caseStart = server.recovered();
        caseEnd = full.value_or(Clock::now());
    }
    return std::to_string(shown) + " of " + std::to_string(map.size()) + " tiles shown, " + std::to_string(failed) +
           " failed";
}

// The tile that always drips while the map roams, and its path on the server.
constexpr MapTileKey alwaysDripping{12, 2140, 1420};
const std::string alwaysDrippingPath = "/12/2140/1420.png";
constexpr auto roamingTime = std::chrono::minutes(2), silentTime = std::chrono::minutes(3);

// The map's 4 x 3 tiles at `step` of a roam that pans one tile a second east and back across 21 columns
// around the always-dripping tile, a row further down on each pass over the three rows that keep that tile's
// row in view, so that the map keeps meeting tiles it has not shown yet.
std::vector<MapTileKey> roamingView(int step)
{
    const int position = (10 + step) % 40, pass = (10 + step) / 20;
    const int x0 = alwaysDripping.x - 10 + (position <= 20 ? position : 40 - position);
    const int y0 = alwaysDripping.y - 2 + pass % 3;
    std::vector<MapTileKey> view;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) view.push_back({12, x0 + x, y0 + y});
    return view;
}

// The most of `times` (sorted) within any minute.
int mostInAMinute(const std::vector<Clock::time_point>& times)
{
    size_t most = 0;
    for (size_t i = 0, j = 0; i < times.size(); ++i) {
        while (j < times.size() && times[j] - times[i] < std::chrono::minutes(1)) ++j;
        most = std::max(most, j - i);
    }
    return int(most);
}

// The map roams for two minutes with the app's settings while one tile always drips (a byte every 5 s) and
// every other tile is answered at once; every tile shown repaints the map, which asks for its tiles again, as
// the canvas does. First the figure: the most requests for the dripping tile within a minute after its first.
std::string roamMap(const QString& folder)
{
    DrippingTileServer server(tilePicture(256), 0, {}, std::chrono::seconds(5), alwaysDrippingPath);
    server.start();
    int shown = 0, failed = 0;
    {
        MapTileSource source(tileSettings(server.urlTemplate(), folder));
        int step = 0;
        std::vector<MapTileKey> view = roamingView(step);
        QObject::connect(&source, &MapTileSource::tileReady, [&] {
            ++shown;
            source.request(view);
        });
        QObject::connect(&source, &MapTileSource::tileFailed, [&] { ++failed; });
        QTimer pan;
        QObject::connect(&pan, &QTimer::timeout, [&] {
            view = roamingView(++step);
            source.request(view);
        });
        pan.start(1000);
        source.request(view);
        runEventsFor(roamingTime);
    }
    caseEnd = Clock::now();
    std::vector<Clock::time_point> asks;
    for (const auto& r : server.requests())
        if (r.path == alwaysDrippingPath) asks.push_back(r.at);
    const int again = asks.empty() ? 0 : mostInAMinute({asks.begin() + 1, asks.end()});
    return std::to_string(again) + " request(s) in a minute at most after the first; " + std::to_string(asks.size()) +
           " for it in all, " + std::to_string(server.requests().size()) + " to the server, " + std::to_string(shown) +
           " tiles shown, " + std::to_string(failed) + " failed";
}

// The map of 12 tiles with the app's settings, from a server that drips every answer (a byte every 5 s) for
// three minutes, the map asking for its tiles again every second (repaints). First the figure: the requests in
// the second or the third minute, whichever has more.
std::string silentMap(const QString& folder)
{
    DrippingTileServer server(tilePicture(256), 0, silentTime, std::chrono::seconds(5));
    server.start();
    const auto start = Clock::now();
    int failed = 0;
    {
        MapTileSource source(tileSettings(server.urlTemplate(), folder));
        const std::vector<MapTileKey> map = twelveTiles();
        QObject::connect(&source, &MapTileSource::tileFailed, [&] { ++failed; });
        QTimer repaint;
        QObject::connect(&repaint, &QTimer::timeout, [&] { source.request(map); });
        repaint.start(1000);
        source.request(map);
        runEventsFor(silentTime);
    }
    caseEnd = Clock::now();
    int perMinute[3] = {};
    for (const auto& r : server.requests())
        if (const auto minute = (r.at - start) / std::chrono::minutes(1); minute >= 0 && minute < 3) ++perMinute[minute];
    return std::to_string(std::max(perMinute[1], perMinute[2])) + " requests in the 2nd or 3rd minute; by minute " +
           std::to_string(perMinute[0]) + ", " + std::to_string(perMinute[1]) + ", " + std::to_string(perMinute[2]) +
           "; " + std::to_string(failed) + " failures";
}

// The tile of the still map that drips for the server's first 90 s, and its path on the server.
constexpr MapTileKey recoveringTile{12, 2137, 1420};
const std::string recoveringPath = "/12/2137/1420.png";
constexpr std::chrono::seconds recoveringAfter{90}, stillMapLimit{6 * 60};

// The map of 12 tiles with the app's settings, left still, while one tile drips for the server's first 90 s:
// the time from that tile's recovery until it is shown (given up after 6 minutes in all).
std::string stillMap(const QString& folder)
{
    DrippingTileServer server(tilePicture(256), 0, {}, std::chrono::seconds(5), recoveringPath, recoveringAfter);
    server.start();
    const std::vector<MapTileKey> map = twelveTiles();
    int shown = 0, failed = 0;
    std::optional<Clock::time_point> tileShown;
    {
        MapTileSource source(tileSettings(server.urlTemplate(), folder));
        // As a canvas nobody touches: it paints again, asking for the same tiles, when one is shown or fails.
        QObject::connect(&source, &MapTileSource::tileReady, [&](MapTileKey key) {
            ++shown;
            if (key == recoveringTile) tileShown = Clock::now();
            source.request(map);
        });
        QObject::connect(&source, &MapTileSource::tileFailed, [&] {
            ++failed;
            source.request(map);
        });
        bool givenUp = false;
        QTimer::singleShot(stillMapLimit, [&] { givenUp = true; });
        source.request(map);
        while (!tileShown && !givenUp) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    caseStart = server.recovered();
    caseEnd = tileShown.value_or(Clock::now());
    int asks = 0;
    for (const auto& r : server.requests()) asks += r.path == recoveringPath;
    return std::string(tileShown ? "shown" : "never shown") + " after " + std::to_string(asks) + " request(s) for it; " +
           std::to_string(shown) + " tiles shown, " + std::to_string(failed) + " failed";
}

int runCase(int argc, char** argv)
{
    // argv: self --case <kind> <path or url> <folder>
    const std::string kind = argv[2];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ridgeloom::PaintStyle::install();
    const QString target = QString::fromLocal8Bit(argv[3]), folder = QString::fromLocal8Bit(argv[4]);
    const auto t0 = Clock::now();
    std::string outcome;
    if (kind == "file") outcome = importFile(target);
    else if (kind == "zip") outcome = importZip(target, folder);
    else if (kind == "zip1") outcome = importZip(target, folder, 1);
    else if (kind == "zip8") outcome = importZip(target, folder, 8);
    else if (kind == "tile") outcome = fetchTile(target, folder);
    else if (kind == "map") outcome = fetchMap(target.toInt(), folder);
    else if (kind == "slowmap") outcome = fetchMap(0, folder, std::chrono::seconds(target.toInt()));
    else if (kind == "roam") outcome = roamMap(folder);
    else if (kind == "silent") outcome = silentMap(folder);
    else if (kind == "still") outcome = stillMap(folder);
    else outcome = fetchAnswer(target, folder);
    const double seconds = std::chrono::duration<double>(caseEnd.value_or(Clock::now()) - caseStart.value_or(t0)).count();
    std::printf("%s\n%s\n", formatFixed(seconds, 6).c_str(), outcome.c_str());
    return 0;
}

struct Result {
    double seconds = 0, peakMB = 0;
    std::string outcome;
};

Result runInChild(const char* kind, const QString& target, const QString& folder)
{
    const bench::ChildRun run = bench::runSelf(
        "bench_hostile", {"--case", kind, target.toLocal8Bit().toStdString(), folder.toLocal8Bit().toStdString()});
    const std::string& text = run.output;
    Result r;
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) r.seconds = numbers::parseFiniteDouble(text.substr(0, newline)).value_or(0.0);
    r.outcome = newline == std::string::npos ? "no answer" : text.substr(newline + 1);
    while (!r.outcome.empty() && r.outcome.back() == '\n') r.outcome.pop_back();
    r.peakMB = run.peakMB;
    return r;
}

// A hostile input and its normal counterpart, and the outcome of each one's first run.
struct Pair {
    std::string title;
    qsizetype hostileBytes = 0, normalBytes = 0;
    std::string hostileOutcome, normalOutcome;
};
std::map<std::string, Pair> pairs;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString writeInput(const QString& name, const QByteArray& bytes)
{
    const QString path = scratch().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
    return path;
}

void measure(benchmark::State& state, Pair& pair, bool hostile, const char* kind, const QString& target)
{
    for (auto _ : state) {
        QTemporaryDir folder(scratch().filePath("run-XXXXXX"));
        const Result r = runInChild(kind, target, folder.path());
        state.SetIterationTime(r.seconds);
        state.counters["peak_MB"] = r.peakMB;
        std::string& outcome = hostile ? pair.hostileOutcome : pair.normalOutcome;
        if (outcome.empty()) outcome = r.outcome;
    }
}

struct FitInputs {
    QString bomb, normal;
} fitInputs;
struct ZipInputs {
    QString bomb, normal, liar, liarNormal, dash, dashNormal, shared, sharedNormal;
} zipInputs;

void BM_FitLapBomb(benchmark::State& state)
{
    Pair& p = pairs["1 fit"];
    if (fitInputs.bomb.isEmpty()) {
        const QByteArray bomb = lapBomb(), normal = normalFit(bomb.size());
        fitInputs = {writeInput("laps.fit.gz", bomb), writeInput("ride.fit.gz", normal)};
        p = {"FIT lap bomb", bomb.size(), normal.size(), {}, {}};
    }
    measure(state, p, true, "file", fitInputs.bomb);
}
void BM_FitNormal(benchmark::State& state) { measure(state, pairs["1 fit"], false, "file", fitInputs.normal); }

void BM_ZipBomb(benchmark::State& state)
{
    Pair& p = pairs["2 zip"];
    if (zipInputs.bomb.isEmpty()) {
        const QByteArray bomb = zipBomb(), normal = normalZip(bomb.size());
        zipInputs = {writeInput("bomb.zip", bomb), writeInput("rides.zip", normal)};
        p = {"ZIP bomb (one 3 GiB entry)", bomb.size(), normal.size(), {}, {}};
    }
    measure(state, p, true, "zip", zipInputs.bomb);
}
void BM_ZipNormal(benchmark::State& state) { measure(state, pairs["2 zip"], false, "zip", zipInputs.normal); }

void BM_ZipLiar(benchmark::State& state)
{
    Pair& p = pairs["4 liar"];
    if (zipInputs.liar.isEmpty()) {
        const QByteArray liar = liarZip(), normal = normalZip(liar.size());
        zipInputs.liar = writeInput("liar.zip", liar);
        zipInputs.liarNormal = writeInput("rides-liar.zip", normal);
        p = {"ZIP liar (declares 1,000 bytes, inflates to 3 GiB)", liar.size(), normal.size(), {}, {}};
    }
    measure(state, p, true, "zip", zipInputs.liar);
}
void BM_ZipLiarNormal(benchmark::State& state) { measure(state, pairs["4 liar"], false, "zip", zipInputs.liarNormal); }

// Where the "-d" entry would have written, were its name taken as an option.
QString outsideFolder() { return scratch().filePath("outside"); }

void BM_ZipDashEntry(benchmark::State& state)
{
    Pair& p = pairs["5 dash"];
    if (zipInputs.dash.isEmpty()) {
        ZipWriter zip;
        const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(6, 0), QTimeZone::utc()).toSecsSinceEpoch();
        zip.addFile("-d" + QFile::encodeName(outsideFolder()) + "/x.gpx", gpxFile(start, 600));
        zip.addFile("payload.gpx", gpxFile(start + 7200, 600));
        const QByteArray dash = zip.finish(), normal = normalZip(dash.size());
        zipInputs.dash = writeInput("dash.zip", dash);
        zipInputs.dashNormal = writeInput("rides-dash.zip", normal);
        p = {"ZIP with an entry named -d<folder>/x.gpx", dash.size(), normal.size(), {}, {}};
    }
    measure(state, p, true, "zip", zipInputs.dash);
}
void BM_ZipDashNormal(benchmark::State& state) { measure(state, pairs["5 dash"], false, "zip", zipInputs.dashNormal); }

// The shared-data ZIP, read by `workers` workers (the kind of case says how many).
void measureShared(benchmark::State& state, bool hostile, const char* kind)
{
    const bool one = std::string(kind) == "zip1";
    Pair& p = pairs[one ? "8 shared 1" : "9 shared 8"];
    if (zipInputs.shared.isEmpty()) {
        const QByteArray shared = sharedDataZip(), normal = normalZip(shared.size());
        zipInputs.shared = writeInput("shared.zip", shared);
        zipInputs.sharedNormal = writeInput("rides-shared.zip", normal);
    }
    if (p.title.empty())
        p = {std::string("ZIP of 200 entries of 99 MB sharing one packed stream, ") + (one ? "1 worker" : "8 workers"),
             QFileInfo(zipInputs.shared).size(), QFileInfo(zipInputs.sharedNormal).size(), {}, {}};
    measure(state, p, hostile, kind, hostile ? zipInputs.shared : zipInputs.sharedNormal);
}
void BM_ZipSharedData1(benchmark::State& state) { measureShared(state, true, "zip1"); }
void BM_ZipSharedNormal1(benchmark::State& state) { measureShared(state, false, "zip1"); }
void BM_ZipSharedData8(benchmark::State& state) { measureShared(state, true, "zip8"); }
void BM_ZipSharedNormal8(benchmark::State& state) { measureShared(state, false, "zip8"); }

constexpr size_t answerSize = 50'000'000;

// The answer served from a thread of this process while the fetching process is measured.
void measureAnswer(benchmark::State& state, bool hostile)
{
    Pair& p = pairs["3 net"];
    const QByteArray body = hostile ? hostileAnswer(answerSize) : normalAnswer(answerSize);
    p.title = "Overpass answer of 50 MB";
    (hostile ? p.hostileBytes : p.normalBytes) = body.size();
    AnswerServer server(body);
    server.start();
    measure(state, p, hostile, "net", server.url().toString());
    server.quit();
    server.wait();
}
void BM_NetworkHostile(benchmark::State& state) { measureAnswer(state, true); }
void BM_NetworkNormal(benchmark::State& state) { measureAnswer(state, false); }

// The tile server streams from a thread of this process while the fetching process is measured.
void measureTile(benchmark::State& state, const char* pairName, const char* title, bool hostile, QByteArray picture,
                 qint64 total)
{
    Pair& p = pairs[pairName];
    p.title = title;
    (hostile ? p.hostileBytes : p.normalBytes) = total;
    TileStreamServer server(std::move(picture), total);
    server.start();
    measure(state, p, hostile, "tile", server.urlTemplate());
}
void BM_TileBodyHostile(benchmark::State& state)
{
    measureTile(state, "6 tile body", "map tile body of 1 GB", true, tilePicture(256), qint64(1) << 30);
}
void BM_TileBodyNormal(benchmark::State& state)
{
    QByteArray normal = tilePicture(256);
    const qint64 size = normal.size();
    measureTile(state, "6 tile body", "map tile body of 1 GB", false, std::move(normal), size);
}
void BM_TilePixelsHostile(benchmark::State& state)
{
    QByteArray big = tilePicture(5200);
    const qint64 size = big.size();
    measureTile(state, "7 tile pixels", "map tile of 5200 x 5200 pixels", true, std::move(big), size);
}
void BM_TilePixelsNormal(benchmark::State& state)
{
    QByteArray normal = tilePicture(256);
    const qint64 size = normal.size();
    measureTile(state, "7 tile pixels", "map tile of 5200 x 5200 pixels", false, std::move(normal), size);
}

// A map of 12 tiles whose first two drip (the server serves from a thread of the measured process, which
// alone knows when it recovered), against the same map from a server that never drips.
void measureMap(benchmark::State& state, bool hostile)
{
    Pair& p = pairs["a dripping map"];
    p.title = "map of 12 tiles, 2 of them dripping, from the server's recovery";
    (hostile ? p.hostileBytes : p.normalBytes) = tilePicture(256).size() * 12;
    measure(state, p, hostile, "map", QString::number(hostile ? 2 : 0));
}
void BM_TileDripHostile(benchmark::State& state) { measureMap(state, true); }
void BM_TileDripNormal(benchmark::State& state) { measureMap(state, false); }

// The same map from a server that drips every answer for its first 10 s (past two slow marks, so every place
// to it holds a dripping request), against the map from a server that never drips (the dripping map's normal).
void measureSlowServer(benchmark::State& state, const char* pairName, int seconds)
{
    Pair& p = pairs[pairName];
    p.title = "map of 12 tiles from a server dripping every answer for " + std::to_string(seconds) + " s, from its recovery";
    p.hostileBytes = p.normalBytes = tilePicture(256).size() * 12;
    p.normalOutcome = pairs["a dripping map"].normalOutcome;
    measure(state, p, true, "slowmap", QString::number(seconds));
}
void BM_TileSlowServer(benchmark::State& state) { measureSlowServer(state, "b slow server", 10); }
void BM_TileSlowServer20(benchmark::State& state) { measureSlowServer(state, "c slow server 20 s", 20); }

// Requests a minute, as the first word of the case's outcome says; the outcome of the first run is kept.
std::map<std::string, std::string> rateOutcomes;
void measureRate(benchmark::State& state, const char* kind)
{
    for (auto _ : state) {
        QTemporaryDir folder(scratch().filePath("run-XXXXXX"));
        const Result r = runInChild(kind, QStringLiteral("-"), folder.path());
        state.SetIterationTime(r.seconds);
        state.counters["per_minute"] = numbers::parseFiniteDouble(r.outcome.substr(0, r.outcome.find(' '))).value_or(-1.0);
        if (rateOutcomes[kind].empty()) rateOutcomes[kind] = r.outcome;
    }
}
void BM_TileAlwaysDripping(benchmark::State& state) { measureRate(state, "roam"); }

// The still map: seconds from the dripping tile's recovery to that tile shown.
std::string stillOutcome;
void BM_TileStillMapRecovers(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir folder(scratch().filePath("run-XXXXXX"));
        const Result r = runInChild("still", QStringLiteral("-"), folder.path());
        state.SetIterationTime(r.seconds);
        state.counters["shown"] = r.outcome.rfind("shown", 0) == 0 ? 1 : 0;
        if (stillOutcome.empty()) stillOutcome = r.outcome;
    }
}
void BM_TileSilentServer(benchmark::State& state) { measureRate(state, "silent"); }

std::string sizeText(qsizetype bytes)
{
    return bytes >= 1'000'000 ? formatFixed(double(bytes) / 1e6, 1) + " MB" : formatFixed(double(bytes) / 1e3, 1) + " KB";
}

} // namespace

BENCHMARK(BM_FitLapBomb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipBomb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipLiar)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipLiarNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipDashEntry)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipDashNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkHostile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileBodyHostile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileBodyNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilePixelsHostile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilePixelsNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipSharedData1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipSharedNormal1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipSharedData8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipSharedNormal8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileDripHostile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileDripNormal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileSlowServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileSlowServer20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileAlwaysDripping)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileSilentServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileStillMapRecovers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--case") return runCase(argc, argv);
    QCoreApplication app(argc, argv);
    bench::initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Case {
        const char* pair;
        const char* hostile;
        const char* normal;
    };
    std::printf("\n");
    for (const Case& c : {Case{"1 fit", "BM_FitLapBomb", "BM_FitNormal"}, Case{"2 zip", "BM_ZipBomb", "BM_ZipNormal"},
                          Case{"3 net", "BM_NetworkHostile", "BM_NetworkNormal"},
                          Case{"4 liar", "BM_ZipLiar", "BM_ZipLiarNormal"}, Case{"5 dash", "BM_ZipDashEntry", "BM_ZipDashNormal"},
                          Case{"6 tile body", "BM_TileBodyHostile", "BM_TileBodyNormal"},
                          Case{"7 tile pixels", "BM_TilePixelsHostile", "BM_TilePixelsNormal"},
                          Case{"8 shared 1", "BM_ZipSharedData1", "BM_ZipSharedNormal1"},
                          Case{"9 shared 8", "BM_ZipSharedData8", "BM_ZipSharedNormal8"},
                          Case{"a dripping map", "BM_TileDripHostile", "BM_TileDripNormal"},
                          Case{"b slow server", "BM_TileSlowServer", "BM_TileDripNormal"},
                          Case{"c slow server 20 s", "BM_TileSlowServer20", "BM_TileDripNormal"}}) {
        const auto it = pairs.find(c.pair);
        if (it == pairs.end() || reporter.repetitions(c.hostile) == 0 || reporter.repetitions(c.normal) == 0) continue;
        const Pair& p = it->second;
        const double hs = reporter.seconds(c.hostile), hp = reporter.counter(c.hostile, "peak_MB");
        const double ns = reporter.seconds(c.normal), np = reporter.counter(c.normal, "peak_MB");
        const auto timeAndPeak = [](double seconds, double peak) {
            return formatFixed(seconds, 3) + " s, peak " + formatFixed(peak, 1) + " MB";
        };
        const std::string pair = c.pair;
        // The "-d" entry must leave nothing outside; every ZIP case leaves nothing in the temporary folder (no
        // entry is unpacked to disk), so disk use is bounded as memory is.
        const bool dash = pair == "5 dash";
        const bool outside = dash && QFileInfo::exists(outsideFolder());
        const bool tile = pair.find("tile") != std::string::npos;
        const bool zip = p.hostileOutcome.find(" files in the temporary folder") != std::string::npos;
        const bool diskFree = !zip || p.hostileOutcome.find("; 0 files in the temporary folder") != std::string::npos;
        // The shared stream is refused under every name: nothing of it is stored.
        const bool shared = pair.rfind("8 shared", 0) == 0 || pair.rfind("9 shared", 0) == 0;
        const bool nothingStored = !shared || p.hostileOutcome.rfind("0 imported, 0 stored", 0) == 0;
        // Once the slow server answers again, the whole map is shown and no tile counts as failed.
        const bool slowServer = pair == "b slow server" || pair == "c slow server 20 s";
        const std::string extra = (dash ? (outside ? ", something written outside" : ", nothing written outside") : "") +
                                  std::string(shared ? ", nothing stored" : "") +
                                  std::string(slowServer ? ", every tile shown, none failed" : "");
        // A tile is asked for on every repaint: one that cannot be kept must not be fetched again.
        const bool once = !tile || p.hostileOutcome.find("after 1 request") != std::string::npos;
        const std::string onceText = tile ? ", fetched once over 21 asks" : "";
        const std::string disk = zip ? ", nothing on disk" : "";
        const bool whole = !slowServer || p.hostileOutcome == "12 of 12 tiles shown, 0 failed";
        const bool sound = once && diskFree && !outside && nothingStored && whole;
        // Time as memory: what the hostile input costs beyond the normal one of the same run. The dripping
        // tiles hold their connections until their slow mark (5 s) by design; after it the map fills.
        const bool map = pair == "a dripping map" || slowServer;
        const double goalSeconds = map ? 6.0 : std::max(ns, 0.001), barSeconds = map ? 10.0 : 2.0;
        const std::string timeGoal = map ? "<= 6 s more time" : "<= 2 x the normal input's time";
        bench::printVerdicts(
            p.title + " (" + sizeText(p.hostileBytes) + ")", timeAndPeak(hs, hp),
            "median of " + std::to_string(reporter.repetitions(c.hostile)) + ", wall time; normal input (" +
                sizeText(p.normalBytes) + "): " + timeAndPeak(ns, np),
            {"<= 2 x the normal input's memory, " + timeGoal + disk + extra + onceText,
             sound && hp <= 2 * np && hs - ns <= goalSeconds},
            bench::Verdict{"<= 64 MB extra (" + formatFixed(hp - np, 1) + ") and <= " + formatFixed(barSeconds, 0) +
                               " s extra (" + formatFixed(hs - ns, 3) + ")" + disk + extra + onceText,
                           sound && hp - np <= 64 && hs - ns <= barSeconds});
        std::printf("  hostile input: %s\n  normal input: %s\n", p.hostileOutcome.c_str(), p.normalOutcome.c_str());
    }
    // Requests a minute to a server, judged against what it got before slow requests gave way (a request
    // holding its connection to the 60 s deadline).
    struct Rate {
        const char* benchmark;
        const char* kind;
        const char* label;
        double goal, bar;
    };
    for (const Rate& r :
         {Rate{"BM_TileAlwaysDripping", "roam",
               "requests a minute to one always-dripping tile after its first, the map roaming for 2 min (app settings: "
               "2 connections, 5 s slow mark, 60 s deadline)",
               1, 2},
          Rate{"BM_TileSilentServer", "silent",
               "requests a minute to a server dripping every answer for 3 min, in its 2nd and 3rd minute (map of 12 "
               "tiles asked for every second, app settings)",
               4, 6}}) {
        if (reporter.repetitions(r.benchmark) == 0) continue;
        const double perMinute = reporter.counter(r.benchmark, "per_minute");
        const auto verdict = [&](double limit) {
            bench::Verdict v = bench::verdictOf(bench::Better::lower, perMinute, limit, " a minute", 0);
            v.met = v.met && perMinute >= 0;
            return v;
        };
        bench::printVerdicts(r.label, formatFixed(perMinute, 1) + " a minute",
                             "median of " + std::to_string(reporter.repetitions(r.benchmark)) + ", wall time " +
                                 formatFixed(reporter.seconds(r.benchmark), 0) + " s a run",
                             verdict(r.goal), verdict(r.bar));
        std::printf("  first run: %s\n", rateOutcomes[r.kind].c_str());
    }
    if (reporter.repetitions("BM_TileStillMapRecovers") > 0) {
        // A tile that never came is not a figure that meets anything.
        const double seconds = reporter.seconds("BM_TileStillMapRecovers");
        const bool shown = reporter.counter("BM_TileStillMapRecovers", "shown") >= 1;
        const auto verdict = [&](double limit) {
            bench::Verdict v = bench::verdictOf(bench::Better::lower, seconds, limit, " s", 0);
            v.met = v.met && shown;
            return v;
        };
        bench::printVerdicts("seconds from a dripping tile's recovery to it shown on a still map (map of 12 tiles, one "
                             "dripping for the server's first 90 s, app settings)",
                             formatFixed(seconds, 1) + " s",
                             "median of " + std::to_string(reporter.repetitions("BM_TileStillMapRecovers")) + ", wall time",
                             verdict(30), verdict(75));
        std::printf("  first run: %s\n", stillOutcome.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
