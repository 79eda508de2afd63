#include "ui/detail/PhotosBox.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/detail/RideDetailModel.h"
#include "ui/detail/RideDetailSections.h"

namespace ridgeloom {

PhotosBox::PhotosBox(RideDetailModel& model, QWidget* parent) : TitledBox(QStringLiteral("Photos"), parent), model_(model)
{
    setObjectName(QStringLiteral("photosBox"));
    contentLayout()->setContentsMargins(10, 4, 10, 4);
    count_ = new QLabel(this);
    count_->setForegroundRole(QPalette::PlaceholderText);
    addWidget(count_);
}

void PhotosBox::refresh()
{
    count_->setText(RideDetailSections::photoCountText(model_.photoCount()));
}

} // namespace ridgeloom
