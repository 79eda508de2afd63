/*
 * Turns the pane's route and overlay state into the map canvas's polylines and annotations, and
 * floats a location button over the map. setRoute and setContent each store their part and call
 * refresh. refresh rebuilds the whole canvas content through canvasContent and then calls
 * keepSplitMarkerInView. While a split preview exists, the pane installs itself as an
 * application-wide event filter. Any window being shown, moved or resized then re-pans the canvas
 * into the area that dialogs of this window leave uncovered. The filter is removed as soon as the
 * preview goes away. setCamera stores the camera and hands either a region or automatic mode to
 * the canvas.
 */
#include "ui/detail/DetailMapPane.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>

#include <algorithm>

#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"

namespace ridgeloom {

const QColor DetailMapPane::routeColor = QColor(0x1E, 0x6F, 0xE8);
const QColor DetailMapPane::highlightColor = style::highlightYellow();
const QColor DetailMapPane::markerRed = QColor(0xFF, 0x3B, 0x30);

namespace {

// Converts to the canvas's own coordinate type, latitude then longitude.
MapCoordinate mapCoordinate(const LocationCoordinate2D& c) { return {c.latitude, c.longitude}; }

MapPolyline polyline(const std::vector<LocationCoordinate2D>& coordinates, const QColor& color, double width)
{
    MapPolyline line;
    // Reserves one entry per input coordinate, so the loop below fills the vector without growing
    // it again.
    line.coordinates.reserve(coordinates.size());
    for (const LocationCoordinate2D& c : coordinates) line.coordinates.push_back(mapCoordinate(c));
    line.color = color;
    line.width = width;
    return line;
}

// The caption capsule above a dot: the callout (yellow) and the scrubber marker (red).
MapAnnotation dot(const MapCallout& callout, const QColor& fill)
{
    MapAnnotation a;
    a.coordinate = mapCoordinate(callout.coordinate);
    a.kind = MapAnnotation::Kind::dot;
    a.diameter = DetailMapPane::dotDiameter;
    a.fill = fill;
    a.outline = Qt::white;
    a.outlineWidth = DetailMapPane::dotOutline;
    a.caption = callout.text;
    return a;
}

// A named-symbol annotation at `at`, sized by symbolSize; the callers in canvasContent set its
// tint, secondary colour, shadow or backing afterwards.
MapAnnotation symbol(const LocationCoordinate2D& at, const QString& name)
{
    MapAnnotation a;
    a.coordinate = mapCoordinate(at);
    a.kind = MapAnnotation::Kind::symbol;
    a.symbol = name;
    a.symbolSize = DetailMapPane::symbolSize;
    return a;
}

} // namespace

// The canvas and the location button share grid cell (0, 0), so the button floats over the map in
// the bottom-right corner instead of taking a row of its own.
DetailMapPane::DetailMapPane(std::shared_ptr<MapTileSource> tiles, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("detailMap"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tile source is moved into the canvas; the pane keeps no reference to it.
    canvas_ = new MapCanvas(this, std::move(tiles));
    layout->addWidget(canvas_, 0, 0);

    // A capsule of translucent material with a pin and a short caption, 8 points in from the corner and
    // clear of the map's attribution line.
    locationButton_ = new QPushButton(this);
    locationButton_->setObjectName(QStringLiteral("locationButton"));
    locationButton_->setFlat(true);
    locationButton_->setAutoDefault(false);
    locationButton_->setIcon(SymbolIcons::icon(QStringLiteral("mappin.and.ellipse"), palette().color(QPalette::ButtonText)));
    QFont caption = style::captionFont(locationButton_->font());
    caption.setWeight(QFont::Medium);
    locationButton_->setFont(caption);
    locationButton_->setStyleSheet(QStringLiteral(
        "#locationButton { background: rgba(250, 250, 250, 200); border: 1px solid rgba(0, 0, 0, 30);"
        " border-radius: 12px; padding: 6px 10px; margin: 8px 8px 24px 8px; }"));
    // Stays hidden until setLocationButtonLabel gives it a label.
    locationButton_->hide();
    layout->addWidget(locationButton_, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    connect(locationButton_, &QPushButton::clicked, this, &DetailMapPane::locationButtonClicked);
}

void DetailMapPane::setLocationButtonLabel(const std::optional<QString>& label)
{
    // The text is only set when it differs, so repeated calls with the same label leave the button
    // untouched. With no label the old text stays, but the button is hidden.
    if (label && locationButton_->text() != *label) locationButton_->setText(*label);
    locationButton_->setVisible(label.has_value());
}

void DetailMapPane::setRoute(const std::vector<LocationCoordinate2D>& coordinates)
{
    // The polyline is built once here and kept in route_, so later content changes reuse it
    // without converting the coordinates again.
    route_ = polyline(coordinates, routeColor, routeWidth);
    refresh();
}

void DetailMapPane::setContent(DetailMapContent content)
{
    content_ = std::move(content);
    refresh();
}

// Polylines come first, with the route before the highlight runs. Annotations follow in a fixed
// order: split preview, callout, location pin, then scrubber marker.
MapContent DetailMapPane::canvasContent(const MapPolyline& route, const DetailMapContent& content)
{
    MapContent out;
    // A route of fewer than two points is not drawn as a line, so a single placed point shows only
    // through its pin. A false routeLine hides the route even when it has points.
    if (content.routeLine && route.coordinates.size() >= 2) out.polylines.push_back(route);
    for (const auto& run : content.highlightRuns)
        if (!run.empty()) out.polylines.push_back(polyline(run, highlightColor, highlightWidth));
    if (content.splitPreview) {
        // White scissors on a red disc, with a soft shadow.
        MapAnnotation a = symbol(*content.splitPreview, QStringLiteral("scissors.circle.fill"));
        a.tint = markerRed;
        a.secondary = Qt::white;
        a.shadow = true;
        out.annotations.push_back(std::move(a));
    }
    if (content.callout) out.annotations.push_back(dot(*content.callout, highlightColor));
    if (content.locationPin) {
        // A red pin whose inner mark shows the white circle behind it.
        MapAnnotation a = symbol(*content.locationPin, QStringLiteral("mappin.circle.fill"));
        a.tint = markerRed;
        a.secondary = Qt::white;
        a.backing = Qt::white;
        a.backingInset = pinBackingInset;
        // Without a caption the pin gets an empty string.
        a.caption = content.locationPinCaption.value_or(QString());
        out.annotations.push_back(std::move(a));
    }
    if (content.scrubberMarker) out.annotations.push_back(dot(*content.scrubberMarker, markerRed));
    return out;
}

void DetailMapPane::refresh()
{
    // Every refresh replaces the canvas's whole content. It then rechecks the split marker, which
    // may have appeared, moved or gone with the new content.
    canvas_->setContent(canvasContent(route_, content_));
    keepSplitMarkerInView();
}

// Starts from the canvas rectangle and shrinks it one dialog at a time. Only visible top-level
// QDialogs whose parent lies in this pane's window count, and only if their frame overlaps what is
// still free. Example: on an 800×600 canvas, a dialog spanning x 500–900 and the full height
// leaves a 500×600 left strip. The right strip has negative width, and the top and bottom strips
// have zero height, so the left strip becomes the free area.
QRectF DetailMapPane::uncoveredArea() const
{
    QRectF free = canvas_->rect();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !qobject_cast<QDialog*>(w) || !w->parentWidget() || w->parentWidget()->window() != window())
            continue;
        const QRect frame = w->frameGeometry();
        // The frame's top-left corner is mapped from screen positions into canvas positions while
        // its size is kept, so `covered` is in the same coordinates as `free`.
        const QRectF covered(canvas_->mapFromGlobal(frame.topLeft()), frame.size());
        if (!free.intersects(covered)) continue;
        // The strips left, right, above and below the dialog; the largest one stays free.
        const QRectF strips[] = {
            QRectF(QPointF(free.left(), free.top()), QPointF(std::min(covered.left(), free.right()), free.bottom())),
            QRectF(QPointF(std::max(covered.right(), free.left()), free.top()), QPointF(free.right(), free.bottom())),
            QRectF(QPointF(free.left(), free.top()), QPointF(free.right(), std::min(covered.top(), free.bottom()))),
            QRectF(QPointF(free.left(), std::max(covered.bottom(), free.top())), QPointF(free.right(), free.bottom())),
        };
        // A default QRectF has zero area, so any valid strip beats it. When no strip is valid,
        // `free` becomes an empty rectangle.
        QRectF largest;
        for (const QRectF& strip : strips)
            if (strip.isValid() && strip.width() * strip.height() > largest.width() * largest.height()) largest = strip;
        free = largest;
    }
    return free;
}

void DetailMapPane::keepSplitMarkerInView()
{
    // Watching the windows costs a look at each event, so only while the marker shows.
    if (!content_.splitPreview) {
        // The flag keeps installation and removal paired, so the filter is never installed twice
        // nor removed when absent.
        if (watchingSheets_) qApp->removeEventFilter(this);
        watchingSheets_ = false;
        return;
    }
    if (!watchingSheets_) qApp->installEventFilter(this);
    watchingSheets_ = true;
    // The whole marker with its shadow, clear of the edges.
    const double inset = symbolSize / 2 + 4;
    const QRectF area = uncoveredArea().adjusted(inset, inset, -inset, -inset);
    // If the uncovered area is less than 34 points wide or tall, the shrunk rectangle is invalid
    // and the map stays where it is.
    if (area.isValid()) canvas_->panToShow(mapCoordinate(*content_.splitPreview), area);
}

// Reacts to show, move and resize of any top-level window in the application, not only dialogs,
// because this object filters application-wide.
bool DetailMapPane::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow())
        keepSplitMarkerInView();
    // The base implementation decides the result, so this filter itself consumes no event.
    return QWidget::eventFilter(watched, event);
}

void DetailMapPane::setCamera(const MapCameraPosition& camera)
{
    // camera_ keeps the position exactly as given, so camera() returns it. A region is passed to
    // the canvas as centre and deltas; without one, the canvas picks the camera itself.
    camera_ = camera;
    if (camera.region) {
        const CoordinateRegion& r = *camera.region;
        canvas_->setRegion({{r.center.latitude, r.center.longitude}, r.span.latitudeDelta, r.span.longitudeDelta});
    } else {
        canvas_->setAutomaticCamera();
    }
}

} // namespace ridgeloom
