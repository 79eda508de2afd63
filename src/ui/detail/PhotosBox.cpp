/*
 * Puts a photos section for the model's ride inside a titled box. The section logs through the
 * detail model's logger and reads from the model's context. Its location suggestions are passed on
 * as this box's own signal.
 */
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
    connect(&section_->model(), &RidePhotosModel::locationSuggested, this, &PhotosBox::locationSuggested);
    addWidget(section_);
}

void PhotosBox::refresh()
{
    // Hands the section whichever ride the model holds now.
    section_->setRide(model_.ride());
}

} // namespace ridgeloom
