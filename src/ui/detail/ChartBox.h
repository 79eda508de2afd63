#pragma once

#include "platform/ui/TitledBox.h"

class QLabel;

namespace ridgeloom {

class RideDetailModel;

// The chart box: its title row (the chart's title, and the clock time under a settled scrubber) above the
// activity chart, 160 points high.
class ChartBox : public TitledBox {
    Q_OBJECT
public:
    static constexpr int chartHeight = 160;

    ChartBox(RideDetailModel& model, QWidget* parent = nullptr);

    // The activity chart goes here: it draws the model's series and binds its scrubber to the model's
    // scrubberProgress and scrubberSettled (setScrubberProgress, setScrubberSettled, scrubberChanged).
    // The box takes ownership and fixes the widget's height.
    void setChart(QWidget* chart);
    QWidget* chart() const { return chart_; }

    void refreshTitle();
    void refreshClock();

    QLabel* titleText() const { return title_; }
    QLabel* clockText() const { return clock_; }

private:
    RideDetailModel& model_;
    QLabel* title_ = nullptr;
    QLabel* clock_ = nullptr;
    QWidget* chart_ = nullptr;
};

} // namespace ridgeloom
