#include "ui/detail/DetailMapPane.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ridgeloom {

DetailMapPane::DetailMapPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("detailMap"));
    setMinimumWidth(int(RideDetailModel::mapMinWidth / 2));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DetailMapPane::setRoute(std::vector<LocationCoordinate2D> coordinates)
{
    route_ = std::move(coordinates);
    projected_.clear();
    projected_.reserve(route_.size());
    for (const LocationCoordinate2D& c : route_) projected_.push_back(project(c));
    update();
}

void DetailMapPane::setCamera(const MapCameraPosition& camera)
{
    camera_ = camera;
    update();
}

QPointF DetailMapPane::project(const LocationCoordinate2D& c)
{
    const double lat = std::clamp(c.latitude, -85.05112878, 85.05112878) * std::numbers::pi / 180.0;
    const double x = (c.longitude + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0;
    return {x, y};
}

namespace {

QRectF worldRect(const CoordinateRegion& r)
{
    const QPointF a = DetailMapPane::project(
        {r.center.latitude + r.span.latitudeDelta / 2, r.center.longitude - r.span.longitudeDelta / 2});
    const QPointF b = DetailMapPane::project(
        {r.center.latitude - r.span.latitudeDelta / 2, r.center.longitude + r.span.longitudeDelta / 2});
    return QRectF(a, b).normalized();
}

} // namespace

QRectF DetailMapPane::visibleWorld() const
{
    // The automatic camera fits the route.
    const std::optional<CoordinateRegion> region = camera_.region ? camera_.region : RideDetailData::mapRegion(route_);
    QRectF area = region ? worldRect(*region) : QRectF(0, 0, 1, 1);
    // Widen one axis so the area keeps the widget's aspect ratio.
    const double aspect = height() > 0 ? double(width()) / height() : 1.0;
    if (area.height() <= 0 || area.width() <= 0) area = QRectF(area.center() - QPointF(1e-4, 1e-4), QSizeF(2e-4, 2e-4));
    if (area.width() / area.height() < aspect) {
        const double w = area.height() * aspect;
        area = QRectF(area.center().x() - w / 2, area.top(), w, area.height());
    } else {
        const double h = area.width() / aspect;
        area = QRectF(area.left(), area.center().y() - h / 2, area.width(), h);
    }
    return area;
}

void DetailMapPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xE8, 0xE6, 0xDF));
    if (route_.size() < 2) return;
    const QRectF world = visibleWorld();
    const double sx = width() / world.width();
    const double sy = height() / world.height();
    // Points closer than half a pixel to the last one drawn add nothing to the line.
    QPolygonF line;
    for (const QPointF& w : projected_) {
        const QPointF at((w.x() - world.left()) * sx, (w.y() - world.top()) * sy);
        if (!line.isEmpty() && std::abs(at.x() - line.back().x()) < 0.5 && std::abs(at.y() - line.back().y()) < 0.5)
            continue;
        line << at;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1E, 0x6F, 0xE8), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(line);
}

} // namespace ridgeloom
