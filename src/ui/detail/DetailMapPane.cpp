#include "ui/detail/DetailMapPane.h"

#include <QVBoxLayout>

#include "platform/ui/MapCanvas.h"

namespace ridgeloom {

DetailMapPane::DetailMapPane(std::shared_ptr<MapTileSource> tiles, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("detailMap"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new MapCanvas(this, std::move(tiles));
    layout->addWidget(canvas_);
}

void DetailMapPane::setRoute(const std::vector<LocationCoordinate2D>& coordinates)
{
    MapPolyline line;
    line.coordinates.reserve(coordinates.size());
    for (const LocationCoordinate2D& c : coordinates) line.coordinates.push_back({c.latitude, c.longitude});
    line.color = QColor(0x1E, 0x6F, 0xE8);
    line.width = 4.0;
    MapContent content;
    if (line.coordinates.size() >= 2) content.polylines.push_back(std::move(line));
    canvas_->setContent(std::move(content));
}

void DetailMapPane::setCamera(const MapCameraPosition& camera)
{
    camera_ = camera;
    if (camera.region) {
        const CoordinateRegion& r = *camera.region;
        canvas_->setRegion({{r.center.latitude, r.center.longitude}, r.span.latitudeDelta, r.span.longitudeDelta});
    } else {
        canvas_->setAutomaticCamera();
    }
}

} // namespace ridgeloom
