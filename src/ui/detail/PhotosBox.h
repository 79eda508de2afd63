#pragma once

#include "platform/ui/TitledBox.h"

class QLabel;

namespace ridgeloom {

class RideDetailModel;

// The "Photos" box. It will host the photos section; for now it tells how many photos are stored.
class PhotosBox : public TitledBox {
    Q_OBJECT
public:
    PhotosBox(RideDetailModel& model, QWidget* parent = nullptr);

    void refresh();
    QLabel* countLabel() const { return count_; }

private:
    RideDetailModel& model_;
    QLabel* count_ = nullptr;
};

} // namespace ridgeloom
