#include "ui/components/RidePhotosModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/diagnostics/DetachedTask.h"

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

RidePhotosModel::RidePhotosModel(data::ModelContext& context, Options options, QObject* parent)
    : QObject(parent), context_(context), logger_(options.logger ? options.logger : &PersistentLogger::shared()),
      workers_(options.workers),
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
    if (!ride_ || !ride_->isLive()) return {};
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
            importError_ = notSavedYetText(QStringLiteral("The deletion of the photo"), QString::fromStdString(saved.error().reason()));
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
    const std::shared_ptr<PersistedRide> ride = ride_;
    const data::PersistentIdentifier rideID = ride->persistentModelID();
    const double ratio = devicePixelRatio_;
    RidePhotoImport::Options options;
    options.logger = logger_;
    options.workers = workers_;
    options.preview = [ratio](QByteArrayView thumbnail) { return makeTile(thumbnail, ratio); };
    // A child: when the strip goes, its imports stop.
    auto* photoImport = new RidePhotoImport(context_, std::move(options), this);
    connect(photoImport, &RidePhotoImport::photoAdded, this, [this, ratio](const Uuid& photoID, const QImage& preview) {
        if (ratio == devicePixelRatio_) tiles_[photoID] = preview;
        emit photosChanged();
    });
    connect(photoImport, &RidePhotoImport::photoRefused, this, [this](const QString& message) {
        importError_ = message;
        emit importStateChanged();
    });

    ++importsRunning_;
    importError_.reset();
    emit importStateChanged();

    const auto result = co_await photoImport->run(ride, std::move(paths));
    if (!self) co_return;
    delete photoImport;
    if (!result) {
        // Not kept: the photos have left the activity again.
        importError_ = result.error();
        emit photosChanged();
    } else if (result->notice) {
        importError_ = *result->notice;
    }
    if (result && result->suggestedLocation)
        emit locationSuggested(rideID, result->suggestedLocation->latitude, result->suggestedLocation->longitude);
    --importsRunning_;
    emit importStateChanged();
    emit photosChanged();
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
    runDetached(makeTileOffThread(id, *thumbnail), "Photo tile");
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
