#include "usecases/RidePhotoImport.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>

#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "interchange/PhotoImportService.h"
#include "platform/EventLoopTurn.h"
#include "platform/WorkerResult.h"
#include "platform/data/ModelContext.h"
#include "platform/files/UserFile.h"
#include "platform/ui/DataSizeText.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

namespace ridgeloom {

// Picked photos are decoded in Qt's global pool, a few threads fewer than it has. Qt splits large image scalings,
// conversions and fills over that pool, except for work that already runs in it: decoders elsewhere flooded it
// with their scalings, and the strip's repaint on the GUI thread waited tens of milliseconds behind them. Inside
// it, each decoder scales on its own thread, and the threads left over keep the GUI thread's painting quick.
namespace {
QThreadPool* decodePoolOverride = nullptr;
}

QThreadPool& RidePhotoImport::decodePool() { return decodePoolOverride ? *decodePoolOverride : *QThreadPool::globalInstance(); }

void RidePhotoImport::setDecodePool(QThreadPool* pool) { decodePoolOverride = pool; }

namespace {

QString quotedName(const QString& path)
{
    return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
}

// What the user is told of bytes the photo preparation refused.
QString refusalText(const PhotoImportService::PhotoRefusal& refusal, const QString& path)
{
    if (refusal.kind == PhotoImportService::PhotoRefusal::Kind::tooManyPixels)
        return QStringLiteral("%1 is too large to import (%2 \u00D7 %3 pixels).")
            .arg(quotedName(path))
            .arg(refusal.width)
            .arg(refusal.height);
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

// The order after the activity's last photo: orders follow the highest, not the count.
int64_t nextAfterLast(const PersistedRide& ride)
{
    const auto photos = ride.sortedPhotos();
    return photos.empty() ? 0 : photos.back()->sortOrder() + 1;
}

} // namespace

RidePhotoImport::RidePhotoImport(data::ModelContext& context, Options options, QObject* parent)
    : QObject(parent), context_(context), logger_(options.logger ? options.logger : &PersistentLogger::shared()),
      workers_(options.workers > 0 ? options.workers : std::max(1, QThread::idealThreadCount() - reservedForPainting)),
      preview_(std::move(options.preview))
{
}

RidePhotoImport::~RidePhotoImport() = default;

QCoro::Task<Expected<RidePhotoImport::Outcome, QString>> RidePhotoImport::run(std::shared_ptr<PersistedRide> ride,
                                                                              QStringList paths)
{
    Outcome outcome;
    if (paths.isEmpty() || !ride) co_return outcome;
    QPointer<RidePhotoImport> self(this);
    data::ModelContext& context = context_;
    const data::PersistentIdentifier rideID = ride->persistentModelID();
    const auto currentRide = [&context, rideID]() -> std::shared_ptr<PersistedRide> {
        auto found = context.model<PersistedRide>(rideID);
        return found && found->isLive() ? found : nullptr;
    };
    const QString stopped = QStringLiteral("The import was stopped before its photos were saved.");

    int64_t nextOrder = nextAfterLast(*ride);
    std::optional<CodableCoordinate> suggestion;
    const Preview preview = preview_;
    const int workers = workers_;

    // Files are prepared a few ahead, never more than the limit still has room for.
    std::deque<QFuture<Expected<PreparedPhoto, QString>>> ahead;
    qsizetype launched = 0;
    qsizetype index = 0;
    bool limitReached = false;
    std::vector<std::shared_ptr<RidePhoto>> inserted;
    for (; index < paths.size(); ++index) {
        ride = currentRide();
        if (!ride) break;
        const int room = maxPhotos - static_cast<int>(ride->photos().size());
        if (room <= 0) {
            limitReached = true;
            break;
        }
        while (launched < paths.size() && launched - index < std::min(room, workers))
            ahead.push_back(QtConcurrent::run(&decodePool(), &RidePhotoImport::prepare, paths[launched++], preview));
        QFuture<Expected<PreparedPhoto, QString>> future = ahead.front();
        ahead.pop_front();
        const bool waited = !future.isFinished();
        Expected<PreparedPhoto, QString> prepared = co_await takeWhenDone(future);
        if (!self) co_return unexpected(stopped);
        // Photos prepared ahead are stored one per turn of the event loop, never a run of them at once.
        if (!waited) {
            co_await nextEventLoopTurn();
            if (!self) co_return unexpected(stopped);
        }

        // Another import may have run meanwhile: check the activity and the limit again.
        ride = currentRide();
        if (!ride) break;
        if (static_cast<int>(ride->photos().size()) >= maxPhotos) {
            limitReached = true;
            break;
        }
        if (!prepared) {
            emit photoRefused(prepared.error());
            continue;
        }
        PreparedPhoto& made = *prepared;
        nextOrder = std::max(nextOrder, nextAfterLast(*ride));
        std::optional<double> latitude, longitude;
        if (made.coordinate) {
            latitude = made.coordinate->latitude;
            longitude = made.coordinate->longitude;
        }
        auto photo = std::make_shared<RidePhoto>(std::move(made.image), std::move(made.thumbnail), std::nullopt,
                                                 made.captureDate, latitude, longitude, nextOrder++);
        if (const auto adding = context.insert(photo); !adding) {
            outcome.notice = QStringLiteral("The photo could not be added. ") + QString::fromStdString(adding.error().reason());
            break;
        }
        inserted.push_back(photo);
        photo->setRide(ride);
        ++outcome.added;
        if (!suggestion && made.coordinate && !ride->routeData()) suggestion = made.coordinate;
        emit photoAdded(photo->photoID(), made.preview);
    }
    if (limitReached && index < paths.size()) {
        outcome.notice = QStringLiteral("Added %1 of %2 photos. Maximum of %3 photos per activity.")
                             .arg(outcome.added)
                             .arg(paths.size())
                             .arg(maxPhotos);
    }

    if (const auto saved = saveLogged(context, "photo import", *logger_); !saved) {
        // Not kept: the photos leave the activity rather than wait in memory for some later save.
        for (const auto& photo : inserted)
            if (photo->hasChanges() && !photo->isDeleted()) context.deleteModel(*photo);
        co_return unexpected(QStringLiteral("The photos were not saved. ") + QString::fromStdString(saved.error().reason()));
    }
    outcome.suggestedLocation = suggestion;
    co_return outcome;
}

Expected<RidePhotoImport::PreparedPhoto, QString> RidePhotoImport::prepare(const QString& path, const Preview& preview)
{
    // Only a regular file is opened: a pipe among the picked files would wait for a writer forever.
    auto read = files::read(path, maxFileBytes);
    if (!read) {
        const files::Refusal& refused = read.error();
        if (refused.kind == files::Refusal::Kind::tooLarge) {
            const qint64 size = QFileInfo(path).size();
            return unexpected(QStringLiteral("%1 is too large to import (%2).")
                                  .arg(quotedName(path), dataSizeText(std::max(size, maxFileBytes + 1))));
        }
        return unexpected(QStringLiteral("Could not read %1: %2.").arg(quotedName(path), refused.description()));
    }
    const QByteArray bytes = std::move(*read);
    if (isTruncatedJpeg(bytes))
        return unexpected(QStringLiteral("Could not process one of the photos: %1 is incomplete.").arg(quotedName(path)));
    auto processed = PhotoImportService::process(bytes);
    if (!processed) return unexpected(refusalText(processed.error(), path));

    PreparedPhoto out;
    if (preview) out.preview = preview(processed->thumbnailData);
    // The bytes change hands here, so the GUI thread only moves them into the new record.
    const auto blobOf = [](QByteArray& bytes) {
        data::Blob blob(std::string(bytes.constData(), size_t(bytes.size())));
        bytes = QByteArray();
        return blob;
    };
    out.image = blobOf(processed->imageData);
    out.thumbnail = blobOf(processed->thumbnailData);
    out.captureDate = processed->captureDate;
    out.coordinate = processed->coordinate;
    return out;
}

} // namespace ridgeloom
