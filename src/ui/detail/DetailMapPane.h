#pragma once

#include <QRectF>
#include <QWidget>

class QPushButton;

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/MapCanvas.h"
#include "ui/detail/DetailMapContent.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

class MapTileSource;

// The map side of the detail pane: the ride's route line on the tiled map, under the camera the pane's state
// sets, with the highlights and markers of the pane's state over it. The camera is set afresh for every ride,
// so the previous ride's camera never carries over. The compass and the scale bar sit at the leading edge.
// The split preview marker is never left under a sheet: the map pans to show it where nothing covers the map.
class DetailMapPane : public QWidget {
    Q_OBJECT
public:
    // How the marks are drawn.
    static const QColor routeColor;
    static const QColor highlightColor;
    static const QColor markerRed;
    static constexpr double routeWidth = 4.0;
    static constexpr double highlightWidth = 6.0;
    static constexpr double dotDiameter = 14.0;
    static constexpr double dotOutline = 2.0;
    static constexpr double symbolSize = 26.0; // the title text size's symbols
    static constexpr double pinBackingInset = 4.0;

    explicit DetailMapPane(std::shared_ptr<MapTileSource> tiles, QWidget* parent = nullptr);

    void setRoute(const std::vector<LocationCoordinate2D>& coordinates);
    // What is drawn over the tiles besides the route.
    void setContent(DetailMapContent content);
    void setCamera(const MapCameraPosition& camera);
    const MapCameraPosition& camera() const { return camera_; }
    MapCanvas* canvas() const { return canvas_; }
    // The button at the bottom-trailing corner that opens the location picker; hidden without a label.
    void setLocationButtonLabel(const std::optional<QString>& label);
    QPushButton* locationButton() const { return locationButton_; }

    // The canvas's content for a route line and the pane's content, in drawing order.
    static MapContent canvasContent(const MapPolyline& route, const DetailMapContent& content);

    // The part of the map (canvas positions) that no open dialog of this window covers: beside each dialog that
    // lies over the map, the largest free strip. Empty when dialogs cover it all.
    QRectF uncoveredArea() const;

signals:
    void locationButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // While the split marker shows, the map keeps it in view beside the sheets over it (the split sheet among
    // them), following it as the slider moves it and as the sheets are shown, moved or resized.
    void keepSplitMarkerInView();

    MapCanvas* canvas_ = nullptr;
    QPushButton* locationButton_ = nullptr;
    MapCameraPosition camera_;
    MapPolyline route_;
    DetailMapContent content_;
    bool watchingSheets_ = false;
};

} // namespace ridgeloom
