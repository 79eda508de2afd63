#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;

namespace ridgeloom {

class RideChartView;

// The detail pane's chart box: a title row (the chart's title, and on the right the clock time under the
// scrubber when there is one) over the activity chart, 160 pixels high.
class RideChartBox : public QFrame {
    Q_OBJECT
public:
    static constexpr int chartHeight = 160;

    explicit RideChartBox(QWidget* parent = nullptr);

    RideChartView* chart() const { return chart_; }
    void setTitle(const QString& title);
    // Nothing hides the clock time.
    void setClockTime(const std::optional<QString>& clockTime);

    QLabel* titleLabel() const { return title_; }
    QLabel* clockTimeLabel() const { return clockTime_; }

private:
    QLabel* title_ = nullptr;
    QLabel* clockTime_ = nullptr;
    RideChartView* chart_ = nullptr;
};

} // namespace ridgeloom
