#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

class QThreadPool;

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"
#include "store/RidePhoto.h"
#include "usecases/RidePhotoImport.h"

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

// The state of the photo strip of one activity: its photos in order, the add limit, the imports of picked
// files it runs (each a RidePhotoImport) with the message they leave, the delete confirmation and which photo
// the viewer shows. It holds no widgets.
class RidePhotosModel : public QObject {
    Q_OBJECT
public:
    static constexpr int maxPhotos = RidePhotoImport::maxPhotos;
    // The side of a strip tile, in logical pixels, and its corner radius.
    static constexpr int tileSize = 96;
    static constexpr double tileRadius = 8.0;

    struct Options {
        PersistentLogger* logger = nullptr; // the shared logger when null
        int workers = 0;                    // files an import prepares at once (see RidePhotoImport::Options)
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

    // Adds the files at `paths` to the shown activity in their order, through a RidePhotoImport; its photos
    // show as they are added, and what it could not do stays in importError.
    [[nodiscard]] QCoro::Task<> importPhotos(QStringList paths);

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
    // An added photo's position, at most once per import and after its save, when the activity has no route.
    // `ride` is the activity the photos were added to, which need not be the one shown by then.
    void locationSuggested(const ridgeloom::data::PersistentIdentifier& ride, double latitude, double longitude);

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
    [[nodiscard]] QCoro::Task<> makeTileOffThread(Uuid photoID, data::Blob thumbnail);

    std::unordered_map<Uuid, QImage> tiles_; // the shown activity's only
    uint64_t tileGeneration_ = 0;           // counts activity changes: a tile made for an earlier one is dropped
    std::unordered_set<Uuid> tilesPending_;
};

} // namespace ridgeloom
