#include "platform/ui/MapTileSource.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/defaults/UserDefaults.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/network/BoundedFetch.h"
#include "platform/ui/MapTileDiskCache.h"

namespace ridgeloom {

namespace {

// Decoded tiles kept in memory, in kilobytes (a 256-pixel tile is 256 KB).
constexpr int memoryBudgetKB = 96 * 1024;
// Wanted tiles beyond this many are forgotten, oldest first.
constexpr size_t queueLimit = 256;
// How often a tile may be asked for again within the window after its first request.
constexpr int maximumAsksAgain = 2;

QString substituted(QString text, MapTileKey key)
{
    text.replace(QLatin1String("{z}"), QString::number(key.z));
    text.replace(QLatin1String("{x}"), QString::number(key.x));
    text.replace(QLatin1String("{y}"), QString::number(key.y));
    return text;
}

bool usableTemplate(const QString& text)
{
    if (!text.contains(QLatin1String("{z}")) || !text.contains(QLatin1String("{x}")) ||
        !text.contains(QLatin1String("{y}")))
        return false;
    const QUrl sample(substituted(text, MapTileKey{1, 0, 0}), QUrl::StrictMode);
    const QString scheme = sample.scheme().toLower();
    return sample.isValid() && !sample.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// Until when an answer with these headers may be used from disk (milliseconds since 1970-01-01 UTC): the
// server's max-age, else its Expires; nothing when it says no-store or names no time ahead.
std::optional<qint64> keptUntilMs(const QList<QNetworkReply::RawHeaderPair>& headers)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime expiry;
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (lower == "cache-control") {
            for (const QByteArray& part : value.split(',')) {
                const QByteArray directive = part.trimmed().toLower();
                if (directive == "no-store") return std::nullopt;
                if (directive.startsWith("max-age=")) {
                    bool ok = false;
                    const qint64 seconds = directive.mid(8).toLongLong(&ok);
                    if (ok && seconds >= 0) expiry = now.addSecs(std::min<qint64>(seconds, 365LL * 24 * 3600));
                }
            }
        } else if (lower == "expires" && !expiry.isValid()) {
            if (const auto left = network::parseRetryAfter(value, now)) expiry = now.addSecs(left->count());
        }
    }
    if (!expiry.isValid() || expiry <= now) return std::nullopt;
    return expiry.toMSecsSinceEpoch();
}

} // namespace

MapTileSource::Configuration MapTileSource::Configuration::current(const UserDefaults& defaults)
{
    Configuration c;
    const QString text = defaults.stringValue(QString::fromLatin1(urlTemplateKey), QString::fromLatin1(defaultURLTemplate)).trimmed();
    c.urlTemplate = usableTemplate(text) ? text : QString::fromLatin1(defaultURLTemplate);
    c.contactEmail = defaults.stringValue(QString::fromLatin1(contactEmailKey), QString::fromLatin1(defaultContactEmail));
    c.cacheDirectory = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                           .filePath(QStringLiteral("Ridgeloom/map-tiles"));
    return c;
}

MapTileSource::Configuration MapTileSource::Configuration::current()
{
    return current(UserDefaults::shared());
}

MapTileSource::MapTileSource(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), memory_(memoryBudgetKB)
{
    configuration_.maximumConnections = std::max(1, configuration_.maximumConnections);
    network_ = new QNetworkAccessManager(this);
    if (!configuration_.cacheDirectory.isEmpty())
        disk_ = std::make_unique<MapTileDiskCache>(configuration_.cacheDirectory, configuration_.maximumCacheBytes);
    clock_.start();
    giveWayPause_ = new QTimer(this);
    giveWayPause_->setSingleShot(true);
    giveWayPause_->setTimerType(Qt::PreciseTimer);
    connect(giveWayPause_, &QTimer::timeout, this, [this] {
        mayGiveWay_ = true;
        pump();
    });
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    // Not early, as a coarse timer may be: a retry sent before its time would be refused and wait again.
    wake_->setTimerType(Qt::PreciseTimer);
    connect(wake_, &QTimer::timeout, this, &MapTileSource::wake);
    // Nothing of a map matters once the application ends: its quit ends every load at once and starts none, so
    // the quit's wait for runs does not wait for a slow server.
    RunsInProgress& runs = RunsInProgress::shared();
    connect(&runs, &RunsInProgress::stopRequested, this, &MapTileSource::endLoads);
    ending_ = runs.isStopping();
}

void MapTileSource::endLoads()
{
    ending_ = true;
    queue_.clear();
    wake_->stop();
    giveWayPause_->stop();
    // Each transfer's task ends as its reply does.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) reply->abort();
}

MapTileSource::~MapTileSource()
{
    // Transfers and decodes still running must not call back into a half-destroyed source: they see the
    // flag, and the transfers end now rather than when the server answers.
    *alive_ = false;
    for (QObject* child : children()) child->disconnect(this);
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) reply->abort();
    delete network_;
    network_ = nullptr;
}

std::shared_ptr<MapTileSource> MapTileSource::shared()
{
    static std::weak_ptr<MapTileSource> instance;
    std::shared_ptr<MapTileSource> source = instance.lock();
    if (!source) {
        source = std::make_shared<MapTileSource>(Configuration::current());
        instance = source;
    }
    return source;
}

QUrl MapTileSource::url(MapTileKey key) const
{
    return QUrl(substituted(configuration_.urlTemplate, key), QUrl::StrictMode);
}

QByteArray MapTileSource::userAgent(const QString& contactEmail)
{
    return QByteArrayLiteral("Ridgeloom map tiles (") + contactEmail.toUtf8() + QByteArrayLiteral(")");
}

QString MapTileSource::attribution()
{
    return QStringLiteral("\u00A9 OpenStreetMap contributors");
}

QImage MapTileSource::tile(MapTileKey key) const
{
    const QImage* image = memory_.object(key.packed());
    return image ? *image : QImage();
}

qint64 MapTileSource::nowMs() const
{
    return configuration_.clockMs ? configuration_.clockMs() : clock_.elapsed();
}

bool MapTileSource::isWaitingForRetry(MapTileKey key) const
{
    return standing(key.packed()).standing == Standing::failed;
}

int MapTileSource::requestsPastSlowMark() const
{
    return int(std::count_if(onNetwork_.cbegin(), onNetwork_.cend(), [](const OnNetwork& r) { return r.slow; }));
}

MapTileSource::StandingNow MapTileSource::standing(quint64 id) const
{
    if (memory_.contains(id)) return {Standing::shown, 0};
    if (inFlight_.contains(id)) return {Standing::loading, 0};
    const auto it = records_.constFind(id);
    if (it == records_.constEnd()) return {Standing::free, 0};
    // The limit makes room once the earlier of the latest two asks again leaves the window (they are in order).
    const std::vector<qint64>& again = it->askedAgainAtMs;
    const qint64 roomAtMs =
        again.size() >= size_t(maximumAsksAgain) ? again[again.size() - maximumAsksAgain] + configuration_.askAgainWindowMs : 0;
    const qint64 now = nowMs();
    if (now < it->retryAtMs) return {Standing::failed, std::max(it->retryAtMs, roomAtMs)};
    if (now < roomAtMs) return {Standing::heldBack, roomAtMs};
    return {Standing::free, 0};
}

void MapTileSource::request(const std::vector<MapTileKey>& wanted, const void* viewer)
{
    std::vector<MapTileKey> view;
    view.reserve(wanted.size());
    for (const MapTileKey& key : wanted)
        if (key.z >= 0 && key.z <= maximumZoom) view.push_back(key);
    if (view.empty()) views_.remove(viewer);
    else views_.insert(viewer, view);
    inView_.clear();
    for (const std::vector<MapTileKey>& keys : std::as_const(views_))
        for (const MapTileKey& key : keys) inView_.insert(key.packed());
    queueAskable(view);
    trimQueue();
    pump();
}

void MapTileSource::wake()
{
    for (const std::vector<MapTileKey>& keys : std::as_const(views_)) queueAskable(keys);
    trimQueue();
    pump();
}

void MapTileSource::queueAskable(const std::vector<MapTileKey>& view)
{
    // Tiles that gave way go behind the others, in the order asked for.
    std::vector<MapTileKey> behind;
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
        const MapTileKey key = *it;
        if (!mayAsk(key)) continue;
        queue_.erase(std::remove(queue_.begin(), queue_.end(), key), queue_.end());
        if (records_.value(key.packed()).behind) behind.push_back(key);
        else queue_.push_front(key);
    }
    for (auto it = behind.rbegin(); it != behind.rend(); ++it) queue_.push_back(*it);
}

void MapTileSource::scheduleWake()
{
    std::optional<qint64> next;
    for (const quint64 id : std::as_const(inView_)) {
        const StandingNow now = standing(id);
        if (now.standing == Standing::failed || now.standing == Standing::heldBack)
            next = std::min(next.value_or(now.askableAtMs), now.askableAtMs);
    }
    if (!next) {
        wake_->stop();
        return;
    }
    wake_->start(int(std::clamp<qint64>(*next - nowMs(), 1, std::numeric_limits<int>::max())));
}

void MapTileSource::trimQueue()
{
    if (queue_.size() <= queueLimit) return;
    size_t excess = queue_.size() - queueLimit;
    for (auto it = queue_.end(); excess > 0 && it != queue_.begin();) {
        --it;
        if (inView_.contains(it->packed())) continue;
        it = queue_.erase(it);
        --excess;
    }
    if (queue_.size() > queueLimit) queue_.resize(queueLimit); // a view of more tiles than the limit
}

int MapTileSource::busyConnections() const
{
    // A request slow by itself leaves its connection to the next tile; one that waits for a silent server keeps it.
    return int(std::count_if(onNetwork_.cbegin(), onNetwork_.cend(),
                             [](const OnNetwork& r) { return !r.slow || r.waitsForServer; }));
}

void MapTileSource::pump()
{
    if (ending_) return;
    pumpQueue();
    scheduleWake();
}

void MapTileSource::pumpQueue()
{
    // Up to the limit, plus as many again slow by themselves.
    const int limit = configuration_.maximumConnections;
    for (;;) {
        while (!queue_.empty() && !mayAsk(queue_.front())) queue_.pop_front();
        if (queue_.empty()) return;
        if (busyConnections() >= limit || onNetwork_.size() >= 2 * limit) {
            makeRoom();
            return;
        }
        const MapTileKey key = queue_.front();
        queue_.pop_front();
        if (!loadFresh(key)) start(key);
    }
}

void MapTileSource::makeRoom()
{
    if (!mayGiveWay_) return;
    OnNetwork* oldest = nullptr;
    for (OnNetwork& request : onNetwork_) {
        // A place is being freed already, or a request before its slow mark will soon free one.
        if (request.giveWay != GiveWay::no || !request.slow) return;
        if (!oldest || request.serial < oldest->serial) oldest = &request;
    }
    if (!oldest) return;
    oldest->giveWay = GiveWay::toWaitingTiles;
    // With nothing answered, each give-way is a try of the server: the pauses between them grow.
    ++fruitlessGiveWays_;
    mayGiveWay_ = false;
    const qint64 pause = qint64(std::max(configuration_.slowAfterMs, 1)) * std::max(1, fruitlessGiveWays_ - 1);
    giveWayPause_->start(int(std::clamp<qint64>(pause, 1, std::max(configuration_.totalDeadlineMs, 1))));
}

void MapTileSource::answered(quint64 serial)
{
    ++answers_;
    silent_ = false;
    fruitlessGiveWays_ = 0;
    mayGiveWay_ = true;
    giveWayPause_->stop();
    for (OnNetwork& request : onNetwork_) {
        if (!request.waitsForServer || request.slowAtSerial >= serial || request.giveWay != GiveWay::no) continue;
        // A tile that failed before is taken as slow by itself: it leaves its place and runs on.
        if (request.failedBefore) request.waitsForServer = false;
        else request.giveWay = GiveWay::toRecoveredServer;
    }
}

void MapTileSource::requeue(MapTileKey key, GiveWay why)
{
    const quint64 id = key.packed();
    Record& record = records_[id];
    if (why == GiveWay::toWaitingTiles) record.behind = true;
    if (!inView_.contains(id)) return;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), key), queue_.end());
    if (why == GiveWay::toRecoveredServer) queue_.push_front(key);
    else queue_.push_back(key);
    trimQueue();
}

bool MapTileSource::loadFresh(MapTileKey key)
{
    if (!disk_) return false;
    const auto bytes = disk_->readFresh(key, configuration_.maximumTileBytes, QDateTime::currentMSecsSinceEpoch());
    if (!bytes) return false;
    inFlight_.insert(key.packed(), true);
    decode(key, *bytes, Origin::disk);
    return true;
}

void MapTileSource::start(MapTileKey key)
{
    QNetworkRequest request(url(key));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent(configuration_.contactEmail));
    network::Limits limits;
    limits.maxBodyBytes = configuration_.maximumTileBytes;
    limits.inactivityTimeout = std::chrono::milliseconds(configuration_.timeoutMs);
    limits.totalDeadline = std::chrono::milliseconds(std::max(configuration_.totalDeadlineMs, 1));
    const quint64 id = key.packed(), serial = ++serial_;
    Record& record = records_[id];
    if (record.asked) {
        const qint64 now = nowMs(), windowStart = now - configuration_.askAgainWindowMs;
        std::erase_if(record.askedAgainAtMs, [windowStart](qint64 at) { return at <= windowStart; });
        record.askedAgainAtMs.push_back(now);
    }
    record.asked = true;
    record.behind = false;
    inFlight_.insert(id, true);
    OnNetwork entry;
    entry.serial = serial;
    entry.answersAtStart = answers_;
    entry.startedInSilence = silent_;
    entry.failedBefore = record.attempts > 0;
    onNetwork_.insert(id, entry);
    ++requestsStarted_;
    // At its slow mark the request is judged: it is marked slow then, rather than judged against a clock the
    // timer may not have reached yet, and not early as a coarse timer may fire.
    QTimer::singleShot(std::max(configuration_.slowAfterMs, 0), Qt::PreciseTimer, this, [this, id, serial] {
        const auto it = onNetwork_.find(id);
        if (it == onNetwork_.end() || it->serial != serial) return; // ended already
        it->slow = true;
        if (it->answersAtStart == answers_) {
            // Nothing answered since it was sent: the server is silent.
            it->waitsForServer = true;
            it->slowAtSerial = serial_;
            silent_ = true;
        } else if (it->startedInSilence && !it->failedBefore && it->giveWay == GiveWay::no) {
            // Sent while the server was silent, and others were answered since: it answers again.
            it->giveWay = GiveWay::toRecoveredServer;
        }
        pump();
    });
    runDetached(load(key, serial, std::move(request), limits), "Tile load");
}

QCoro::Task<void> MapTileSource::load(MapTileKey key, quint64 serial, QNetworkRequest request, network::Limits limits)
{
    const std::shared_ptr<bool> alive = alive_;
    const quint64 id = key.packed();
    const std::optional<QByteArray> noBody;
    const network::BeforeRequest noSpacing;
    // Polled during the transfer: a request told to give way ends within a tenth of a second.
    const Stop givingWay([this, alive, id, serial] {
        if (!*alive) return false;
        if (ending_) return true;
        const auto it = onNetwork_.constFind(id);
        return it != onNetwork_.cend() && it->serial == serial && it->giveWay != GiveWay::no;
    });
    const network::Answer answer =
        co_await network::fetch(*network_, std::move(request), noBody, limits, noSpacing, givingWay);
    if (!*alive || ending_) co_return;
    const auto it = onNetwork_.constFind(id);
    const GiveWay gaveWay = it != onNetwork_.cend() && it->serial == serial ? it->giveWay : GiveWay::no;
    onNetwork_.remove(id);
    if (answer.failure == network::Answer::Failure::cancelled && gaveWay != GiveWay::no) {
        // Asked for again, behind the tiles it made room for or at once; a tile that gave way to waiting
        // tiles before has failed.
        inFlight_.remove(id);
        if (gaveWay == GiveWay::toWaitingTiles && ++records_[id].gaveWay > 1) fail(key);
        else requeue(key, gaveWay);
    } else if (!answer.ok() || answer.status != 200) {
        fail(key);
    } else {
        answered(serial);
        // An answer is written to disk only once it is judged whole and decoded, never while it streams in.
        decode(key, answer.body, Origin::network, keptUntilMs(answer.headers));
    }
    pump();
}

QImage MapTileSource::decodeTile(const QByteArray& bytes, qint64 maximumPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size is judged before a pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maximumPixels) return QImage();
    QImage image;
    if (!reader.read(&image) || image.size() != size) return QImage();
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

void MapTileSource::decode(MapTileKey key, const QByteArray& bytes, Origin origin, std::optional<qint64> keepUntilMs)
{
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, origin, bytes, keepUntilMs] {
        watcher->deleteLater();
        decoded(key, watcher->result(), origin, bytes, keepUntilMs);
    });
    const qint64 maximumPixels = configuration_.maximumTilePixels;
    watcher->setFuture(QtConcurrent::run([bytes, maximumPixels] { return decodeTile(bytes, maximumPixels); }));
}

void MapTileSource::decoded(MapTileKey key, const QImage& image, Origin origin, const QByteArray& bytes,
                            std::optional<qint64> keepUntilMs)
{
    if (image.isNull() && origin == Origin::disk) {
        // A damaged entry on disk: it goes, and the tile is fetched again at once.
        if (disk_) disk_->remove(key);
        inFlight_.remove(key.packed());
        queue_.push_front(key);
        pump();
        return;
    }
    const quint64 id = key.packed();
    // A tile the memory cache cannot keep would be fetched and decoded again on every repaint: it fails instead.
    if (image.isNull() || !memory_.insert(id, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024))) {
        fail(key);
        pump();
        return;
    }
    inFlight_.remove(id);
    records_.remove(id);
    if (disk_ && keepUntilMs) disk_->insert(key, {*keepUntilMs, bytes});
    emit tileReady(key);
}

void MapTileSource::fail(MapTileKey key)
{
    inFlight_.remove(key.packed());
    Record& f = records_[key.packed()];
    ++f.attempts;
    const qint64 delay = std::min<qint64>(qint64(configuration_.firstRetryDelayMs) << std::min(f.attempts - 1, 20),
                                          configuration_.maximumRetryDelayMs);
    f.retryAtMs = nowMs() + delay;
    emit tileFailed(key);
}

} // namespace ridgeloom
