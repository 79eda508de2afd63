#include "ui/components/RidePhotosModel.h"

#include "platform/ui/DataSizeText.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/EventLoopTurn.h"
#include "platform/WorkerResult.h"
#include "platform/files/UserFile.h"

namespace ridgeloom {

// ---- PhotoZoom ----

void PhotoZoom::pinchChanged(double magnification)
{
    scale = std::clamp(std::abs(magnification), minScale, maxPinchScale);
}

void PhotoZoom::pinchEnded()
{
    if (scale < snapBackBelow) scale = minScale;
}

void PhotoZoom::zoomBy(double steps, double actualSizeScale)
{
    const double upper = std::max(maxPinchScale, actualSizeScale);
    scale = std::clamp(scale * std::pow(stepFactor, steps), minScale, upper);
}

double PhotoZoom::actualSizeScale(QSize image, QSizeF view, double devicePixelRatio)
{
    if (image.isEmpty() || view.isEmpty()) return 1.0;
    const double fitted = std::min(view.width() / image.width(), view.height() / image.height());
    return 1.0 / (fitted * devicePixelRatio);
}

// ---- RidePhotosModel ----

// Picked photos are decoded in Qt's global pool, a few threads fewer than it has. Qt splits large image scalings,
// conversions and fills over that pool, except for work that already runs in it: decoders elsewhere flooded it
// with their scalings, and the strip's repaint on the GUI thread waited tens of milliseconds behind them. Inside
// it, each decoder scales on its own thread, and the threads left over keep the GUI thread's painting quick.
namespace {
QThreadPool* decodePoolOverride = nullptr;
}

QThreadPool& RidePhotosModel::decodePool() { return decodePoolOverride ? *decodePoolOverride : *QThreadPool::globalInstance(); }

void RidePhotosModel::setDecodePool(QThreadPool* pool) { decodePoolOverride = pool; }

QThreadPool& RidePhotosModel::workPool()
{
    // Not the global pool: small jobs (a tile from a stored thumbnail) must not wait behind the decoders.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

namespace {

QString quotedName(const QString& path)
{
    return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
}

// Why prepared bytes were refused: too many pixels to decode, or no image at all.
QString refusal(const QByteArray& bytes, const QString& path)
{
    QByteArray probe = QByteArray::fromRawData(bytes.constData(), bytes.size());
    QBuffer buffer(&probe);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    const double megabytes = 4.0 * size.width() * size.height() / (1024.0 * 1024.0);
    if (size.isValid() && megabytes > PhotoImportService::decodeAllocationLimitMB)
        return QStringLiteral("%1 is too large to import (%2 \u00D7 %3 pixels).")
            .arg(quotedName(path))
            .arg(size.width())
            .arg(size.height());
    return QStringLiteral("Could not process one of the photos: %1 is not a readable image.").arg(quotedName(path));
}

// A JPEG cut short: its last scan has no end-of-image marker after it. (Inside scan data a 0xFF byte is always
// followed by 0x00 or a restart marker, so neither marker can appear there by chance.) The decoder would
// fill the missing rows with gray and call it an image.
bool isTruncatedJpeg(const QByteArray& bytes)
{
    if (!bytes.startsWith(QByteArrayView("\xFF\xD8", 2))) return false;
    const qsizetype scan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return scan < 0 || bytes.indexOf(QByteArrayView("\xFF\xD9", 2), scan) < 0;
}

} // namespace

RidePhotosModel::RidePhotosModel(data::ModelContext& context, Options options, QObject* parent)
    : QObject(parent), context_(context), logger_(options.logger ? options.logger : &PersistentLogger::shared()),
      workers_(options.workers > 0 ? options.workers : std::max(1, QThread::idealThreadCount() - reservedForPainting)),
      devicePixelRatio_(options.devicePixelRatio)
{
}

RidePhotosModel::RidePhotosModel(data::ModelContext& context, QObject* parent)
    : RidePhotosModel(context, Options{}, parent)
{
}

RidePhotosModel::~RidePhotosModel() = default;

void RidePhotosModel::setRide(std::shared_ptr<PersistedRide> ride)
{
    const bool same = ride && ride_ && ride->persistentModelID() == ride_->persistentModelID();
    ride_ = std::move(ride);
    if (same) {
        emit photosChanged();
        return;
    }
    // Tiles are kept for the activity shown: browsing many activities must not keep every one of theirs.
    tiles_.clear();
    ++tileGeneration_;
    if (viewerIndex_) {
        viewerIndex_.reset();
        emit viewerChanged();
    }
    if (pendingDelete_) {
        pendingDelete_.reset();
        emit pendingDeleteChanged();
    }
    if (importError_) {
        importError_.reset();
        emit importStateChanged();
    }
    emit photosChanged();
}

std::vector<std::shared_ptr<RidePhoto>> RidePhotosModel::photos() const
{
    if (!ride_ || ride_->isDeleted()) return {};
    return ride_->sortedPhotos();
}

int RidePhotosModel::photoCount() const
{
    return static_cast<int>(photos().size());
}

int RidePhotosModel::pickerLimit() const
{
    return std::max(1, maxPhotos - photoCount());
}

std::optional<QString> RidePhotosModel::maximumCaption() const
{
    if (photoCount() < maxPhotos) return std::nullopt;
    return QStringLiteral("Maximum of %1 photos per activity.").arg(maxPhotos);
}

void RidePhotosModel::openViewer(int index)
{
    if (index < 0 || index >= photoCount() || viewerIndex_ == index) return;
    viewerIndex_ = index;
    emit viewerChanged();
}

void RidePhotosModel::closeViewer()
{
    if (!viewerIndex_) return;
    viewerIndex_.reset();
    emit viewerChanged();
}

void RidePhotosModel::requestDelete(std::shared_ptr<RidePhoto> photo)
{
    pendingDelete_ = std::move(photo);
    emit pendingDeleteChanged();
}

void RidePhotosModel::cancelDelete()
{
    if (!pendingDelete_) return;
    pendingDelete_.reset();
    emit pendingDeleteChanged();
}

void RidePhotosModel::confirmDelete()
{
    if (const std::shared_ptr<RidePhoto> photo = pendingDelete_) {
        tiles_.erase(photo->photoID());
        if (!photo->isDeleted()) context_.deleteModel(*photo);
        const auto saved = saveLogged(context_, "delete photo", *logger_);
        closeViewer();
        if (!saved) {
            importError_ = QStringLiteral("The deletion of the photo was not saved. ") + QString::fromStdString(saved.error().reason());
            emit importStateChanged();
        } else if (importError_ && importsRunning_ == 0) {
            // The message was about an earlier import; it does not outlive what the user did since.
            importError_.reset();
            emit importStateChanged();
        }
        emit photosChanged();
    }
    cancelDelete();
}

QCoro::Task<> RidePhotosModel::importPhotos(QStringList paths)
{
    if (paths.isEmpty() || !ride_) co_return;
    QPointer<RidePhotosModel> self(this);
    data::ModelContext& context = context_;
    const data::PersistentIdentifier rideID = ride_->persistentModelID();
    const auto currentRide = [&context, rideID]() -> std::shared_ptr<PersistedRide> {
        auto ride = context.model<PersistedRide>(rideID);
        return ride && !ride->isDeleted() ? ride : nullptr;
    };

    ++importsRunning_;
    importError_.reset();
    emit importStateChanged();

    const auto nextAfterLast = [](const std::shared_ptr<PersistedRide>& ride) -> int64_t {
        const auto photos = ride->sortedPhotos();
        return photos.empty() ? 0 : photos.back()->sortOrder() + 1;
    };
    int64_t nextOrder = nextAfterLast(ride_);
    std::optional<CodableCoordinate> suggestion;
    const double ratio = devicePixelRatio_;
    const int workers = workers_;

    // Files are prepared a few ahead, never more than the limit still has room for.
    std::deque<QFuture<PreparedPhoto>> ahead;
    qsizetype launched = 0;
    qsizetype index = 0;
    int added = 0;
    bool limitReached = false;
    std::vector<std::shared_ptr<RidePhoto>> inserted;
    for (; index < paths.size(); ++index) {
        auto ride = currentRide();
        if (!ride) break;
        const int room = maxPhotos - static_cast<int>(ride->photos().size());
        if (room <= 0) {
            limitReached = true;
            break;
        }
        while (launched < paths.size() && launched - index < std::min(room, workers))
            ahead.push_back(QtConcurrent::run(&decodePool(), &RidePhotosModel::prepare, paths[launched++], ratio));
        QFuture<PreparedPhoto> future = ahead.front();
        ahead.pop_front();
        const bool waited = !future.isFinished();
        PreparedPhoto prepared = co_await takeWhenDone(future);
        if (!self) co_return;
        // Photos prepared ahead are stored one per turn of the event loop, never a run of them at once.
        if (!waited) {
            co_await nextEventLoopTurn();
            if (!self) co_return;
        }

        // Another import may have run meanwhile: check the activity and the limit again.
        ride = currentRide();
        if (!ride) break;
        if (static_cast<int>(ride->photos().size()) >= maxPhotos) {
            limitReached = true;
            break;
        }
        if (prepared.error || !prepared.photo) {
            importError_ = prepared.error.value_or(QStringLiteral("Could not process one of the photos."));
            emit importStateChanged();
            continue;
        }
        PhotoImportService::ProcessedPhoto& processed = *prepared.photo;
        nextOrder = std::max(nextOrder, nextAfterLast(ride));
        std::optional<double> latitude, longitude;
        if (processed.coordinate) {
            latitude = processed.coordinate->latitude;
            longitude = processed.coordinate->longitude;
        }
        auto photo = std::make_shared<RidePhoto>(
            std::move(prepared.image), std::move(prepared.thumbnail), std::nullopt, processed.captureDate, latitude, longitude, nextOrder++);
        if (const auto adding = context.insert(photo); !adding) {
            importError_ = QStringLiteral("The photo could not be added. ") + QString::fromStdString(adding.error().reason());
            emit importStateChanged();
            break;
        }
        inserted.push_back(photo);
        photo->setRide(ride);
        ++added;
        if (ratio == devicePixelRatio_) tiles_[photo->photoID()] = std::move(prepared.tile);
        if (!suggestion && processed.coordinate && !ride->routeData()) suggestion = processed.coordinate;
        emit photosChanged();
    }
    if (limitReached && index < paths.size()) {
        importError_ = QStringLiteral("Added %1 of %2 photos. Maximum of %3 photos per activity.")
                           .arg(added)
                           .arg(paths.size())
                           .arg(maxPhotos);
    }

    if (const auto saved = saveLogged(context, "photo import", *logger_); !saved) {
        // Not kept: the photos leave the strip rather than wait in memory for some later save.
        for (const auto& photo : inserted)
            if (photo->hasChanges() && !photo->isDeleted()) context.deleteModel(*photo);
        importError_ = QStringLiteral("The photos were not saved. ") + QString::fromStdString(saved.error().reason());
        suggestion.reset();
        emit photosChanged();
    }
    if (suggestion && onLocationSuggested) onLocationSuggested(rideID, suggestion->latitude, suggestion->longitude);
    if (!self) co_return;
    --importsRunning_;
    emit importStateChanged();
    emit photosChanged();
}

PreparedPhoto RidePhotosModel::prepare(const QString& path, double devicePixelRatio)
{
    PreparedPhoto out;
    // Only a regular file is opened: a pipe among the picked files would wait for a writer forever.
    auto read = files::read(path, maxFileBytes);
    if (const auto* refusal = std::get_if<files::Refusal>(&read)) {
        if (refusal->kind == files::Refusal::Kind::tooLarge) {
            const qint64 size = QFileInfo(path).size();
            out.error = QStringLiteral("%1 is too large to import (%2).")
                            .arg(quotedName(path), dataSizeText(std::max(size, maxFileBytes + 1)));
        } else {
            out.error = QStringLiteral("Could not read %1: %2.").arg(quotedName(path), refusal->description());
        }
        return out;
    }
    const QByteArray bytes = std::move(std::get<QByteArray>(read));
    if (isTruncatedJpeg(bytes)) {
        out.error = QStringLiteral("Could not process one of the photos: %1 is incomplete.").arg(quotedName(path));
        return out;
    }
    out.photo = PhotoImportService::process(bytes);
    if (!out.photo) {
        out.error = refusal(bytes, path);
        return out;
    }
    out.tile = makeTile(out.photo->thumbnailData, devicePixelRatio);
    // The bytes change hands here, so the GUI thread only moves them into the new record.
    const auto blobOf = [](QByteArray& bytes) {
        data::Blob blob(std::string(bytes.constData(), size_t(bytes.size())));
        bytes = QByteArray();
        return blob;
    };
    out.image = blobOf(out.photo->imageData);
    out.thumbnail = blobOf(out.photo->thumbnailData);
    return out;
}

QImage RidePhotosModel::makeTile(QByteArrayView thumbnail, double devicePixelRatio)
{
    QImage image;
    if (thumbnail.isEmpty() ||
        !image.loadFromData(reinterpret_cast<const uchar*>(thumbnail.data()), int(thumbnail.size())))
        return {};
    const int side = std::max(1, int(std::lround(tileSize * devicePixelRatio)));
    const QImage filled =
        image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, side, side), tileRadius * devicePixelRatio, tileRadius * devicePixelRatio);
    painter.setClipPath(rounded);
    painter.drawImage(QPoint((side - filled.width()) / 2, (side - filled.height()) / 2), filled);
    painter.end();
    tile.setDevicePixelRatio(devicePixelRatio);
    return tile;
}

void RidePhotosModel::setDevicePixelRatio(double ratio)
{
    if (ratio == devicePixelRatio_) return;
    devicePixelRatio_ = ratio;
    tiles_.clear();
    emit photosChanged();
}

std::optional<QImage> RidePhotosModel::tile(const RidePhoto& photo)
{
    const Uuid id = photo.photoID();
    if (const auto it = tiles_.find(id); it != tiles_.end()) return it->second;
    if (tilesPending_.count(id)) return std::nullopt;
    const auto& thumbnail = photo.thumbnailData();
    if (!thumbnail || thumbnail->empty()) {
        tiles_[id] = QImage();
        return QImage();
    }
    tilesPending_.insert(id);
    makeTileOffThread(id, *thumbnail);
    return std::nullopt;
}

QCoro::Task<> RidePhotosModel::makeTileOffThread(Uuid photoID, data::Blob thumbnail)
{
    QPointer<RidePhotosModel> self(this);
    const double ratio = devicePixelRatio_;
    const uint64_t generation = tileGeneration_;
    const auto make = [thumbnail, ratio] { return makeTile(QByteArrayView(thumbnail.data(), qsizetype(thumbnail.size())), ratio); };
    QFuture<QImage> future = QtConcurrent::run(&workPool(), make);
    QImage tile = co_await future;
    if (!self) co_return;
    tilesPending_.erase(photoID);
    if (ratio != devicePixelRatio_ || generation != tileGeneration_) co_return; // another activity by now
    tiles_[photoID] = std::move(tile);
    emit tileReady(photoID);
}

} // namespace ridgeloom
