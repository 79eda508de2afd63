#pragma once

#include <QPointF>
#include <QWidget>

#include "platform/ui/ChartWidget.h"
#include "ui/components/RideChartModel.h"

namespace ridgeloom {

// The activity chart: power or elevation, heart rate and cadence over minutes, with the scrubber the user drags
// across it. Shows nothing until the plot is first prepared. The host gives the inputs and binds the scrubber
// through model(); the widget only draws the model and turns pointer input into its gesture handlers:
// a press and every movement move the scrubber (no minimum distance), a release after a movement settles it,
// a release where the press was (a tap) clears it.
class RideChartView : public QWidget {
    Q_OBJECT
public:
    static const QColor red;
    static const QColor blue;
    static const QColor green;
    static const QColor gray;
    // A release no farther than this from its press, with no movement beyond it in between, is a tap.
    static constexpr double tapSlop = 2.0;

    explicit RideChartView(QWidget* parent = nullptr);
    // The chart's labels read the model, so the chart goes first.
    ~RideChartView() override;

    RideChartModel& model() { return model_; }
    const RideChartModel& model() const { return model_; }
    ChartWidget* chart() const { return chart_; }
    // The plot area in this widget's coordinates; nothing while the placeholder shows or before layout.
    std::optional<QRectF> plotFrame() const;

    // The marks, domains and axes of a prepared plot, with `primary` as the foreground colour.
    static ChartContent chartContent(const RideChartModel& model, const QColor& primary);
    // The scrubber line, drawn over everything: none without a scrubber position.
    static std::vector<ChartMark> scrubberMarks(const RideChartModel& model);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refreshPlot();
    void refreshScrubber();

    RideChartModel model_;
    ChartWidget* chart_ = nullptr;
    std::optional<QPointF> pressedAt_;
    bool moved_ = false;
};

} // namespace ridgeloom
