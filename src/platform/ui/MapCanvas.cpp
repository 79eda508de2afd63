#include "platform/ui/MapCanvas.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"

namespace ridgeloom {

namespace {

constexpr int maximumSimplificationLevel = 24;
// Lines are simplified to this fraction of a pixel at the level they are drawn at.
constexpr double simplificationPixels = 1.0 / 3.0;
// Points per piece of a stroked line (see drawLines).
constexpr int strokePiecePoints = 16;
// The line layer reaches this far beyond the view on every side, in pixels, so panning reuses it.
constexpr int layerMargin = 256;
// At most this many pixels (4 bytes each) for the line layer.
constexpr double layerPixelLimit = 16.0 * 1024 * 1024;
// A camera change by wheel or keys has ended when no other step followed within this time.
constexpr int stepSettleMs = 250;

const QColor backgroundColour(0xEB, 0xE8, 0xE1);
const QColor graticuleColour(0xD6, 0xD2, 0xC9);
const QColor failedTileColour(0xDD, 0xD9, 0xD1);
const QColor failedTileHatchColour(0xCB, 0xC6, 0xBC);
const QColor failedTileTextColour(0x6E, 0x6A, 0x63);

double squaredDistanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t = 0.0;
    const double len2 = dx * dx + dy * dy;
    if (len2 > 0.0) t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2, 0.0, 1.0);
    const double ex = a.x() + t * dx - p.x(), ey = a.y() + t * dy - p.y();
    return ex * ex + ey * ey;
}

// Drops points closer than `tolerance` to the last kept one, then Douglas-Peucker with the same tolerance.
// The first and last points always stay.
std::vector<QPointF> simplify(const std::vector<QPointF>& points, double tolerance)
{
    if (points.size() < 3) return points;
    const double tol2 = tolerance * tolerance;
    std::vector<QPointF> near;
    near.reserve(points.size());
    near.push_back(points.front());
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        const QPointF d = points[i] - near.back();
        if (d.x() * d.x() + d.y() * d.y() > tol2) near.push_back(points[i]);
    }
    near.push_back(points.back());
    if (near.size() < 3) return near;

    std::vector<char> keep(near.size(), 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<size_t, size_t>> stack{{0, near.size() - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = a + 1; i < b; ++i) {
            const double d = squaredDistanceToSegment(near[i], near[a], near[b]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        if (worst > tol2) {
            keep[at] = 1;
            if (at - a > 1) stack.emplace_back(a, at);
            if (b - at > 1) stack.emplace_back(at, b);
        }
    }
    std::vector<QPointF> out;
    for (size_t i = 0; i < near.size(); ++i)
        if (keep[i]) out.push_back(near[i]);
    return out;
}

// A "nice" length (1, 2 or 5 times a power of ten) not above `limit`.
double niceBelow(double limit)
{
    if (!(limit > 0.0)) return 0.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(limit)));
    for (const double m : {5.0, 2.0, 1.0})
        if (m * magnitude <= limit) return m * magnitude;
    return magnitude;
}

bool finite(const MapCoordinate& c)
{
    return std::isfinite(c.latitude) && std::isfinite(c.longitude);
}

} // namespace

struct MapCanvas::Line {
    std::vector<QPointF> points; // normalized
    QRectF bounds;               // normalized
    MapPolyline source;          // as given, to recognise the same line in the next content
    std::map<int, std::vector<QPointF>> byLevel;

    const std::vector<QPointF>& at(int level)
    {
        auto it = byLevel.find(level);
        if (it == byLevel.end())
            it = byLevel.emplace(level, simplify(points, simplificationPixels / WebMercator::worldSize(level))).first;
        return it->second;
    }
};

MapCanvas::MapCanvas(QWidget* parent, std::shared_ptr<MapTileSource> tiles)
    : QWidget(parent), tiles_(tiles ? std::move(tiles) : MapTileSource::shared())
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(120, 120);
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, [this] { emit cameraChangeEnded(visibleRegion()); });
    connect(tiles_.get(), &MapTileSource::tileReady, this, [this](MapTileKey) { update(); });
    connect(tiles_.get(), &MapTileSource::tileFailed, this, [this](MapTileKey) { update(); });
}

// The tiles it showed are no longer in view: the source stops asking for them on its behalf.
MapCanvas::~MapCanvas()
{
    tiles_->request({}, this);
}

void MapCanvas::hideEvent(QHideEvent* event)
{
    tiles_->request({}, this);
    QWidget::hideEvent(event);
}

void MapCanvas::setContent(MapContent content)
{
    content_ = std::move(content);
    std::vector<std::unique_ptr<Line>> previous = std::move(lines_);
    std::vector<const Line*> before;
    for (const auto& line : previous) before.push_back(line.get());
    lines_.clear();
    lines_.reserve(content_.polylines.size());
    for (const MapPolyline& polyline : content_.polylines) {
        // The same line as before keeps its projection, simplifications and stroke.
        auto same = std::find_if(previous.begin(), previous.end(), [&](const std::unique_ptr<Line>& old) {
            return old && old->source.color == polyline.color && old->source.width == polyline.width &&
                   old->source.coordinates == polyline.coordinates;
        });
        if (same != previous.end()) {
            lines_.push_back(std::move(*same));
            continue;
        }
        auto line = std::make_unique<Line>();
        line->source = polyline;
        line->points.reserve(polyline.coordinates.size());
        double minX = 1, minY = 1, maxX = 0, maxY = 0;
        for (const MapCoordinate& c : polyline.coordinates) {
            if (!finite(c)) continue;
            const QPointF p = WebMercator::project(c);
            line->points.push_back(p);
            minX = std::min(minX, p.x());
            minY = std::min(minY, p.y());
            maxX = std::max(maxX, p.x());
            maxY = std::max(maxY, p.y());
        }
        if (!line->points.empty()) line->bounds = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
        lines_.push_back(std::move(line));
    }
    std::vector<const Line*> after;
    for (const auto& line : lines_) after.push_back(line.get());
    if (after != before) ++linesGeneration_;
    if (automatic_) {
        // Only a fit that moves the camera is a camera change.
        const QPointF centre = center_;
        const double zoom = zoom_;
        fitContent();
        if (center_ != centre || zoom_ != zoom) endChangeSoon(0);
    }
    update();
}

void MapCanvas::setControlsTopInset(double pixels)
{
    controlsTopInset_ = pixels;
    update();
}

void MapCanvas::setRegion(const MapRegion& region)
{
    if (!finite(region.center) || !std::isfinite(region.latitudeSpan) || !std::isfinite(region.longitudeSpan)) return;
    automatic_ = false;
    requestedRegion_ = region;
    applyRegion(region);
    endChangeSoon(0);
    update();
}

void MapCanvas::applyRegion(const MapRegion& region)
{
    const MapCoordinate& c = region.center;
    const QPointF centre = WebMercator::project(c);
    const double halfLat = std::abs(region.latitudeSpan) / 2, halfLon = std::abs(region.longitudeSpan) / 2;
    const QPointF north = WebMercator::project({c.latitude + halfLat, c.longitude - halfLon});
    const QPointF south = WebMercator::project({c.latitude - halfLat, c.longitude + halfLon});
    const double dx = south.x() - north.x();
    const double dy = 2 * std::max(centre.y() - north.y(), south.y() - centre.y());
    setCamera(centre, zoomToFit(dx, dy, 0.0));
}

void MapCanvas::setAutomaticCamera()
{
    automatic_ = true;
    requestedRegion_.reset();
    fitContent();
    endChangeSoon(0);
    update();
}

double MapCanvas::zoomToFit(double dx, double dy, double margin) const
{
    const double w = std::max(1.0, width() - 2 * margin), h = std::max(1.0, height() - 2 * margin);
    if (dx <= 1e-12 && dy <= 1e-12) return singlePointZoom;
    double zoom = maximumZoom;
    if (dx > 1e-12) zoom = std::min(zoom, std::log2(w / (dx * WebMercator::tileSize)));
    if (dy > 1e-12) zoom = std::min(zoom, std::log2(h / (dy * WebMercator::tileSize)));
    return zoom;
}

void MapCanvas::fitContent()
{
    double minX = 2, minY = 2, maxX = -1, maxY = -1;
    auto include = [&](QPointF p) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    };
    for (const auto& line : lines_)
        if (!line->points.empty()) {
            include(line->bounds.topLeft());
            include(line->bounds.bottomRight());
        }
    for (const MapAnnotation& a : content_.annotations)
        if (finite(a.coordinate)) include(WebMercator::project(a.coordinate));
    if (maxX < minX) return; // nothing to fit: the camera stays
    const double margin = std::min(automaticMargin, std::min(width(), height()) / 6.0);
    setCamera(QPointF((minX + maxX) / 2, (minY + maxY) / 2), zoomToFit(maxX - minX, maxY - minY, margin));
}

void MapCanvas::setCamera(QPointF center, double zoom)
{
    center_ = center;
    zoom_ = std::clamp(zoom, minimumZoom, maximumZoom);
    clampCamera();
}

void MapCanvas::clampCamera()
{
    center_.setX(center_.x() - std::floor(center_.x())); // the map repeats east and west
    const double halfHeight = height() / 2.0 / WebMercator::worldSize(zoom_);
    if (halfHeight >= 0.5) center_.setY(0.5);
    else center_.setY(std::clamp(center_.y(), halfHeight, 1.0 - halfHeight));
}

void MapCanvas::endChangeSoon(int delayMs)
{
    endTimer_.start(delayMs);
}

MapRegion MapCanvas::visibleRegion() const
{
    const MapCoordinate north = coordinateAt(QPointF(0, 0));
    const MapCoordinate south = coordinateAt(QPointF(width(), height()));
    MapRegion r;
    r.center = WebMercator::unproject(center_);
    r.latitudeSpan = north.latitude - south.latitude;
    r.longitudeSpan = width() / WebMercator::worldSize(zoom_) * 360.0;
    return r;
}

QPointF MapCanvas::toWidget(QPointF normalized) const
{
    const double ws = WebMercator::worldSize(zoom_);
    return (normalized - center_) * ws + QPointF(width() / 2.0, height() / 2.0);
}

QPointF MapCanvas::toNormalized(QPointF widget) const
{
    const double ws = WebMercator::worldSize(zoom_);
    return center_ + (widget - QPointF(width() / 2.0, height() / 2.0)) / ws;
}

QPointF MapCanvas::pointFor(MapCoordinate coordinate) const
{
    return toWidget(WebMercator::project(coordinate));
}

MapCoordinate MapCanvas::coordinateAt(QPointF point) const
{
    return WebMercator::unproject(toNormalized(point));
}

void MapCanvas::zoomBy(double levels, QPointF anchor)
{
    if (!std::isfinite(levels) || levels == 0.0) return;
    const QPointF anchored = toNormalized(anchor);
    const double zoom = std::clamp(zoom_ + levels, minimumZoom, maximumZoom);
    const QPointF centre = anchored - (anchor - QPointF(width() / 2.0, height() / 2.0)) / WebMercator::worldSize(zoom);
    automatic_ = false;
    requestedRegion_.reset();
    setCamera(centre, zoom);
    endChangeSoon(stepSettleMs);
    update();
}

void MapCanvas::panToShow(MapCoordinate coordinate, const QRectF& area)
{
    if (!finite(coordinate) || area.isEmpty()) return;
    const QPointF at = pointFor(coordinate);
    if (area.contains(at)) return;
    automatic_ = false;
    requestedRegion_.reset();
    setCamera(center_ + (at - area.center()) / WebMercator::worldSize(zoom_), zoom_);
    endChangeSoon(0);
    update();
}

// MARK: - Input

void MapCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressPos_ = event->position();
    pressCenter_ = center_;
    dragging_ = false;
    event->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressPos_) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - *pressPos_;
    if (!dragging_ && delta.manhattanLength() < QApplication::startDragDistance()) return;
    if (!dragging_) {
        dragging_ = true;
        automatic_ = false;
        requestedRegion_.reset();
        endTimer_.stop();
        setCursor(Qt::ClosedHandCursor);
    }
    center_ = pressCenter_ - delta / WebMercator::worldSize(zoom_);
    clampCamera();
    update();
    event->accept();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressPos_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool dragged = dragging_;
    pressPos_.reset();
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    if (dragged) endChangeSoon(0);
    else emit tapped(coordinateAt(event->position()));
    event->accept();
}

void MapCanvas::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0) zoomBy(notches * 0.5, event->position());
    event->accept();
}

void MapCanvas::keyPressEvent(QKeyEvent* event)
{
    const QPointF middle(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(1.0, middle);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoomBy(-1.0, middle);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

bool MapCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && gesture->value() > -1.0) {
            zoomBy(std::log2(1.0 + gesture->value()), gesture->position());
            return true;
        }
        if (gesture->gestureType() == Qt::EndNativeGesture) {
            endChangeSoon(0);
            return true;
        }
    }
    return QWidget::event(event);
}

void MapCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (automatic_) fitContent();
    else if (requestedRegion_) applyRegion(*requestedRegion_);
    else clampCamera();
    endChangeSoon(0);
}

// MARK: - Painting

void MapCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    paintTiles(p);
    p.setRenderHint(QPainter::Antialiasing);
    paintLines(p);
    paintAnnotations(p);
    paintControls(p);
}

void MapCanvas::paintBackground(QPainter& p) const
{
    p.fillRect(rect(), backgroundColour);
    const MapCoordinate north = coordinateAt(QPointF(0, 0));
    const MapCoordinate south = coordinateAt(QPointF(width(), height()));
    const double lonSpan = width() / WebMercator::worldSize(zoom_) * 360.0;
    const double step = niceBelow(std::max(lonSpan, north.latitude - south.latitude) / 4.0);
    if (!(step > 0.0)) return;
    p.setPen(QPen(graticuleColour, 1));
    for (double lon = std::ceil(north.longitude / step) * step; lon <= north.longitude + lonSpan; lon += step) {
        const double x = std::round(pointFor({0.0, lon}).x()) + 0.5;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    for (double lat = std::ceil(south.latitude / step) * step; lat <= north.latitude; lat += step) {
        const double y = std::round(pointFor({lat, 0.0}).y()) + 0.5;
        p.drawLine(QPointF(0, y), QPointF(width(), y));
    }
}

void MapCanvas::paintTiles(QPainter& p)
{
    const int tz = std::clamp(int(std::lround(zoom_)), 0, MapTileSource::maximumZoom);
    const double size = WebMercator::tileSize * std::exp2(zoom_ - tz);
    const int n = 1 << tz;
    const QPointF origin = center_ * WebMercator::worldSize(zoom_) - QPointF(width() / 2.0, height() / 2.0);
    const int x0 = int(std::floor(origin.x() / size)), x1 = int(std::floor((origin.x() + width()) / size));
    const int y0 = std::max(0, int(std::floor(origin.y() / size)));
    const int y1 = std::min(n - 1, int(std::floor((origin.y() + height()) / size)));
    p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(size - WebMercator::tileSize) > 0.5);

    struct Missing {
        MapTileKey key;
        double distance;
    };
    std::vector<Missing> missing;
    const QPointF middle(width() / 2.0, height() / 2.0);
    for (int ty = y0; ty <= y1; ++ty)
        for (int tx = x0; tx <= x1; ++tx) {
            const int wx = ((tx % n) + n) % n;
            // Whole pixels, so neighbouring tiles meet without seams.
            const QRectF exact(tx * size - origin.x(), ty * size - origin.y(), size, size);
            const QRect target(QPoint(int(std::floor(exact.left())), int(std::floor(exact.top()))),
                               QPoint(int(std::floor(exact.right())) - 1, int(std::floor(exact.bottom())) - 1));
            const MapTileKey key{tz, wx, ty};
            const QImage image = tiles_->tile(key);
            if (!image.isNull()) {
                p.drawImage(target, image);
                continue;
            }
            missing.push_back({key, QLineF(exact.center(), middle).length()});
            if (tiles_->isWaitingForRetry(key)) {
                paintFailedTile(p, target);
                continue;
            }
            // Meanwhile a coarser tile in memory stands in, enlarged.
            for (int up = 1; up <= 4 && tz - up >= 0; ++up) {
                const QImage parent = tiles_->tile({tz - up, wx >> up, ty >> up});
                if (parent.isNull()) continue;
                const double part = double(parent.width()) / (1 << up);
                const QRectF source((wx & ((1 << up) - 1)) * part, (ty & ((1 << up) - 1)) * part, part, part);
                p.drawImage(QRectF(target), parent, source);
                break;
            }
        }
    std::sort(missing.begin(), missing.end(), [](const Missing& a, const Missing& b) { return a.distance < b.distance; });
    std::vector<MapTileKey> wanted;
    wanted.reserve(missing.size());
    for (const Missing& m : missing) wanted.push_back(m.key);
    // Also when every tile is shown: what this map had in view before is no longer wanted.
    tiles_->request(wanted, this);
}

void MapCanvas::paintFailedTile(QPainter& p, const QRect& target) const
{
    // Hatched, with a word, so it reads as a tile that could not be had rather than one still on its way.
    p.save();
    p.setClipRect(target);
    p.fillRect(target, failedTileColour);
    p.setPen(QPen(failedTileHatchColour, 1));
    for (int d = -target.height(); d < target.width(); d += 12)
        p.drawLine(QPointF(target.left() + d, target.bottom() + 1), QPointF(target.left() + d + target.height() + 1, target.top()));
    p.drawRect(target.adjusted(0, 0, -1, -1)); // its edges, where two failed tiles meet
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    p.setFont(captionFont);
    p.setPen(failedTileTextColour);
    p.drawText(target, Qt::AlignCenter, tr("Map tile not loaded"));
    p.restore();
}

void MapCanvas::paintLines(QPainter& p)
{
    if (lines_.empty()) return;
    const double ws = WebMercator::worldSize(zoom_);
    const QPointF shift = QPointF(width() / 2.0, height() / 2.0) - center_ * ws;
    const QRectF viewInWorld = QRectF(rect()).translated(-shift);
    const qreal dpr = devicePixelRatioF();
    const bool layerFits = layerZoom_ == zoom_ && layerGeneration_ == linesGeneration_ && layerDpr_ == dpr &&
                           layerRect_.contains(viewInWorld);
    // The zoom has settled when two frames in a row share it: then the lines go into a layer around the view
    // that later frames (panning, tiles, markers) copy instead of drawing every line again.
    // A huge window gets a layer without margin, or none (its memory is bounded).
    int margin = layerMargin;
    auto layerPixels = [&](int m) { return double(width() + 2 * m) * double(height() + 2 * m) * dpr * dpr; };
    if (layerPixels(margin) > layerPixelLimit) margin = 0;
    if (!layerFits && lastLinesZoom_ == zoom_ && layerPixels(margin) <= layerPixelLimit) {
        // Aligned with the view as it is now, so this frame copies it pixel for pixel.
        const QRectF area(viewInWorld.topLeft() - QPointF(margin, margin),
                          QSizeF(size() + QSize(2 * margin, 2 * margin)));
        layer_ = QImage((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(dpr);
        layer_.fill(Qt::transparent);
        QPainter lp(&layer_);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.translate(-area.topLeft());
        drawLines(lp, QPointF(0, 0), area);
        lp.end();
        layerRect_ = area;
        layerZoom_ = zoom_;
        layerGeneration_ = linesGeneration_;
        layerDpr_ = dpr;
    }
    lastLinesZoom_ = zoom_;
    if (layerZoom_ == zoom_ && layerGeneration_ == linesGeneration_ && layerDpr_ == dpr &&
        layerRect_.contains(viewInWorld)) {
        // Whole pixels, as the tiles: the layer moves with them.
        const QPointF offset = (viewInWorld.topLeft() - layerRect_.topLeft()) * dpr;
        const QRect source(QPoint(int(std::lround(offset.x())), int(std::lround(offset.y()))), size() * dpr);
        p.drawImage(rect(), layer_, source);
        return;
    }
    drawLines(p, shift, QRectF(rect()));
}

void MapCanvas::drawLines(QPainter& p, QPointF shift, const QRectF& area)
{
    const int level = std::clamp(int(std::ceil(zoom_)), 0, maximumSimplificationLevel);
    const double ws = WebMercator::worldSize(zoom_);
    for (const auto& line : lines_) {
        const QColor colour = line->source.color;
        const double lineWidth = line->source.width;
        if (line->points.size() < 2 || !(lineWidth > 0.0) || colour.alpha() == 0) continue;
        const double pad = lineWidth + 2.0;
        const QRectF view = area.adjusted(-pad, -pad, pad, pad);
        const QRectF box(line->bounds.topLeft() * ws + shift, line->bounds.bottomRight() * ws + shift);
        if (box.right() < view.left() || box.left() > view.right() || box.bottom() < view.top() ||
            box.top() > view.bottom())
            continue;
        const std::vector<QPointF>& points = line->at(level);
        p.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // An opaque line is drawn in short pieces: one long stroke costs far more to fill than many short
        // ones. A translucent one stays one stroke, so its overlaps are not darkened.
        const int pieceLimit = colour.alpha() == 255 ? strokePiecePoints : std::numeric_limits<int>::max();
        QPolygonF run;
        auto flush = [&] {
            if (run.size() > 1) p.drawPolyline(run);
            run.clear();
        };
        QPointF previous = points.front() * ws + shift;
        for (size_t i = 1; i < points.size(); ++i) {
            const QPointF current = points[i] * ws + shift;
            const bool visible = std::max(previous.x(), current.x()) >= view.left() &&
                                 std::min(previous.x(), current.x()) <= view.right() &&
                                 std::max(previous.y(), current.y()) >= view.top() &&
                                 std::min(previous.y(), current.y()) <= view.bottom();
            if (visible) {
                if (run.isEmpty()) run << previous;
                run << current;
                if (run.size() >= pieceLimit) {
                    flush();
                    run << current;
                }
            } else {
                flush();
            }
            previous = current;
        }
        flush();
    }
}

// An annotation drawn once: the mark, and the caption above it, with the mark's centre at `anchor`.
struct MapCanvas::Sprite {
    QImage image;
    QPointF anchor;
};

QString MapCanvas::spriteKey(const MapAnnotation& a) const
{
    if (a.kind == MapAnnotation::Kind::dot)
        return QStringLiteral("d|%1|%2|%3|%4|%5|")
                   .arg(a.diameter)
                   .arg(a.fill.rgba())
                   .arg(a.outline.rgba())
                   .arg(a.outlineWidth)
                   .arg(devicePixelRatioF()) +
               a.caption;
    return QStringLiteral("s|%1|%2|%3|%4|%5|%6|%7|%8|")
               .arg(a.symbol)
               .arg(a.symbolSize)
               .arg(a.tint.rgba())
               .arg(a.secondary.rgba())
               .arg(a.backing.isValid() ? a.backing.rgba() : 0)
               .arg(a.backingInset)
               .arg(a.shadow)
               .arg(devicePixelRatioF()) +
           a.caption;
}

MapCanvas::Sprite MapCanvas::makeSprite(const MapAnnotation& a) const
{
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    captionFont.setBold(true);
    const QFontMetricsF metrics(captionFont);
    const double radius = a.kind == MapAnnotation::Kind::dot ? a.diameter / 2.0 : a.symbolSize / 2.0;
    const double markReach = radius + (a.kind == MapAnnotation::Kind::symbol && a.shadow ? 2.0 : 0.0) + 1.0;
    const double textWidth = a.caption.isEmpty() ? 0.0 : metrics.horizontalAdvance(a.caption);
    const QSizeF capsuleSize(textWidth + 12.0, metrics.height() + 6.0);
    const double halfWidth = std::ceil(std::max(markReach, a.caption.isEmpty() ? 0.0 : capsuleSize.width() / 2.0));
    const double above = std::ceil(a.caption.isEmpty() ? markReach : radius + 2.0 + capsuleSize.height());
    const double below = std::ceil(markReach);
    const qreal dpr = devicePixelRatioF();
    Sprite sprite;
    sprite.anchor = QPointF(halfWidth, above);
    sprite.image = QImage(QSizeF(2 * halfWidth, above + below).toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
    sprite.image.setDevicePixelRatio(dpr);
    sprite.image.fill(Qt::transparent);
    QPainter p(&sprite.image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = sprite.anchor;
    if (a.kind == MapAnnotation::Kind::dot) {
        const double w = std::max(0.0, a.outlineWidth);
        p.setBrush(a.fill);
        if (w > 0.0) p.setPen(QPen(a.outline, w));
        else p.setPen(Qt::NoPen);
        p.drawEllipse(c, radius - w / 2.0, radius - w / 2.0);
    } else {
        if (a.shadow) {
            QRadialGradient glow(c, radius + 2.0);
            glow.setColorAt(0.0, style::shadowColor());
            glow.setColorAt(radius / (radius + 2.0), style::shadowColor());
            glow.setColorAt(1.0, QColor(0, 0, 0, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(c, radius + 2.0, radius + 2.0);
        }
        if (a.backing.isValid()) {
            const double r = std::max(0.0, radius - a.backingInset);
            p.setPen(Qt::NoPen);
            p.setBrush(a.backing);
            p.drawEllipse(c, r, r);
        }
        SymbolIcons::paint(p, QRectF(c.x() - radius, c.y() - radius, a.symbolSize, a.symbolSize), a.symbol, a.tint,
                           a.secondary);
    }
    if (!a.caption.isEmpty()) {
        const QRectF capsule(QPointF(c.x() - capsuleSize.width() / 2.0, c.y() - radius - 2.0 - capsuleSize.height()),
                             capsuleSize);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 191));
        p.drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        p.setPen(Qt::white);
        p.setFont(captionFont);
        p.drawText(capsule, Qt::AlignCenter, a.caption);
    }
    return sprite;
}

void MapCanvas::paintAnnotations(QPainter& p)
{
    if (content_.annotations.empty()) return;
    const QRectF view = QRectF(rect()).adjusted(-200, -100, 200, 100);
    QHash<QString, Sprite> used;
    for (const MapAnnotation& a : content_.annotations) {
        if (!finite(a.coordinate)) continue;
        const QPointF c = pointFor(a.coordinate);
        if (!view.contains(c)) continue;
        const QString key = spriteKey(a);
        auto it = used.find(key);
        if (it == used.end()) {
            const auto known = sprites_.constFind(key);
            it = used.insert(key, known != sprites_.constEnd() ? *known : makeSprite(a));
        }
        const QPointF at = c - it->anchor;
        p.drawImage(QPointF(std::round(at.x()), std::round(at.y())), it->image);
    }
    // Keep the drawings of the marks shown now; a scrubbed caption leaves only its latest text behind.
    sprites_ = std::move(used);
}

void MapCanvas::setMetricScale(bool metric)
{
    if (metric == metricScale_) return;
    metricScale_ = metric;
    update();
}

// The longest round distance that fits in 100 px.
std::pair<double, QString> MapCanvas::scaleBar() const
{
    const double mpp = WebMercator::metersPerPixel(WebMercator::unproject(center_).latitude, zoom_);
    const double unit = metricScale_ ? 1.0 : 0.3048; // metres per foot
    double length = niceBelow(100.0 * mpp / unit);
    QString label;
    if (metricScale_) {
        label = length >= 1000.0 ? QString::number(length / 1000.0) + QStringLiteral(" km")
                                 : QString::number(length) + QStringLiteral(" m");
    } else if (length >= 5280.0 / 2) {
        length = niceBelow(100.0 * mpp / 1609.344) * 1609.344 / unit;
        label = QString::number(length * unit / 1609.344) + QStringLiteral(" mi");
    } else {
        label = QString::number(length) + QStringLiteral(" ft");
    }
    return {length * unit / mpp, label};
}

void MapCanvas::paintControls(QPainter& p) const
{
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const QFontMetricsF metrics(small);

    // Scale bar at the leading top corner.
    const auto [px, label] = scaleBar();
    const QPointF origin(12.0, 12.0 + controlsTopInset_);
    if (std::isfinite(px) && px > 1.0) {
        p.setPen(QPen(QColor(255, 255, 255, 220), 4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(origin + QPointF(0, 14), origin + QPointF(px, 14));
        p.setPen(QPen(QColor(40, 40, 40), 2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(origin + QPointF(0, 14), origin + QPointF(px, 14));
        p.drawLine(origin + QPointF(1, 10), origin + QPointF(1, 16));
        p.drawLine(origin + QPointF(px - 1, 10), origin + QPointF(px - 1, 16));
        const QRectF text(origin.x(), origin.y() - 2, metrics.horizontalAdvance(label) + 6, metrics.height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 170));
        p.drawRoundedRect(text, 3, 3);
        p.setPen(QColor(40, 40, 40));
        p.drawText(text, Qt::AlignCenter, label);
    }

    // Compass below it: north is always up.
    const QPointF c(origin.x() + 15.0, origin.y() + 44.0);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(c, 15, 15);
    QPainterPath north;
    north.moveTo(c + QPointF(0, -10));
    north.lineTo(c + QPointF(4, 0));
    north.lineTo(c + QPointF(-4, 0));
    north.closeSubpath();
    QPainterPath south;
    south.moveTo(c + QPointF(0, 10));
    south.lineTo(c + QPointF(4, 0));
    south.lineTo(c + QPointF(-4, 0));
    south.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x2F, 0x2F));
    p.drawPath(north);
    p.setBrush(QColor(150, 150, 150));
    p.drawPath(south);

    // Attribution at the trailing bottom corner.
    const QString attribution = MapTileSource::attribution();
    const QSizeF size(metrics.horizontalAdvance(attribution) + 8, metrics.height() + 2);
    const QRectF box(width() - size.width(), height() - size.height(), size.width(), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 190));
    p.drawRect(box);
    p.setPen(QColor(50, 50, 50));
    p.drawText(box, Qt::AlignCenter, attribution);
}

} // namespace ridgeloom
