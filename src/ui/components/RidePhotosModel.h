#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

class QThreadPool;

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "interchange/PhotoImportService.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"

namespace ridgeloom {

class PersistentLogger;

// The zoom of one page of the photo viewer: the image fitted into the page, scaled about its centre.
struct PhotoZoom {
    static constexpr double minScale = 1.0;
    static constexpr double maxPinchScale = 5.0;
    // A pinch that ends below this goes back to the fitted size.
    static constexpr double snapBackBelow = 1.05;
    // One wheel notch or one zoom key.
    static constexpr double stepFactor = 1.25;

    double scale = 1.0;

    // A pinch replaces the scale with its own magnification (not multiplied with the scale before it).
    void pinchChanged(double magnification);
    void pinchEnded();
    // Wheel notches or zoom keys (negative zooms out), up to 5× or the actual pixel size when that is larger.
    void zoomBy(double steps, double actualSizeScale);
    void fit() { scale = 1.0; }
    void actualSize(double actualSizeScale) { scale = actualSizeScale; }

    // The scale at which an image of `image` pixels fitted into `view` shows one image pixel per device pixel.
    static double actualSizeScale(QSize image, QSizeF view, double devicePixelRatio = 1.0);
};

// One picked file prepared off the GUI thread: the stored photo and its tile, or the message that refuses it.
struct PreparedPhoto {
    std::optional<PhotoImportService::ProcessedPhoto> photo; // its image bytes moved into the blobs below
    data::Blob image, thumbnail; // what the stored photo keeps, made on the worker
    QImage tile;          // the strip's square tile, already cropped and rounded
    std::optional<QString> error;
};

// The state of the photo strip of one activity: its photos in order, the add limit, the import of picked
// files, the delete confirmation and which photo the viewer shows. It holds no widgets.
//
// Picked files are read, decoded and scaled on worker threads (a few at a time, never more than the limit
// still allows) and stored in the order they were picked; one save covers the whole import.
class RidePhotosModel : public QObject {
    Q_OBJECT
public:
    static constexpr int maxPhotos = 20;
    // Larger files are refused before they are read.
    static constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;
    // The side of a strip tile, in logical pixels, and its corner radius.
    static constexpr int tileSize = 96;
    static constexpr double tileRadius = 8.0;

    struct Options {
        PersistentLogger* logger = nullptr; // the shared logger when null
        int workers = 0;                    // files prepared at once; when 0, the ideal thread count less reservedForPainting
        double devicePixelRatio = 1.0;      // of the tiles made while importing
    };

    RidePhotosModel(data::ModelContext& context, Options options, QObject* parent = nullptr);
    explicit RidePhotosModel(data::ModelContext& context, QObject* parent = nullptr);
    ~RidePhotosModel() override;

    // Shows another activity: the viewer and a pending delete are dropped; an import already running goes on
    // storing into the activity it started with.
    void setRide(std::shared_ptr<PersistedRide> ride);
    const std::shared_ptr<PersistedRide>& ride() const { return ride_; }
    data::ModelContext& modelContext() { return context_; }

    // The activity's photos by ascending sortOrder.
    std::vector<std::shared_ptr<RidePhoto>> photos() const;
    int photoCount() const;
    bool showsAddTile() const { return photoCount() < maxPhotos; }
    // How many files the picker may return.
    int pickerLimit() const;
    // "Maximum of 20 photos per activity." once the activity has 20 photos.
    std::optional<QString> maximumCaption() const;
    const std::optional<QString>& importError() const { return importError_; }
    bool importing() const { return importsRunning_ > 0; }

    std::optional<int> viewerIndex() const { return viewerIndex_; }
    void openViewer(int index);
    void closeViewer();

    const std::shared_ptr<RidePhoto>& pendingDelete() const { return pendingDelete_; }
    void requestDelete(std::shared_ptr<RidePhoto> photo);
    void cancelDelete();
    // Deletes the pending photo, saves and closes the viewer.
    void confirmDelete();

    // Given a photo's position, at most once per import and after its save, when the activity has no route.
    // `ride` is the activity the photos were added to, which need not be the one shown by then.
    using LocationSuggestion = std::function<void(const data::PersistentIdentifier& ride, double latitude, double longitude)>;
    LocationSuggestion onLocationSuggested;

    // Adds the files at `paths` in their order.
    QCoro::Task<> importPhotos(QStringList paths);

    // ---- tiles ----
    // The photo's tile when it has been made; otherwise starts making it off the GUI thread (thumbnailReady
    // follows) and returns nothing. A photo whose thumbnail is missing or does not decode gets a null image:
    // the placeholder.
    std::optional<QImage> tile(const RidePhoto& photo);
    size_t cachedTileCount() const { return tiles_.size(); }
    double devicePixelRatio() const { return devicePixelRatio_; }
    void setDevicePixelRatio(double ratio);

    // The threads that make tiles from stored thumbnails.
    static QThreadPool& workPool();
    // The threads that read, decode and scale picked photos: Qt's global pool (see the source for why).
    static QThreadPool& decodePool();
    // Tests hold the decoders back with a pool of their own; nullptr returns to the global pool.
    static void setDecodePool(QThreadPool* pool);
    // Threads of the decode pool no import takes, so the GUI thread's painting never waits behind decoders.
    static constexpr int reservedForPainting = 2;
    // Reads and prepares one file; runs on any thread.
    static PreparedPhoto prepare(const QString& path, double devicePixelRatio);
    // The square tile of a thumbnail: filled, centre-cropped and rounded; null when the bytes do not decode.
    static QImage makeTile(QByteArrayView thumbnail, double devicePixelRatio);

signals:
    // The photo list changed (an import stored photos, a delete removed one, another activity is shown).
    void photosChanged();
    // importing or importError changed.
    void importStateChanged();
    void viewerChanged();
    void pendingDeleteChanged();
    // A photo's tile is ready.
    void tileReady(const Uuid& photoID);

private:
    data::ModelContext& context_;
    PersistentLogger* logger_;
    int workers_;
    double devicePixelRatio_;
    std::shared_ptr<PersistedRide> ride_;
    std::optional<QString> importError_;
    int importsRunning_ = 0;
    std::optional<int> viewerIndex_;
    std::shared_ptr<RidePhoto> pendingDelete_;
    QCoro::Task<> makeTileOffThread(Uuid photoID, data::Blob thumbnail);

    std::unordered_map<Uuid, QImage> tiles_; // the shown activity's only
    uint64_t tileGeneration_ = 0;           // counts activity changes: a tile made for an earlier one is dropped
    std::unordered_set<Uuid> tilesPending_;
};

} // namespace ridgeloom
