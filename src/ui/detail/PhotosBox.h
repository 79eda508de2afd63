#pragma once

#include "platform/ui/TitledBox.h"

namespace ridgeloom {

class RideDetailModel;
class RidePhotosSection;

// The "Photos" box: the photos section of the shown activity.
class PhotosBox : public TitledBox {
    Q_OBJECT
public:
    PhotosBox(RideDetailModel& model, QWidget* parent = nullptr);

    void refresh();
    RidePhotosSection* section() const { return section_; }

signals:
    // An added photo's position for an activity without a route (at most once per import, after its save).
    void locationSuggested(double latitude, double longitude);

private:
    RideDetailModel& model_;
    RidePhotosSection* section_ = nullptr;
};

} // namespace ridgeloom
