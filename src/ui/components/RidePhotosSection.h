#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/Sheet.h"
#include "ui/components/RidePhotosModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace ridgeloom {

// Asks the user for image files: calls `done` with the chosen paths (none when cancelled) once the dialog
// closes, without blocking. `maxCount` is how many the section can still take.
using PhotoPicker = std::function<void(QWidget* parent, int maxCount, std::function<void(QStringList)> done)>;

// A multi-selection file dialog offering the image formats this Qt can read.
PhotoPicker fileDialogPhotoPicker();
// "Images (*.bmp *.jpeg *.jpg …)": the name filter of the picker.
QString imageNameFilter();

// The row of square tiles: one per photo in order, then the add tile while there is room. Painted from the
// model's tile cache; a tile that is not ready yet shows the placeholder until tileReady.
class PhotoStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 8;
    static constexpr int verticalPadding = 4;

    explicit PhotoStrip(RidePhotosModel& model, QWidget* parent = nullptr);

    // Re-reads the photo list (after photosChanged).
    void refresh();
    int tileCount() const { return int(photos_.size()); }
    QRect tileRect(int index) const;
    QRect deleteButtonRect(int index) const;
    // Empty when the add tile is not shown.
    QRect addTileRect() const;

    QSize sizeHint() const override;

signals:
    void addClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int indexAt(QPoint position) const;

    RidePhotosModel& model_;
    std::vector<std::shared_ptr<RidePhoto>> photos_;
    bool showsAdd_ = true;
    QTimer* spinner_ = nullptr;
    int spinnerAngle_ = 0;
};

// One page of the viewer: the image fitted into the page and scaled about its centre; black without an image.
// Wheel, pinch and the keys + - 0 1 zoom it.
class ZoomableImage : public QWidget {
    Q_OBJECT
public:
    explicit ZoomableImage(QWidget* parent = nullptr);

    // A decoded image, or a null one (the black page).
    void setImage(const QImage& image);
    const QPixmap& pixmap() const { return pixmap_; }
    PhotoZoom& zoom() { return zoom_; }
    double scale() const { return zoom_.scale; }
    double actualSizeScale() const;
    // The rectangle the image is drawn in, in widget coordinates.
    QRectF imageRect() const;

signals:
    void scaleChanged(double scale);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void zoomChanged();

    QPixmap pixmap_;
    PhotoZoom zoom_;
    double gestureMagnification_ = 1.0;
};

// The full-size viewer: a trash and a close button above one page per photo, paged with the arrow keys or
// the buttons below. The photo list is fixed when it opens; full images are decoded off the GUI thread.
class PhotoViewer : public Sheet {
    Q_OBJECT
public:
    PhotoViewer(std::vector<std::shared_ptr<RidePhoto>> photos, int startIndex, QWidget* parent = nullptr);

    int currentIndex() const { return index_; }
    void setCurrentIndex(int index);
    int pageCount() const { return int(photos_.size()); }
    ZoomableImage* page() const { return page_; }
    QPushButton* trashButton() const { return trash_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* pageLabel() const { return pageLabel_; }
    // Whether the shown page's image has been decoded.
    bool pageReady() const;

signals:
    // The trash button: the shown photo.
    void deleteRequested(const std::shared_ptr<RidePhoto>& photo);
    void pageShown(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QCoro::Task<> decode(int index);
    void showPage();

    std::vector<std::shared_ptr<RidePhoto>> photos_;
    int index_ = 0;
    std::map<int, QImage> decoded_; // a few pages around the shown one
    std::map<int, double> scales_;
    ZoomableImage* page_ = nullptr;
    QPushButton* trash_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* pageLabel_ = nullptr;
};

// The photos of one activity: the strip, the import's message and the limit caption, with the delete
// confirmation and the viewer it opens. The host hands in the activity and may listen to the model's
// locationSuggested for where an activity without a route could be placed.
class RidePhotosSection : public QWidget {
    Q_OBJECT
public:
    struct Options {
        RidePhotosModel::Options model;
        PhotoPicker picker; // the file dialog when empty
    };

    RidePhotosSection(data::ModelContext& context, Options options, QWidget* parent = nullptr);
    explicit RidePhotosSection(data::ModelContext& context, QWidget* parent = nullptr);
    ~RidePhotosSection() override;

    void setRide(std::shared_ptr<PersistedRide> ride);
    RidePhotosModel& model() { return *model_; }

    // Opens the picker and imports what it returns.
    void addPhotos();

    PhotoStrip* strip() const { return strip_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* maximumLabel() const { return maximum_; }
    PhotoViewer* viewer() const { return viewer_; }
    Sheet* deleteConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshViewer();
    void refreshConfirmation();

    std::unique_ptr<RidePhotosModel> model_;
    PhotoPicker picker_;
    QScrollArea* scroll_ = nullptr;
    PhotoStrip* strip_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* maximum_ = nullptr;
    QPointer<PhotoViewer> viewer_;
    QPointer<Sheet> confirmation_;
};

} // namespace ridgeloom
