#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

class MapCanvas;
class MapTileSource;

// The map side of the detail pane: the ride's route line on the tiled map, under the camera the pane's state
// sets. The camera is set afresh for every ride, so the previous ride's camera never carries over.
class DetailMapPane : public QWidget {
    Q_OBJECT
public:
    explicit DetailMapPane(std::shared_ptr<MapTileSource> tiles, QWidget* parent = nullptr);

    void setRoute(const std::vector<LocationCoordinate2D>& coordinates);
    void setCamera(const MapCameraPosition& camera);
    const MapCameraPosition& camera() const { return camera_; }
    MapCanvas* canvas() const { return canvas_; }

private:
    MapCanvas* canvas_ = nullptr;
    MapCameraPosition camera_;
};

} // namespace ridgeloom
