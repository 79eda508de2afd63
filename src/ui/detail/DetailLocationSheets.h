#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "ui/components/LocationPickerSheet.h"
#include "ui/components/RegeocodeLocationSheet.h"

namespace ridgeloom {

class RideDetailModel;

// Presents the pane's location sheets while their flags are set: the location picker, whose committed
// coordinate places the shown activity, and the re-geocode sheet. A closed sheet clears its flag.
class DetailLocationSheets : public QObject {
    Q_OBJECT
public:
    // The picker's map draws `tiles`; its search asks the app's geocoder until told another.
    DetailLocationSheets(RideDetailModel& model, std::shared_ptr<MapTileSource> tiles, QWidget* host);

    void setForwardGeocoder(geocoding::ForwardGeocoder* geocoder) { geocoder_ = geocoder; }
    RegeocodeLocationSheet* regeocodeSheet() const { return regeocode_; }
    LocationPickerSheet* locationPicker() const { return picker_; }

private:
    void refresh();

    RideDetailModel& model_;
    QWidget* host_;
    std::shared_ptr<MapTileSource> tiles_;
    geocoding::ForwardGeocoder* geocoder_ = nullptr;
    QPointer<RegeocodeLocationSheet> regeocode_;
    QPointer<LocationPickerSheet> picker_;
};

} // namespace ridgeloom
