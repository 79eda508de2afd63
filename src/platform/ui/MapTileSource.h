#pragma once

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace ridgeloom {

class UserDefaults;

// One raster tile of the map: zoom level and column/row in the usual slippy-map numbering.
struct MapTileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    quint64 packed() const { return (quint64(z) << 56) | (quint64(quint32(x)) << 28) | quint64(quint32(y)); }
    friend bool operator==(const MapTileKey&, const MapTileKey&) = default;
};

// Raster map tiles over HTTP(S), shared by every map canvas. A tile is asked for by request() and announced
// by tileReady() once it is decoded; tile() answers from memory only and never blocks.
//
// - The URL comes from a template setting ({z}, {x}, {y} replaced by numbers); every request names the app
//   and the contact address in its User-Agent.
// - At most `maximumConnections` requests are in flight; the wanted tiles wait in a queue, most recently
//   asked for first, and tiles nobody asked for lately drop out of it.
// - Answers are kept in a disk cache under the cache folder with a size bound; a tile whose expiry (the
//   server's Expires or max-age) lies ahead is read from disk without a request, any other is fetched again.
// - Images are decoded off the GUI thread; decoded tiles stay in a memory cache of bounded size.
// - A failed tile (transfer error, HTTP error, undecodable image) is not asked for again until its retry
//   time has passed (30 s, doubling on each further failure, at most 15 min); then the next request() for
//   it tries once more. Nothing retries on its own, so a server that is down costs no loop.
// GUI thread only.
class MapTileSource : public QObject {
    Q_OBJECT
public:
    static constexpr const char* urlTemplateKey = "mapTileURLTemplate";
    static constexpr const char* defaultURLTemplate = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    static constexpr const char* contactEmailKey = "mapTileContactEmail";
    static constexpr const char* defaultContactEmail = "contact@ridgeloom.invalid";
    static constexpr int maximumZoom = 19;

    struct Configuration {
        QString urlTemplate;        // http(s) URL with {z}, {x} and {y}
        QString contactEmail;       // named in the User-Agent
        QString cacheDirectory;     // the disk cache; empty: no disk cache
        qint64 maximumCacheBytes = 200LL * 1024 * 1024;
        int maximumConnections = 2;
        int timeoutMs = 30 * 1000;
        int firstRetryDelayMs = 30 * 1000;
        int maximumRetryDelayMs = 15 * 60 * 1000;
        // Milliseconds on a monotonic clock, for the retry times; the source's own elapsed timer when empty.
        std::function<qint64()> clockMs;

        // From the settings; a template that is not an http(s) URL with the three fields falls back to the
        // default. The disk cache lives in $XDG_CACHE_HOME/Ridgeloom/map-tiles.
        static Configuration current(const UserDefaults& defaults);
        static Configuration current();
    };

    explicit MapTileSource(Configuration configuration, QObject* parent = nullptr);
    ~MapTileSource() override;

    // The instance the app's maps share, made from the settings on first use.
    static std::shared_ptr<MapTileSource> shared();

    const Configuration& configuration() const { return configuration_; }
    QUrl url(MapTileKey key) const;
    static QByteArray userAgent(const QString& contactEmail);
    // The text the tile policy asks the map to show.
    static QString attribution();

    // The decoded tile when it is in memory, else a null image. Never starts a request.
    QImage tile(MapTileKey key) const;
    // Queues the tiles not in memory, not in flight and not waiting for a retry, most important first.
    void request(const std::vector<MapTileKey>& wanted);

    // Network requests sent so far (tests and benchmarks).
    int requestsStarted() const { return requestsStarted_; }
    // Nothing queued, loading or decoding.
    bool isIdle() const { return queue_.empty() && inFlight_.isEmpty(); }
    // Whether the tile failed and its retry time has not come yet.
    bool isWaitingForRetry(MapTileKey key) const;

signals:
    void tileReady(ridgeloom::MapTileKey key);
    void tileFailed(ridgeloom::MapTileKey key);

private:
    struct Failure {
        int attempts = 0;
        qint64 retryAtMs = 0;
    };
    void pump();
    bool loadFresh(MapTileKey key);
    void start(MapTileKey key);
    void decode(MapTileKey key, const QByteArray& bytes);
    void finished(QNetworkReply* reply, MapTileKey key);
    void decoded(MapTileKey key, const QImage& image);
    void fail(MapTileKey key);
    qint64 nowMs() const;

    Configuration configuration_;
    QNetworkAccessManager* network_ = nullptr;
    QCache<quint64, QImage> memory_;
    std::deque<MapTileKey> queue_;
    QHash<quint64, bool> inFlight_; // requested or decoding
    QHash<quint64, Failure> failures_;
    QElapsedTimer clock_;
    int running_ = 0;
    int requestsStarted_ = 0;
};

} // namespace ridgeloom
