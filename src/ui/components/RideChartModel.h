#pragma once

#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

#include "analysis/UnitSystem.h"
#include "platform/time/Date.h"
#include "platform/ui/ChartContent.h"
#include "store/RoutePoint.h"

namespace ridgeloom {

// A point of the activity chart: x in minutes since the plot's origin, y in the units of the vertical range.
using PlotPoint = ChartPoint;

// What the host gives the activity chart.
struct RideChartInputs {
    std::vector<HeartRateSample> samples;
    std::vector<RoutePoint> routePoints;
    std::vector<PowerSample> powerSamples;
    std::vector<CadenceSample> cadenceSamples;
    bool showCadence = false;   // the setting showCadenceOnChart
    Date startDate;             // the activity's start
    double averageHR = 0.0;     // beats per minute; 0 when the activity has none
    double maxHR = 0.0;         // kept, not drawn
    UnitSystem unitSystem = UnitSystem::imperial;
};

// The colour of the left series: the foreground colour for elevation, blue for power.
enum class ChartLineColor { primary, blue };

// The activity chart's state without widgets: the prepared plot (power or elevation on the left, heart rate
// and cadence rescaled into the left range), its axis ticks and labels, and the scrubber position the chart
// shares with its host.
//
// The scrubber is bound two-way: the host sets it with setScrubberProgress/setScrubberSettled, the chart
// writes it from the pointer; every change is signalled once, and setting an unchanged value signals nothing,
// so connecting both ways does not loop.
class RideChartModel : public QObject {
    Q_OBJECT
public:
    // No drawn series holds more points than this.
    static constexpr size_t maxPlotPoints = 150;
    static constexpr double leftRangeMargin = 20.0;
    static constexpr double heartRateMargin = 10.0;
    static constexpr double cadenceMargin = 5.0;

    explicit RideChartModel(QObject* parent = nullptr);

    const RideChartInputs& inputs() const { return inputs_; }
    // Takes new inputs. Once the chart is shown, any change of what preparePlot reads (every series, the
    // cadence setting, the start date, the average heart rate, the unit system) prepares the plot again in a
    // task on the main thread.
    void setInputs(RideChartInputs inputs);

    // The placeholder was shown: the first preparation runs in a task on the main thread.
    void placeholderShown();

    // Reads the inputs and writes the whole plot state, then signals plotChanged. Synchronous.
    void preparePlot();
    // At most maxPlotPoints points: the point at min(n - 1, ⌊n / 150 × i⌋) for i = 0 … 149.
    static std::vector<PlotPoint> decimateSeries(const std::vector<PlotPoint>& series);

    const std::vector<PlotPoint>& hrPlot() const { return hrPlot_; }
    const std::vector<PlotPoint>& leftPlot() const { return leftPlot_; }
    const std::vector<PlotPoint>& cadencePlot() const { return cadencePlot_; }
    double avgHRScaled() const { return avgHRScaled_; }
    double xMax() const { return xMax_; }
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    double hrAxisLow() const { return hrAxisLow_; }
    double hrAxisHigh() const { return hrAxisHigh_; }
    bool hasLeftData() const { return hasLeftData_; }
    const QString& leftAxisUnit() const { return leftAxisUnit_; }
    ChartLineColor leftLineColor() const { return leftLineColor_; }
    bool dataReady() const { return dataReady_; }

    // The horizontal domain's upper end: at least one minute.
    double xDomainMax() const;
    // Vertical positions of the trailing heart-rate ticks: whole tens about a quarter of the range apart,
    // mapped into yMin … yMax. Empty without left data or without a heart-rate range.
    std::vector<double> heartRateAxisValues() const;
    // "1250 W": the whole part of a leading tick and the unit.
    QString leadingLabel(double value) const;
    // "150 bpm": a trailing tick in beats per minute, mapped back from the left range when there is one.
    QString trailingLabel(double value) const;

    // The scrubber: a fraction 0…1 of the time axis, or nothing for no scrubber; settled once a drag ended.
    std::optional<double> scrubberProgress() const { return scrubberProgress_; }
    bool scrubberSettled() const { return scrubberSettled_; }
    void setScrubberProgress(std::optional<double> progress);
    void setScrubberSettled(bool settled);
    // The minute the scrubber line stands at: progress × xMax.
    std::optional<double> scrubberMinute() const;

    // Gesture handlers. pointerX and plotFrame are in the same (the overlay's) coordinates; without a frame,
    // or with a frame of no width, a drag only unsettles the scrubber.
    void scrubberDragChanged(double pointerX, std::optional<QRectF> plotFrame);
    void scrubberDragEnded();
    void scrubberTapped();

signals:
    void plotChanged();
    void scrubberProgressChanged(std::optional<double> progress);
    void scrubberSettledChanged(bool settled);

private:
    void schedulePreparation();

    RideChartInputs inputs_;
    std::vector<PlotPoint> hrPlot_;
    std::vector<PlotPoint> leftPlot_;
    std::vector<PlotPoint> cadencePlot_;
    double avgHRScaled_ = 0.0;
    double xMax_ = 0.0;
    double yMin_ = 0.0;
    double yMax_ = 100.0;
    double hrAxisLow_ = 0.0;
    double hrAxisHigh_ = 200.0;
    bool hasLeftData_ = false;
    QString leftAxisUnit_;
    ChartLineColor leftLineColor_ = ChartLineColor::primary;
    bool dataReady_ = false;
    bool preparationPending_ = false;

    std::optional<double> scrubberProgress_;
    bool scrubberSettled_ = false;
};

} // namespace ridgeloom
