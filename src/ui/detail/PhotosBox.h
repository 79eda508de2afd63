#pragma once

#include "platform/data/Schema.h"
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
    // An added photo's position for the activity `ride` the photos were added to, when it has no route (at
    // most once per import, after its save). The pane may show another activity by then.
    void locationSuggested(const ridgeloom::data::PersistentIdentifier& ride, double latitude, double longitude);

private:
    RideDetailModel& model_;
    RidePhotosSection* section_ = nullptr;
};

} // namespace ridgeloom
