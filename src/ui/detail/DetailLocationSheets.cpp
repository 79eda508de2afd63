#include "ui/detail/DetailLocationSheets.h"

#include "ui/MapScaleUnits.h"
#include "ui/components/RegeocodeLocationSheet.h"
#include "platform/geocoding/CachingGeocoder.h"
#include "ui/detail/LocationPlacement.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/Questions.h"

namespace ridgeloom {

DetailLocationSheets::DetailLocationSheets(RideDetailModel& model, std::shared_ptr<MapTileSource> tiles, QWidget* host)
    : QObject(host), model_(model), host_(host), tiles_(std::move(tiles))
{
    connect(&model_, &RideDetailModel::presentationChanged, this, &DetailLocationSheets::refresh);
}

void DetailLocationSheets::refresh()
{
    if (model_.showLocationEditor() && !picker_ && model_.ride()) {
        const LocationCoordinate2D start = LocationPlacement::pickerInitialCoordinate(model_);
        RideDetailModel* model = &model_;
        const auto onCommit = [model](MapCoordinate c) {
            LocationPlacement::applyLocation(*model, LocationPlacement::Source::picker, c.latitude, c.longitude);
        };
        geocoding::ForwardGeocoder& geocoder = geocoder_ ? *geocoder_ : geocoding::CachingGeocoder::shared();
        picker_ = new LocationPickerSheet({start.latitude, start.longitude}, onCommit, geocoder, tiles_, host_);
        picker_->setAttribute(Qt::WA_DeleteOnClose);
        followUnitSystem(*picker_->map(), model_.defaults());
        connect(picker_, &QDialog::finished, this, [this] {
            model_.setShowLocationEditor(false);
        });
        Questions::open(*picker_);
    }
    if (model_.showRegeocodeSheet() && !regeocode_ && model_.ride()) {
        RegeocodeLocationModel::Options options;
        options.logger = &model_.logger();
        options.services = &model_.placeServices();
        regeocode_ = new RegeocodeLocationSheet(model_.modelContext(), model_.ride(), options, host_);
        regeocode_->setAttribute(Qt::WA_DeleteOnClose);
        connect(&regeocode_->model(), &RegeocodeLocationModel::saveFailed, &model_, &RideDetailModel::tellSaveFailure);
        connect(regeocode_, &QDialog::finished, this, [this] {
            model_.setShowRegeocodeSheet(false);
        });
        Questions::open(*regeocode_);
    }
}

} // namespace ridgeloom
