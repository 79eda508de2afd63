/*
 * Keeps the picker's search text, search message, camera region and pin centre, and emits each
 * change signal only when the value differs. search() geocodes the trimmed text and, on a hit,
 * moves both the centre and the camera to the first place's coordinate; the view applies the
 * camera through cameraPositionChanged.
 */
#include "ui/components/LocationPickerModel.h"

#include <QPointer>

namespace ridgeloom {

LocationPickerModel::LocationPickerModel(MapCoordinate initialCoord, geocoding::ForwardGeocoder& geocoder,
                                         QObject* parent)
    : QObject(parent), initialCoord_(initialCoord), geocoder_(geocoder)
{
}

// The same span serves both extents, so a centre at (47.0, 8.0) gets a square of 0.05 degrees each
// way.
MapRegion LocationPickerModel::regionAround(MapCoordinate center) { return {center, span, span}; }

void LocationPickerModel::setSearchText(const QString& text)
{
    if (text == searchText_) return;
    searchText_ = text;
    emit searchTextChanged();
}

void LocationPickerModel::setSearchError(std::optional<QString> error)
{
    if (error == searchError_) return;
    searchError_ = std::move(error);
    emit searchErrorChanged();
}

void LocationPickerModel::centerOnInitialCoordinate()
{
    // The centre is reset with the camera, so a commit before any map move hands back the start
    // coordinate.
    currentCenter_ = initialCoord_;
    cameraPosition_ = regionAround(initialCoord_);
    emit cameraPositionChanged();
}

// Only the centre follows; the camera stays, so no cameraPositionChanged is emitted and nothing is
// sent back to the map.
void LocationPickerModel::cameraMoveEnded(const MapRegion& visible) { currentCenter_ = visible.center; }

QCoro::Task<void> LocationPickerModel::search()
{
    const QString trimmed = searchText_.trimmed();
    if (trimmed.isEmpty()) co_return;
    // The old message goes before the lookup, so a stale error does not stay beside a new search.
    setSearchError(std::nullopt);
    QPointer<LocationPickerModel> self(this);
    const geocoding::PlacemarksOutcome answer = co_await geocoder_.geocodeAddress(trimmed.toStdString());
    if (!self) co_return; // the sheet closed meanwhile
    if (!answer) {
        setSearchError(QString::fromStdString(geocoding::describe(answer.error())));
        co_return;
    }
    // A first match without a coordinate counts as no match at all.
    if (answer->empty() || !answer->front().coordinate) {
        setSearchError(QStringLiteral("No matches for \"") + trimmed + QStringLiteral("\"."));
        co_return;
    }
    const geocoding::Coordinate found = *answer->front().coordinate;
    // The pin stands on the place found, even where the map cannot centre it exactly.
    currentCenter_ = {found.latitude, found.longitude};
    cameraPosition_ = regionAround({found.latitude, found.longitude});
    emit cameraPositionChanged();
}

void LocationPickerModel::clearSearch()
{
    setSearchText(QString());
    setSearchError(std::nullopt);
}

} // namespace ridgeloom
