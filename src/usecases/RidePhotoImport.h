#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/Expected.h"
#include "platform/data/Value.h"
#include "platform/json/Uuid.h"
#include "platform/time/Date.h"
#include "store/RoutePoint.h"

class QThreadPool;

namespace ridgeloom {

class PersistentLogger;
class PersistedRide;
namespace data {
class ModelContext;
}

// Adds picked image files to one activity as its photos, without any window. Files are read, decoded and
// scaled on worker threads (a few at a time, never more than the limit still has room for) and stored in the
// order they were picked, each told as it is added; one save covers the whole import. Only the GUI thread
// touches the store.
//
// Destroying the import stops it at its next step, without a save.
class RidePhotoImport : public QObject {
    Q_OBJECT
public:
    static constexpr int maxPhotos = 20; // per activity
    // Larger files are refused before they are read.
    static constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;
    // Threads of the decode pool no import takes, so the GUI thread's painting never waits behind decoders.
    static constexpr int reservedForPainting = 2;

    // Made on the worker from each prepared photo's thumbnail, beside the photo, so the GUI thread only moves
    // it: the tile a view shows for the photo.
    using Preview = std::function<QImage(QByteArrayView thumbnail)>;

    struct Options {
        PersistentLogger* logger = nullptr; // the shared logger when null
        int workers = 0;                    // files prepared at once; when 0, the ideal thread count less reservedForPainting
        Preview preview;                    // no preview when empty
    };

    // One picked file read and decoded: what the stored photo keeps, and its preview.
    struct PreparedPhoto {
        data::Blob image, thumbnail; // JPEG, without the source's metadata
        std::optional<Date> captureDate;
        std::optional<CodableCoordinate> coordinate;
        QImage preview;
    };

    // What an import that saved did.
    struct Outcome {
        int added = 0;
        // Why picked files were left out besides the ones refused on their own (told by photoRefused as they
        // come): the limit was reached, or the store refused an add and the import stopped there.
        std::optional<QString> notice;
        // The position of the first added photo that has one, when the activity has no route: where the
        // activity may be placed. Given only once the photos are saved.
        std::optional<CodableCoordinate> suggestedLocation;
    };

    RidePhotoImport(data::ModelContext& context, Options options, QObject* parent = nullptr);
    ~RidePhotoImport() override;

    // Adds the files at `paths` to `ride` in their order and saves. The activity is looked up again after each
    // wait: one deleted meanwhile ends the import, and the limit counts photos another import added meanwhile.
    // The error is the failed save's sentence ("The photos were not saved. The disk is full."); the photos of
    // this import then leave the context again.
    [[nodiscard]] QCoro::Task<Expected<Outcome, QString>> run(std::shared_ptr<PersistedRide> ride, QStringList paths);

    // Reads and prepares one file, or says why it is refused ("“a.jpg” is too large to import (300.0 MB).").
    // Runs on any thread.
    static Expected<PreparedPhoto, QString> prepare(const QString& path, const Preview& preview);

    // The threads that read, decode and scale picked photos: Qt's global pool (see the source for why).
    static QThreadPool& decodePool();
    // Tests hold the decoders back with a pool of their own; nullptr returns to the global pool.
    static void setDecodePool(QThreadPool* pool);

signals:
    // A photo was added to the activity (not saved yet), with the preview made for it.
    void photoAdded(const ridgeloom::Uuid& photoID, const QImage& preview);
    // A picked file is not added, and why; the import goes on with the next.
    void photoRefused(const QString& message);

private:
    data::ModelContext& context_;
    PersistentLogger* logger_;
    int workers_;
    Preview preview_;
};

} // namespace ridgeloom
