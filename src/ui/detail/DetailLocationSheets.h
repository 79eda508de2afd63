#pragma once

#include <QObject>
#include <QPointer>

#include "ui/components/RegeocodeLocationSheet.h"

namespace ridgeloom {

class RideDetailModel;

// Presents the pane's location sheets while their flags are set: the re-geocode sheet for the shown activity.
// A closed sheet clears its flag.
class DetailLocationSheets : public QObject {
    Q_OBJECT
public:
    DetailLocationSheets(RideDetailModel& model, QWidget* host);

    RegeocodeLocationSheet* regeocodeSheet() const { return regeocode_; }

private:
    void refresh();

    RideDetailModel& model_;
    QWidget* host_;
    QPointer<RegeocodeLocationSheet> regeocode_;
};

} // namespace ridgeloom
