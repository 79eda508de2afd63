#pragma once

#include <QWidget>

#include <vector>

#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

// The map side of the detail pane: the ride's route line under the camera the pane's state sets. It is
// re-created for every ride (the pane keys it by rideID), so a camera never carries over to the next ride.
//
// Until the tiled map canvas is available it draws the route on a plain background in the same Web
// Mercator projection; its interface (route, camera) is what the canvas will take.
class DetailMapPane : public QWidget {
    Q_OBJECT
public:
    explicit DetailMapPane(QWidget* parent = nullptr);

    void setRoute(std::vector<LocationCoordinate2D> coordinates);
    void setCamera(const MapCameraPosition& camera);
    const MapCameraPosition& camera() const { return camera_; }

    // Web Mercator: longitude and latitude to the unit square, x to the east and y to the south.
    static QPointF project(const LocationCoordinate2D& c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The part of the unit square the widget shows.
    QRectF visibleWorld() const;

    std::vector<LocationCoordinate2D> route_;
    std::vector<QPointF> projected_; // route_ in the unit square, projected once per route
    MapCameraPosition camera_;
};

} // namespace ridgeloom
