#include "platform/ui/MapTileSource.h"

#include <QDateTime>
#include <QDir>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "platform/defaults/UserDefaults.h"

namespace ridgeloom {

namespace {

// Decoded tiles kept in memory, in kilobytes (a 256-pixel tile is 256 KB).
constexpr int memoryBudgetKB = 96 * 1024;
// Wanted tiles beyond this many are forgotten, oldest first.
constexpr size_t queueLimit = 256;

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
    if (!configuration_.cacheDirectory.isEmpty()) {
        auto* cache = new QNetworkDiskCache(network_);
        cache->setCacheDirectory(configuration_.cacheDirectory);
        cache->setMaximumCacheSize(configuration_.maximumCacheBytes);
        network_->setCache(cache);
    }
    clock_.start();
}

MapTileSource::~MapTileSource()
{
    // Replies and decodes still running must not call back into a half-destroyed source.
    for (QObject* child : network_->children()) child->disconnect(this);
    for (QObject* child : children()) child->disconnect(this);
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
    const auto it = failures_.constFind(key.packed());
    return it != failures_.constEnd() && nowMs() < it->retryAtMs;
}

void MapTileSource::request(const std::vector<MapTileKey>& wanted)
{
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        const MapTileKey key = *it;
        if (key.z < 0 || key.z > maximumZoom) continue;
        const quint64 id = key.packed();
        if (memory_.contains(id) || inFlight_.contains(id) || isWaitingForRetry(key)) continue;
        queue_.erase(std::remove(queue_.begin(), queue_.end(), key), queue_.end());
        queue_.push_front(key);
    }
    if (queue_.size() > queueLimit) queue_.resize(queueLimit);
    pump();
}

void MapTileSource::pump()
{
    while (running_ < configuration_.maximumConnections && !queue_.empty()) {
        const MapTileKey key = queue_.front();
        queue_.pop_front();
        const quint64 id = key.packed();
        if (memory_.contains(id) || inFlight_.contains(id) || isWaitingForRetry(key)) continue;
        if (!loadFresh(key)) start(key);
    }
}

bool MapTileSource::loadFresh(MapTileKey key)
{
    QAbstractNetworkCache* cache = network_->cache();
    if (!cache) return false;
    const QUrl address = url(key);
    const QNetworkCacheMetaData meta = cache->metaData(address);
    // Fresh only while the server's expiry (Expires or max-age) lies ahead; no expiry means ask again.
    if (!meta.isValid() || !meta.expirationDate().isValid() ||
        meta.expirationDate() <= QDateTime::currentDateTimeUtc())
        return false;
    const std::unique_ptr<QIODevice> stored(cache->data(address));
    if (!stored) return false;
    inFlight_.insert(key.packed(), true);
    decode(key, stored->readAll());
    return true;
}

void MapTileSource::start(MapTileKey key)
{
    QNetworkRequest request(url(key));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent(configuration_.contactEmail));
    request.setTransferTimeout(configuration_.timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    inFlight_.insert(key.packed(), true);
    ++running_;
    ++requestsStarted_;
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finished(reply, key); });
}

void MapTileSource::finished(QNetworkReply* reply, MapTileKey key)
{
    reply->deleteLater();
    --running_;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        fail(key);
        pump();
        return;
    }
    decode(key, reply->readAll());
    pump();
}

void MapTileSource::decode(MapTileKey key, const QByteArray& bytes)
{
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        decoded(key, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([bytes] {
        QImage image;
        if (!image.loadFromData(bytes)) return QImage();
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    }));
}

void MapTileSource::decoded(MapTileKey key, const QImage& image)
{
    if (image.isNull()) {
        fail(key);
        pump();
        return;
    }
    inFlight_.remove(key.packed());
    failures_.remove(key.packed());
    memory_.insert(key.packed(), new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    emit tileReady(key);
}

void MapTileSource::fail(MapTileKey key)
{
    inFlight_.remove(key.packed());
    Failure& f = failures_[key.packed()];
    ++f.attempts;
    const qint64 delay = std::min<qint64>(qint64(configuration_.firstRetryDelayMs) << std::min(f.attempts - 1, 20),
                                          configuration_.maximumRetryDelayMs);
    f.retryAtMs = nowMs() + delay;
    emit tileFailed(key);
}

} // namespace ridgeloom
