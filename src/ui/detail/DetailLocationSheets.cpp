#include "ui/detail/DetailLocationSheets.h"

#include "ui/components/RegeocodeLocationSheet.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

DetailLocationSheets::DetailLocationSheets(RideDetailModel& model, QWidget* host)
    : QObject(host), model_(model), host_(host)
{
    connect(&model_, &RideDetailModel::presentationChanged, this, &DetailLocationSheets::refresh);
}

void DetailLocationSheets::refresh()
{
    if (model_.showRegeocodeSheet && !regeocode_ && model_.ride()) {
        RegeocodeLocationModel::Options options;
        options.logger = &model_.logger();
        options.services = &model_.placeServices();
        regeocode_ = new RegeocodeLocationSheet(model_.modelContext(), model_.ride(), options, host_);
        regeocode_->setAttribute(Qt::WA_DeleteOnClose);
        connect(regeocode_, &QDialog::finished, this, [this] {
            model_.showRegeocodeSheet = false;
            emit model_.presentationChanged();
        });
        regeocode_->open();
    }
}

} // namespace ridgeloom
