#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "platform/geocoding/Geocoding.h"
#include "platform/ui/MapGeometry.h"

namespace ridgeloom {

// The state of the location picker: the map moves under a fixed pin, whose coordinate (the map's centre) is
// handed over by "Use This Location"; a search jumps the map to the first place found for a text. It stores
// nothing and holds no widgets.
class LocationPickerModel : public QObject {
    Q_OBJECT
public:
    // The span of the region the picker shows around a place, in degrees.
    static constexpr double span = 0.05;

    LocationPickerModel(MapCoordinate initialCoord, geocoding::ForwardGeocoder& geocoder, QObject* parent = nullptr);

    MapCoordinate initialCoord() const { return initialCoord_; }
    MapCoordinate currentCenter() const { return currentCenter_; }
    // The region the map is asked to show; none: the map chooses.
    const std::optional<MapRegion>& cameraPosition() const { return cameraPosition_; }
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::optional<QString>& searchError() const { return searchError_; }
    // The clear button shows while there is any search text (a space counts).
    bool showsClearButton() const { return !searchText_.isEmpty(); }

    // Each time the sheet is shown: the centre is the start coordinate, the camera the region around it.
    void centerOnInitialCoordinate();
    // The map finished a camera movement showing `visible`.
    void cameraMoveEnded(const MapRegion& visible);
    // Moves the camera to the first place found for the trimmed search text, or says why it cannot.
    [[nodiscard]] QCoro::Task<void> search();
    // The clear button: no text and no message; the map stays.
    void clearSearch();
    // The coordinate "Use This Location" hands over.
    MapCoordinate commit() const { return currentCenter_; }

    static MapRegion regionAround(MapCoordinate center);

signals:
    void cameraPositionChanged();
    void searchTextChanged();
    void searchErrorChanged();

private:
    void setSearchError(std::optional<QString> error);

    MapCoordinate initialCoord_;
    geocoding::ForwardGeocoder& geocoder_;
    MapCoordinate currentCenter_{0.0, 0.0};
    std::optional<MapRegion> cameraPosition_;
    QString searchText_;
    std::optional<QString> searchError_;
};

} // namespace ridgeloom
