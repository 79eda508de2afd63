#pragma once

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "platform/network/BoundedFetch.h"
#include "platform/ui/MapTileKey.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace ridgeloom {

class MapTileDiskCache;
class UserDefaults;

// Raster map tiles over HTTP(S), shared by every map canvas. A tile is asked for by request() and announced
// by tileReady() once it is decoded; tile() answers from memory only and never blocks.
//
// - The URL comes from a template setting ({z}, {x}, {y} replaced by numbers); every request names the app
//   and the contact address in its User-Agent.
// - At most `maximumConnections` requests are in flight; the wanted tiles wait in a queue, most recently
//   asked for first, and tiles nobody asked for lately drop out of it.
// - Answers that decode are kept in a disk cache under the cache folder with a size bound (nothing else is
//   written there) until the server's expiry (its Expires or max-age; never with no-store); while that lies
//   ahead the tile is read from disk without a request, afterwards it is fetched again.
// - Every answer goes through the bounded fetch: a body larger than `maximumTileBytes` is cut off as it
//   streams in (and never reaches the disk cache), a request ends after `timeoutMs` without a byte, and at
//   `totalDeadlineMs` however slowly the server trickles.
// - A request still running after `slowAfterMs` is slow, and how it is judged depends on whether the server
//   answered anything since it was sent:
//   - if it did, the tile is slow by itself (rendered on demand, say): the request stops counting against the
//     connection limit (at most as many again may be slow) and runs on to its answer or its deadline;
//   - if it did not, the server as a whole is silent: the request keeps its place, and it is ended and its
//     tile asked for again at once when a request sent after it turned slow is answered (the server answers
//     again). A request sent while the server was silent is ended the same way at its slow mark when another
//     has been answered meanwhile. A tile that failed before is not ended so: it is taken as slow by itself.
//   When tiles wait and every place is held by a slow request, the oldest gives way to them (one at a
//   time), its tile queued behind the others. While nothing is answered, each further give-way waits
//   longer: one slow mark, then one, two, three… slow marks, at most `totalDeadlineMs`. A tile's first give-way is free, every
//   further one counts as a failure. So a server that stays silent is asked little more than before there
//   were slow marks, while one that answers again fills the map within a few slow marks.
// - A tile is asked for again at most twice within `askAgainWindowMs` after its first request, whatever
//   else the rules above say, and a tile that gave way is asked for again only while a map still shows it.
// - What is in view is kept per map: each map names its tiles in its own request() and drops them when it
//   goes or is hidden; a tile is in view while any map shows it.
// - Images are decoded off the GUI thread, and only when their header names at most `maximumTilePixels`;
//   decoded tiles stay in a memory cache of bounded size.
// - A failed tile (transfer error, HTTP error, too large, undecodable image, or one the memory cache cannot
//   keep) is not asked for again until its retry time has passed (30 s, doubling on each further failure, at
//   most 15 min). A tile in view that failed or that the ask-again limit holds back is asked for again by
//   the source itself once its time comes, so a map nobody touches still fills once the server answers; a
//   tile out of view is not, so a server that is down costs each map at most one request a tile on that
//   schedule. A tile from the disk cache that does not decode is deleted there and fetched.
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
        int timeoutMs = 30 * 1000;  // without a byte
        int totalDeadlineMs = 60 * 1000;
        int slowAfterMs = 5 * 1000;
        int askAgainWindowMs = 60 * 1000;
        // A 256-pixel tile is 5 to 100 KB as PNG or JPEG, a 512-pixel one for high-density screens up to about
        // 400 KB: 1 MiB is well above any real tile and keeps a hostile answer at a cost a map can bear.
        qint64 maximumTileBytes = 1024 * 1024;
        // Tiles are 256 or 512 pixels square; 1024 × 1024 leaves room and caps a decode at 4 MB.
        qint64 maximumTilePixels = 1024 * 1024;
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
    // The tiles `viewer` (a map) shows now and lacks, most important first: those not in memory, not in
    // flight and not waiting for a retry are queued. It replaces what that viewer named before; an empty list
    // says it shows nothing (gone or hidden).
    void request(const std::vector<MapTileKey>& wanted, const void* viewer = nullptr);
    // Asks for the tiles in view whose time has come (a retry, or the ask-again limit's room). The source's
    // own timer calls it at the next such time; a caller that moves an injected clock calls it after.
    void wake();

    // What a tile's bytes (an answer, or an entry of the disk cache) decode to: a null image unless they are a
    // picture whose header names at most `maximumPixels` and whose pixels match that header. Any thread.
    static QImage decodeTile(const QByteArray& bytes, qint64 maximumPixels);

    // Network requests sent so far (tests and benchmarks).
    int requestsStarted() const { return requestsStarted_; }
    // Requests open to the server now, slow ones and those giving way included (tests and benchmarks).
    int requestsOnNetwork() const { return int(onNetwork_.size()); }
    // Of those, the ones past their slow mark (tests).
    int requestsPastSlowMark() const;
    // Nothing queued, loading or decoding.
    bool isIdle() const { return queue_.empty() && inFlight_.isEmpty(); }
    // Whether the tile failed and its retry time has not come yet: a map draws it as failed.
    bool isWaitingForRetry(MapTileKey key) const;
    // Whether any map shows the tile now.
    bool isInView(MapTileKey key) const { return inView_.contains(key.packed()); }

signals:
    void tileReady(ridgeloom::MapTileKey key);
    void tileFailed(ridgeloom::MapTileKey key);

private:
    // What the source remembers of a tile it asked the server for and has not shown yet.
    struct Record {
        int attempts = 0;    // failures in a row
        qint64 retryAtMs = 0;
        bool asked = false;  // sent at least once
        std::vector<qint64> askedAgainAtMs; // later requests, within the last `askAgainWindowMs`
        int gaveWay = 0;     // give-ways to waiting tiles
        bool behind = false; // gave way: queued behind the other wanted tiles until asked for again
    };
    enum class Origin { network, disk };
    // Why a request on the network is being ended before its answer: not at all, to make room for a tile
    // that waits (its tile is queued again behind the others), or because the server answers again (its tile
    // is asked for again first).
    enum class GiveWay { no, toWaitingTiles, toRecoveredServer };
    // Where a tile stands, decided in this one place: shown (in memory), loading (on the network or
    // decoding), failed (until its retry time), held back (asked for again twice within the window, until the
    // first of those leaves it) or free to be asked for; and from when it may be asked for.
    enum class Standing { shown, loading, failed, heldBack, free };
    struct StandingNow {
        Standing standing = Standing::free;
        qint64 askableAtMs = 0; // for failed and held back
    };
    StandingNow standing(quint64 id) const;
    bool mayAsk(MapTileKey key) const { return standing(key.packed()).standing == Standing::free; }
    // Queues the tiles of `view` that may be asked for now, most important first, those that gave way behind.
    void queueAskable(const std::vector<MapTileKey>& view);
    void pump();
    void pumpQueue();
    // Arms the wake-up for the first tile in view that failed or is held back, or stops it when there is none.
    void scheduleWake();
    // When tiles wait and no place is free: if every request open is past its slow mark, none is giving way
    // and the pause after the last give-way has passed, the oldest gives way.
    void makeRoom();
    // Requests that wait for a silent server and turned slow before `serial` was sent give way: it was answered.
    void answered(quint64 serial);
    // Queues a tile that gave way again, if a map still shows it.
    void requeue(MapTileKey key, GiveWay why);
    // Cuts the queue to its limit: tiles in view stay, of the others the oldest go.
    void trimQueue();
    bool loadFresh(MapTileKey key);
    void start(MapTileKey key);
    [[nodiscard]] QCoro::Task<void> load(MapTileKey key, quint64 serial, QNetworkRequest request, network::Limits limits);
    // `keepUntilMs`: until when the answer may be used from disk once it decodes (network answers only).
    void decode(MapTileKey key, const QByteArray& bytes, Origin origin, std::optional<qint64> keepUntilMs = {});
    void decoded(MapTileKey key, const QImage& image, Origin origin, const QByteArray& bytes,
                 std::optional<qint64> keepUntilMs);
    void fail(MapTileKey key);
    // The application quits: every transfer ends now and no tile is asked for any more.
    void endLoads();
    int busyConnections() const;
    qint64 nowMs() const;

    Configuration configuration_;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<MapTileDiskCache> disk_; // null without a cache folder
    QCache<quint64, QImage> memory_;
    std::deque<MapTileKey> queue_;
    QHash<quint64, bool> inFlight_; // requested or decoding
    QHash<quint64, Record> records_;
    // The tiles each viewer named in its latest request(), in its order, and all of them together.
    QHash<const void*, std::vector<MapTileKey>> views_;
    QSet<quint64> inView_;
    QTimer* wake_ = nullptr;
    // Requests on the network: which of them, by its serial number; the answers counted and whether the
    // server was silent when it was sent; whether its tile had failed before; whether it has passed its slow
    // mark, and if it did so with nothing answered since it was sent, the serial number last given out then;
    // whether it is being ended to give way (it holds its place until its transfer has ended).
    struct OnNetwork {
        quint64 serial = 0;
        quint64 answersAtStart = 0;
        bool startedInSilence = false;
        bool failedBefore = false;
        bool slow = false;
        bool waitsForServer = false;
        quint64 slowAtSerial = 0;
        GiveWay giveWay = GiveWay::no;
    };
    QHash<quint64, OnNetwork> onNetwork_;
    quint64 serial_ = 0;
    quint64 answers_ = 0;
    // A request passed its slow mark with nothing answered since it was sent, and nothing was answered since.
    bool silent_ = false;
    // Give-ways to waiting tiles since the last answer, and whether the pause after the last one has passed.
    int fruitlessGiveWays_ = 0;
    bool mayGiveWay_ = true;
    QTimer* giveWayPause_ = nullptr;
    QElapsedTimer clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool ending_ = false; // the application quits
    int requestsStarted_ = 0;
};

} // namespace ridgeloom
