#include "ui/components/RidePhotosSection.h"

#include "platform/defaults/RememberedFolders.h"
#include "platform/defaults/UserDefaults.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "platform/diagnostics/DetachedTask.h"
#include "platform/ui/PaintStyle.h"
#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

constexpr int tile = RidePhotosModel::tileSize;
constexpr double radius = RidePhotosModel::tileRadius;
constexpr int cornerButton = 22;
constexpr int cornerInset = 4;

QFont captionFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(std::max(7.0, base.pointSizeF() * style::captionScale));
    return f;
}

using style::secondaryColor;

} // namespace

// ---- picker ----

QString imageNameFilter()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format).toLower();
    patterns.removeDuplicates();
    patterns.sort();
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

PhotoPicker fileDialogPhotoPicker()
{
    return [](QWidget* parent, int /*maxCount*/, std::function<void(QStringList)> done) {
        auto* dialog = new QFileDialog(parent, QStringLiteral("Add Photos"),
                                       RememberedFolders::startFolder(RememberedFolders::Use::photos, UserDefaults::shared()),
                                       imageNameFilter());
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                RememberedFolders::rememberFileFolder(RememberedFolders::Use::photos, dialog->selectedFiles().constFirst(),
                                                      UserDefaults::shared());
            done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        Questions::open(*dialog);
    };
}

// ---- PhotoStrip ----

PhotoStrip::PhotoStrip(RidePhotosModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("photoStrip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    spinner_ = new QTimer(this);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerAngle_ = (spinnerAngle_ + 30) % 360;
        update(addTileRect());
    });
    connect(&model_, &RidePhotosModel::tileReady, this, [this](const Uuid& id) {
        for (int i = 0; i < tileCount(); ++i)
            if (photos_[size_t(i)]->photoID() == id) update(tileRect(i));
    });
    connect(&model_, &RidePhotosModel::importStateChanged, this, [this] {
        if (model_.importing()) spinner_->start();
        else spinner_->stop();
        update(addTileRect());
    });
    refresh();
}

void PhotoStrip::refresh()
{
    photos_ = model_.photos();
    showsAdd_ = int(photos_.size()) < RidePhotosModel::maxPhotos;
    setFixedSize(sizeHint());
    update();
}

QSize PhotoStrip::sizeHint() const
{
    const int items = tileCount() + (showsAdd_ ? 1 : 0);
    return {std::max(0, items * tile + (items - 1) * spacing), tile + 2 * verticalPadding};
}

QRect PhotoStrip::tileRect(int index) const
{
    return {index * (tile + spacing), verticalPadding, tile, tile};
}

QRect PhotoStrip::deleteButtonRect(int index) const
{
    const QRect t = tileRect(index);
    return {t.right() + 1 - cornerInset - cornerButton, t.top() + cornerInset, cornerButton, cornerButton};
}

QRect PhotoStrip::addTileRect() const
{
    return showsAdd_ ? tileRect(tileCount()) : QRect();
}

int PhotoStrip::indexAt(QPoint position) const
{
    for (int i = 0; i < tileCount(); ++i)
        if (tileRect(i).contains(position)) return i;
    return -1;
}

void PhotoStrip::paintEvent(QPaintEvent* event)
{
    // Shapes come from cached pixmaps (paintCached): drawn one by one, every tile's rounded corners and symbols
    // would wait on Qt's thread pool, which the photo decoders keep busy during an import.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = secondaryColor(this);
    const QString secondaryKey = QString::number(secondary.rgba());
    for (int i = 0; i < tileCount(); ++i) {
        const QRect r = tileRect(i);
        if (!event->rect().intersects(r)) continue;
        const std::optional<QImage> image = model_.tile(*photos_[size_t(i)]);
        if (image && !image->isNull()) {
            p.drawImage(r, *image);
        } else {
            paintCached(p, QRectF(r), QString(QStringLiteral("photo-placeholder:") + secondaryKey),
                        [&](QPainter& q, const QRectF& box) {
                            QPainterPath path;
                            path.addRoundedRect(box, radius, radius);
                            QColor gray(Qt::gray);
                            gray.setAlphaF(0.2);
                            q.fillPath(path, gray);
                            SymbolIcons::paint(q, QRectF(box.center().x() - 14, box.center().y() - 14, 28, 28),
                                               QStringLiteral("photo"), secondary);
                        });
        }
        SymbolIcons::paint(p, QRectF(deleteButtonRect(i)), QStringLiteral("xmark.circle.fill"), QColor(0, 0, 0, 153),
                           Qt::white);
    }
    if (showsAdd_ && event->rect().intersects(addTileRect())) {
        const bool importing = model_.importing();
        const QFont caption = captionFont(font());
        const QString key = importing ? QStringLiteral("photo-add-busy:%1:%2").arg(secondaryKey).arg(spinnerAngle_)
                                      : QStringLiteral("photo-add:%1:%2").arg(secondaryKey, caption.key());
        paintCached(p, QRectF(addTileRect()), key, [&](QPainter& q, const QRectF& box) {
            const QRectF r = box.adjusted(0.75, 0.75, -0.75, -0.75);
            QPen pen(secondary, 1.5);
            pen.setDashPattern({4.0 / 1.5, 4.0 / 1.5});
            q.setPen(pen);
            q.setBrush(Qt::NoBrush);
            q.drawRoundedRect(r, radius, radius);
            const QPointF c = r.center();
            if (importing) {
                q.setPen(QPen(secondary, 2.5, Qt::SolidLine, Qt::RoundCap));
                q.drawArc(QRectF(c.x() - 10, c.y() - 10, 20, 20), -spinnerAngle_ * 16, 270 * 16);
            } else {
                SymbolIcons::paint(q, QRectF(c.x() - 11, c.y() - 22, 22, 22), QStringLiteral("plus"), secondary);
                q.setPen(secondary);
                q.setFont(caption);
                q.drawText(QRectF(r.left(), c.y() + 4, r.width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                           QStringLiteral("Add"));
            }
        });
    }
}

void PhotoStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    if (showsAdd_ && addTileRect().contains(at)) {
        emit addClicked();
        return;
    }
    const int i = indexAt(at);
    if (i < 0) return;
    if (deleteButtonRect(i).contains(at)) model_.requestDelete(photos_[size_t(i)]);
    else model_.openViewer(i);
}

void PhotoStrip::contextMenuEvent(QContextMenuEvent* event)
{
    const int i = indexAt(event->pos());
    if (i < 0) return;
    const std::shared_ptr<RidePhoto> photo = photos_[size_t(i)];
    QMenu* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(SymbolIcons::icon(QStringLiteral("trash"), Qt::red), QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, [this, photo] { model_.requestDelete(photo); });
    menu->popup(event->globalPos());
}

// ---- ZoomableImage ----

ZoomableImage::ZoomableImage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zoomableImage"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ZoomableImage::setImage(const QImage& image)
{
    pixmap_ = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    update();
}

double ZoomableImage::actualSizeScale() const
{
    return PhotoZoom::actualSizeScale(pixmap_.size(), QSizeF(size()), devicePixelRatioF());
}

QRectF ZoomableImage::imageRect() const
{
    if (pixmap_.isNull() || width() <= 0 || height() <= 0) return {};
    const QSizeF fitted = QSizeF(pixmap_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * zoom_.scale;
    const QPointF centre = QRectF(rect()).center();
    return {centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2, fitted.width(), fitted.height()};
}

void ZoomableImage::zoomChanged()
{
    update();
    emit scaleChanged(zoom_.scale);
}

bool ZoomableImage::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture && !pixmap_.isNull()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            gestureMagnification_ = 1.0;
            return true;
        case Qt::ZoomNativeGesture:
            gestureMagnification_ *= 1.0 + gesture->value();
            // Changes below a hundredth are not worth a redraw.
            if (std::abs(std::clamp(std::abs(gestureMagnification_), PhotoZoom::minScale, PhotoZoom::maxPinchScale) -
                         zoom_.scale) >= 0.01) {
                zoom_.pinchChanged(gestureMagnification_);
                zoomChanged();
            }
            return true;
        case Qt::EndNativeGesture:
            zoom_.pinchEnded();
            zoomChanged();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void ZoomableImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (pixmap_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(imageRect(), pixmap_, QRectF(pixmap_.rect()));
}

void ZoomableImage::wheelEvent(QWheelEvent* event)
{
    if (pixmap_.isNull()) return;
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    zoom_.zoomBy(steps, actualSizeScale());
    zoomChanged();
    event->accept();
}

void ZoomableImage::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom_.zoomBy(1, actualSizeScale());
        break;
    case Qt::Key_Minus:
        zoom_.zoomBy(-1, actualSizeScale());
        break;
    case Qt::Key_0:
        zoom_.fit();
        break;
    case Qt::Key_1:
        zoom_.actualSize(actualSizeScale());
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    zoomChanged();
}

// ---- PhotoViewer ----

PhotoViewer::PhotoViewer(std::vector<std::shared_ptr<RidePhoto>> photos, int startIndex, QWidget* parent)
    : Sheet(parent), photos_(std::move(photos)), index_(startIndex)
{
    setObjectName(QStringLiteral("photoViewer"));
    setMinimumSize(400, 400);
    resize(720, 560);
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 8, 8, 8);
    trash_ = new QPushButton(this);
    trash_->setObjectName(QStringLiteral("viewerTrash"));
    trash_->setFlat(true);
    trash_->setAutoDefault(false);
    trash_->setIcon(SymbolIcons::icon(QStringLiteral("trash"), Qt::red));
    trash_->setIconSize(QSize(22, 22));
    trash_->setToolTip(QStringLiteral("Delete"));
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("viewerClose"));
    close_->setFlat(true);
    close_->setAutoDefault(false);
    close_->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), secondaryColor(this)));
    close_->setIconSize(QSize(22, 22));
    close_->setToolTip(QStringLiteral("Close"));
    top->addWidget(trash_);
    top->addStretch(1);
    top->addWidget(close_);
    contentLayout()->addLayout(top);

    page_ = new ZoomableImage(this);
    contentLayout()->addWidget(page_, 1);

    auto* paging = new QHBoxLayout;
    paging->setContentsMargins(8, 4, 8, 8);
    previous_ = new QPushButton(this);
    previous_->setFlat(true);
    previous_->setAutoDefault(false);
    previous_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    previous_->setToolTip(QStringLiteral("Previous Photo"));
    next_ = new QPushButton(this);
    next_->setFlat(true);
    next_->setAutoDefault(false);
    next_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    next_->setToolTip(QStringLiteral("Next Photo"));
    pageLabel_ = new QLabel(this);
    pageLabel_->setForegroundRole(QPalette::PlaceholderText);
    paging->addStretch(1);
    paging->addWidget(previous_);
    paging->addWidget(pageLabel_);
    paging->addWidget(next_);
    paging->addStretch(1);
    contentLayout()->addLayout(paging);

    connect(trash_, &QPushButton::clicked, this, [this] {
        if (index_ >= 0 && index_ < pageCount()) emit deleteRequested(photos_[size_t(index_)]);
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(previous_, &QPushButton::clicked, this, [this] { setCurrentIndex(index_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { setCurrentIndex(index_ + 1); });
    connect(page_, &ZoomableImage::scaleChanged, this, [this](double scale) { scales_[index_] = scale; });
    page_->setFocus();
    showPage();
}

bool PhotoViewer::pageReady() const
{
    return decoded_.count(index_) > 0;
}

void PhotoViewer::setCurrentIndex(int index)
{
    if (index < 0 || index >= pageCount() || index == index_) return;
    index_ = index;
    showPage();
}

void PhotoViewer::showPage()
{
    const bool valid = index_ >= 0 && index_ < pageCount();
    trash_->setVisible(valid);
    previous_->setEnabled(index_ > 0);
    next_->setEnabled(index_ + 1 < pageCount());
    pageLabel_->setText(valid ? QStringLiteral("%1 of %2").arg(index_ + 1).arg(pageCount()) : QString());
    page_->setImage(valid && decoded_.count(index_) ? decoded_[index_] : QImage());
    page_->zoom().scale = scales_.count(index_) ? scales_[index_] : 1.0;
    page_->update();
    // Keep the pages next to the shown one; decode the shown one first.
    for (auto it = decoded_.begin(); it != decoded_.end();)
        it = std::abs(it->first - index_) > 1 ? decoded_.erase(it) : std::next(it);
    if (valid) {
        runDetached(decode(index_), "Photo decoding");
        if (index_ + 1 < pageCount()) runDetached(decode(index_ + 1), "Photo decoding");
        if (index_ > 0) runDetached(decode(index_ - 1), "Photo decoding");
    }
    emit pageShown(index_);
}

QCoro::Task<> PhotoViewer::decode(int index)
{
    if (decoded_.count(index)) co_return;
    decoded_[index] = QImage(); // in progress; a page without image data stays black
    const std::optional<data::Blob> bytes = photos_[size_t(index)]->imageData();
    if (!bytes || bytes->empty()) co_return;
    QPointer<PhotoViewer> self(this);
    const data::Blob data = *bytes;
    const auto read = [data] {
        QImage image;
        image.loadFromData(reinterpret_cast<const uchar*>(data.data()), int(data.size()));
        return image;
    };
    QFuture<QImage> future = QtConcurrent::run(&RidePhotosModel::workPool(), read);
    QImage image = co_await future;
    if (!self || !decoded_.count(index)) co_return;
    decoded_[index] = image;
    if (index == index_) {
        page_->setImage(image);
        emit pageShown(index_);
    }
}

void PhotoViewer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        setCurrentIndex(index_ - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        setCurrentIndex(index_ + 1);
        return;
    default:
        Sheet::keyPressEvent(event);
    }
}

// ---- RidePhotosSection ----

RidePhotosSection::RidePhotosSection(data::ModelContext& context, Options options, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<RidePhotosModel>(context, options.model)),
      picker_(options.picker ? std::move(options.picker) : fileDialogPhotoPicker())
{
    setObjectName(QStringLiteral("ridePhotosSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    strip_ = new PhotoStrip(*model_, scroll_);
    scroll_->setWidget(strip_);
    scroll_->setFixedHeight(strip_->sizeHint().height());
    column->addWidget(scroll_);

    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText);
    error_->setObjectName(QStringLiteral("photoImportError"));
    error_->setFont(captionFont(font()));
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, style::destructiveRed());
    error_->setPalette(red);
    column->addWidget(error_);

    maximum_ = new QLabel(this);
    maximum_->setObjectName(QStringLiteral("photoLimitCaption"));
    maximum_->setFont(captionFont(font()));
    maximum_->setForegroundRole(QPalette::PlaceholderText);
    maximum_->setWordWrap(true);
    column->addWidget(maximum_);

    connect(strip_, &PhotoStrip::addClicked, this, &RidePhotosSection::addPhotos);
    connect(model_.get(), &RidePhotosModel::photosChanged, this, &RidePhotosSection::refresh);
    connect(model_.get(), &RidePhotosModel::importStateChanged, this, &RidePhotosSection::refresh);
    connect(model_.get(), &RidePhotosModel::viewerChanged, this, &RidePhotosSection::refreshViewer);
    connect(model_.get(), &RidePhotosModel::pendingDeleteChanged, this, &RidePhotosSection::refreshConfirmation);
    refresh();
}

RidePhotosSection::RidePhotosSection(data::ModelContext& context, QWidget* parent)
    : RidePhotosSection(context, Options{}, parent)
{
}

RidePhotosSection::~RidePhotosSection()
{
    delete viewer_;
    delete confirmation_;
}

void RidePhotosSection::showEvent(QShowEvent* event)
{
    // Tiles are made for the screen the section is shown on.
    model_->setDevicePixelRatio(devicePixelRatioF());
    QWidget::showEvent(event);
}

void RidePhotosSection::setRide(std::shared_ptr<PersistedRide> ride)
{
    model_->setRide(std::move(ride));
}

void RidePhotosSection::addPhotos()
{
    QPointer<RidePhotosSection> self(this);
    picker_(this, model_->pickerLimit(), [self](QStringList paths) {
        if (self && !paths.isEmpty()) runDetached(self->model_->importPhotos(std::move(paths)), "Photo import");
    });
}

void RidePhotosSection::refresh()
{
    strip_->refresh();
    const auto& error = model_->importError();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    const auto caption = model_->maximumCaption();
    maximum_->setText(caption.value_or(QString()));
    maximum_->setVisible(caption.has_value());
}

void RidePhotosSection::refreshViewer()
{
    const std::optional<int> index = model_->viewerIndex();
    if (!index) {
        if (PhotoViewer* viewer = viewer_) {
            viewer_ = nullptr;
            viewer->disconnect(this);
            viewer->close();
            viewer->deleteLater();
        }
        return;
    }
    if (viewer_) return;
    viewer_ = new PhotoViewer(model_->photos(), *index, this);
    connect(viewer_, &PhotoViewer::deleteRequested, model_.get(), &RidePhotosModel::requestDelete);
    connect(viewer_, &QDialog::finished, this, [this] { model_->closeViewer(); });
    Questions::open(*viewer_);
}

void RidePhotosSection::refreshConfirmation()
{
    if (!model_->pendingDelete()) {
        if (Sheet* confirmation = confirmation_) {
            confirmation_ = nullptr;
            confirmation->disconnect(this);
            confirmation->close();
            confirmation->deleteLater();
        }
        return;
    }
    if (confirmation_) return;
    // Over the viewer when it is open.
    QWidget* over = viewer_ ? static_cast<QWidget*>(viewer_.data()) : this;
    confirmation_ = new Sheet(over, QStringLiteral("Delete this photo?"));
    confirmation_->setObjectName(QStringLiteral("deletePhotoConfirmation"));
    auto* title = new QLabel(QStringLiteral("Delete this photo?"), confirmation_);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    confirmation_->contentLayout()->addWidget(title);
    auto* message = new QLabel(QStringLiteral("This cannot be undone."), confirmation_);
    message->setWordWrap(true);
    confirmation_->contentLayout()->addWidget(message);
    confirmation_->setCancelButton(QStringLiteral("Cancel"));
    confirmation_->setDestructiveButton(QStringLiteral("Delete"));
    connect(confirmation_, &QDialog::finished, this, [this](int result) {
        if (result == Sheet::Destructive) model_->confirmDelete();
        else model_->cancelDelete();
    });
    Questions::open(*confirmation_);
}

} // namespace ridgeloom
