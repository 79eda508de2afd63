#include "ui/components/LocationPickerSheet.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/diagnostics/DetachedTask.h"
#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"

namespace ridgeloom {

namespace {
const QColor pinRed(0xFF, 0x3B, 0x30);
constexpr int pinSize = 28;  // the title font's symbol size
constexpr int pinLift = 12;  // the pin stands this far above the centre
} // namespace

LocationPickerSheet::LocationPickerSheet(MapCoordinate initialCoord, std::function<void(MapCoordinate)> onCommit,
                                         geocoding::ForwardGeocoder& geocoder, std::shared_ptr<MapTileSource> tiles,
                                         QWidget* parent)
    : Sheet(parent, QStringLiteral("Pick Location")), model_(initialCoord, geocoder), onCommit_(std::move(onCommit))
{
    setObjectName(QStringLiteral("locationPicker"));
    resize(560, 520);
    auto* stack = new QWidget(this);
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    contentLayout()->addWidget(stack, 1);

    map_ = new MapCanvas(stack, tiles ? std::move(tiles) : MapTileSource::shared());
    map_->setMinimumSize(420, 360);
    grid->addWidget(map_, 0, 0);

    // The pin: its point is the map's centre; clicks and drags pass through to the map.
    pin_ = new QLabel(stack);
    pin_->setObjectName(QStringLiteral("centerPin"));
    pin_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pin_->setPixmap(SymbolIcons::pixmap(QStringLiteral("mappin"), pinSize, pinRed, devicePixelRatioF()));
    pin_->setFixedSize(pinSize, pinSize + 2 * pinLift);
    pin_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* shadow = new QGraphicsDropShadowEffect(pin_);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 0);
    shadow->setColor(style::shadowColor());
    pin_->setGraphicsEffect(shadow);
    grid->addWidget(pin_, 0, 0, Qt::AlignCenter);

    // The search bar and its message, at the top.
    auto* column = new QWidget(stack);
    searchColumn_ = column;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(12, 12, 12, 0);
    auto* bar = new QWidget(column);
    bar->setObjectName(QStringLiteral("searchBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The fill follows the palette, so the search text (the palette's text colour) stays readable in a dark one.
    bar->setStyleSheet(QStringLiteral("#searchBar { background: palette(base); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto* glass = new QLabel(bar);
    glass->setPixmap(SymbolIcons::pixmap(QStringLiteral("magnifyingglass"), 16, secondary, devicePixelRatioF()));
    row->addWidget(glass);
    field_ = new QLineEdit(bar);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Search city or place"));
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    clear_ = new QToolButton(bar);
    clear_->setAutoRaise(true);
    clear_->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), secondary));
    clear_->setToolTip(QStringLiteral("Clear"));
    row->addWidget(clear_);
    columnLayout->addWidget(bar);
    error_ = new QLabel(column);
    error_->setObjectName(QStringLiteral("searchError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setFont(style::captionFont(error_->font()));
    // On a fill of its own, like the bar above it, so the map's tiles never show through the message.
    error_->setStyleSheet(QStringLiteral("#searchError { background: palette(base); color: %1; border-radius: 8px; "
                                         "padding: 6px 10px; }")
                              .arg(pinRed.name()));
    columnLayout->addWidget(error_);
    grid->addWidget(column, 0, 0, Qt::AlignTop);
    // The map's scale and compass start below the column, message included: see eventFilter.
    map_->setControlsTopInset(column->sizeHint().height() - error_->sizeHint().height());
    column->installEventFilter(this);

    setCancelButton(QStringLiteral("Cancel"));
    setDefaultButton(QStringLiteral("Use This Location"));
    connect(this, &QDialog::accepted, this, [this] {
        if (onCommit_) onCommit_(model_.commit());
    });

    connect(field_, &QLineEdit::textChanged, &model_, &LocationPickerModel::setSearchText);
    connect(clear_, &QToolButton::clicked, &model_, &LocationPickerModel::clearSearch);
    connect(&model_, &LocationPickerModel::searchTextChanged, this, &LocationPickerSheet::refreshSearch);
    connect(&model_, &LocationPickerModel::searchErrorChanged, this, &LocationPickerSheet::refreshSearch);
    connect(&model_, &LocationPickerModel::cameraPositionChanged, this, [this] {
        userMovedMap_ = false;
        if (model_.cameraPosition()) map_->setRegion(*model_.cameraPosition());
    });
    // The pin follows the map only where the user moved it. A camera the sheet set itself ends where the map can
    // show it (the map stops at 85.05° north and south), which must not move an untouched pin.
    map_->installEventFilter(this);
    connect(map_, &MapCanvas::cameraChangeEnded, this, [this](const MapRegion& visible) {
        if (!userMovedMap_) return;
        userMovedMap_ = false;
        model_.cameraMoveEnded(visible);
    });
    refreshSearch();
}

void LocationPickerSheet::showEvent(QShowEvent* event)
{
    Sheet::showEvent(event);
    model_.centerOnInitialCoordinate();
}

bool LocationPickerSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Return in the search field searches; it never commits the sheet.
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            runDetached(model_.search(), "Place search");
            return true;
        }
    }
    if (watched == searchColumn_ && event->type() == QEvent::Resize) map_->setControlsTopInset(searchColumn_->height());
    if (watched == map_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::Gesture:
        case QEvent::NativeGesture:
        case QEvent::TouchBegin:
            userMovedMap_ = true;
            break;
        default:
            break;
        }
    }
    return Sheet::eventFilter(watched, event);
}

void LocationPickerSheet::refreshSearch()
{
    if (field_->text() != model_.searchText()) field_->setText(model_.searchText());
    clear_->setVisible(model_.showsClearButton());
    error_->setVisible(model_.searchError().has_value());
    error_->setText(model_.searchError().value_or(QString()));
}

} // namespace ridgeloom
