#pragma once

#include "ui/detail/StatRowsBox.h"

class QComboBox;
class QLabel;

namespace ridgeloom {

class RideDetailModel;

// The "Summary" box: the activity row with its type picker, then the summary's statistic rows.
class SummaryBox : public StatRowsBox {
    Q_OBJECT
public:
    SummaryBox(RideDetailModel& model, QWidget* parent = nullptr);

    // Reads the ride and the pane's fields again.
    void refresh();

    QComboBox* activityPicker() const { return picker_; }

private:
    RideDetailModel& model_;
    QLabel* symbol_ = nullptr;
    QComboBox* picker_ = nullptr;
    QString shownSymbol_;
};

} // namespace ridgeloom
