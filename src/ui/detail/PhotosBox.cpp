#include "ui/detail/PhotosBox.h"

#include <QVBoxLayout>

#include "ui/components/RidePhotosSection.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

PhotosBox::PhotosBox(RideDetailModel& model, QWidget* parent) : TitledBox(QStringLiteral("Photos"), parent), model_(model)
{
    setObjectName(QStringLiteral("photosBox"));
    contentLayout()->setContentsMargins(10, 4, 10, 4);
    RidePhotosSection::Options options;
    options.model.logger = &model_.logger();
    section_ = new RidePhotosSection(model_.modelContext(), options, this);
    section_->setOnLocationSuggested([this](const data::PersistentIdentifier& ride, double latitude, double longitude) {
        emit locationSuggested(ride, latitude, longitude);
    });
    addWidget(section_);
}

void PhotosBox::refresh()
{
    section_->setRide(model_.ride());
}

} // namespace ridgeloom
