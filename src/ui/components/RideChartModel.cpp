/*
 * Turns the activity's samples into a ready-to-draw plot and holds the scrubber state shared with
 * the chart. placeholderShown schedules the first preparation; after that, setInputs schedules
 * another only when something the plot reads has changed, and preparationPending_ folds repeated
 * requests into one zero-delay timer run. preparePlot chooses power or else elevation as the left
 * series, rescales heart rate and cadence into its range, decimates each series and writes every
 * plot field before signalling plotChanged. The axis helpers and labels read those fields
 * afterwards, and the scrubber setters signal only on real changes.
 */
#include "ui/components/RideChartModel.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/json/Numbers.h"

namespace ridgeloom {

namespace {

// Equal for the chart: same length and, point by point, the same time and the same value.
template <class Sample, class Value>
bool sameSeries(const std::vector<Sample>& a, const std::vector<Sample>& b, Value value)
{
    // Passing both ends makes std::equal return false for differing lengths, so a series that only
    // grew counts as changed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Sample& p, const Sample& q) {
        return p.timestamp == q.timestamp && value(p) == value(q);
    });
}

bool samePlotInputs(const RideChartInputs& a, const RideChartInputs& b)
{
    // maxHR is not compared because preparePlot never reads it, so changing only it schedules no
    // preparation.
    return a.showCadence == b.showCadence && a.startDate == b.startDate && a.averageHR == b.averageHR &&
           a.unitSystem == b.unitSystem &&
           sameSeries(a.samples, b.samples, [](const HeartRateSample& s) { return s.bpm; }) &&
           sameSeries(a.powerSamples, b.powerSamples, [](const PowerSample& s) { return s.watts; }) &&
           sameSeries(a.cadenceSamples, b.cadenceSamples, [](const CadenceSample& s) { return s.spm; }) &&
           sameSeries(a.routePoints, b.routePoints, [](const RoutePoint& p) { return p.altitude; });
}

// The smallest and largest finite value of a series (list order, no sorting); nothing when it has none. A value
// that is not finite (a broken sample, wherever it stands) never becomes a bound.
template <class Sample, class Value>
std::optional<std::pair<double, double>> extent(const std::vector<Sample>& series, Value value)
{
    std::optional<std::pair<double, double>> range;
    for (const Sample& s : series) {
        const double v = value(s);
        if (!std::isfinite(v)) continue;
        // The first finite value seeds both bounds; the min and max below leave it unchanged for
        // that value.
        if (!range) range = std::pair{v, v};
        range->first = std::min(range->first, v);
        range->second = std::max(range->second, v);
    }
    return range;
}

// Further than this above or below sea level an altitude is a broken value, not a place on a route: it is left
// out of the elevation line, so one bad fix neither flattens the profile nor widens the axis labels.
constexpr double plausibleAltitudeMeters = 100'000.0;

// The whole part of a tick value, truncated toward zero. A value that arithmetic left a hair below a whole
// number (89.99999999999999 for a tick meant at 90) counts as that whole number.
std::string wholePart(double value)
{
    // A non-finite tick gets an empty label.
    if (!std::isfinite(value)) return {};
    const double nearest = std::round(value);
    // The tolerance scales with large values: near 1e6 anything within 0.001 of a whole number
    // snaps to it, while below 1 the tolerance is an absolute 1e-9.
    if (std::abs(value - nearest) <= 1e-9 * std::max(1.0, std::abs(value))) value = nearest;
    // Clamped to about ±9e18 so the cast to long long, whose limit is about 9.22e18, cannot
    // overflow.
    value = std::clamp(std::trunc(value), -9.0e18, 9.0e18);
    return numbers::formatInteger(static_cast<long long>(value));
}

} // namespace

RideChartModel::RideChartModel(QObject* parent) : QObject(parent) {}

void RideChartModel::setInputs(RideChartInputs inputs)
{
    // Compared before the move, since the next line empties inputs.
    const bool changed = !samePlotInputs(inputs_, inputs);
    inputs_ = std::move(inputs);
    // Before the first plot nothing is scheduled here; the first preparation, started by
    // placeholderShown, reads whatever inputs are current when it runs.
    if (changed && dataReady_) schedulePreparation();
}

void RideChartModel::placeholderShown()
{
    if (!dataReady_) schedulePreparation();
}

void RideChartModel::schedulePreparation()
{
    // A queued run reads inputs_ when it fires, so further requests before then add nothing.
    if (preparationPending_) return;
    preparationPending_ = true;
    // The flag is cleared before preparePlot, so a setInputs made in reaction to plotChanged can
    // queue another run; using this as context drops the call if the model is destroyed first.
    QTimer::singleShot(0, this, [this] {
        preparationPending_ = false;
        preparePlot();
    });
}

std::vector<PlotPoint> RideChartModel::decimateSeries(const std::vector<PlotPoint>& series)
{
    const size_t n = series.size();
    if (n <= maxPlotPoints) return series;
    std::vector<PlotPoint> out;
    out.reserve(maxPlotPoints);
    // Example: 600 points give stride 4 and indices 0, 4, … 596; 151 points give stride about
    // 1.0067, so i = 149 yields ⌊149.99⌋ = 149 and only the last point is dropped.
    const double stride = static_cast<double>(n) / static_cast<double>(maxPlotPoints);
    for (size_t i = 0; i < maxPlotPoints; ++i) {
        const auto index = static_cast<size_t>(stride * static_cast<double>(i));
        out.push_back(series[std::min(n - 1, index)]);
    }
    return out;
}

void RideChartModel::preparePlot()
{
    const RideChartInputs& in = inputs_;
    const bool imperial = in.unitSystem == UnitSystem::imperial;
    const double factor = imperial ? UnitSystem::feetPerMeter : 1.0;

    // Times earlier than this origin clamp to minute 0 in the minutes lambda.
    Date origin = in.startDate;
    if (!in.powerSamples.empty()) origin = in.powerSamples.front().timestamp;
    else if (!in.routePoints.empty()) origin = in.routePoints.front().timestamp;
    else if (!in.samples.empty()) origin = in.samples.front().timestamp;
    const auto minutes = [origin](Date t) {
        const double m = (t - origin) / 60.0;
        return m < 0 ? 0.0 : m;
    };

    // Left series: power when there is any, else elevation.
    std::vector<PlotPoint> left;
    QString unit;
    ChartLineColor color;
    if (!in.powerSamples.empty()) {
        left.reserve(in.powerSamples.size());
        for (const PowerSample& s : in.powerSamples) left.push_back({minutes(s.timestamp), s.watts});
        unit = QStringLiteral("W");
        color = ChartLineColor::blue;
    } else {
        left.reserve(in.routePoints.size());
        for (const RoutePoint& p : in.routePoints)
            if (std::abs(p.altitude) <= plausibleAltitudeMeters) left.push_back({minutes(p.timestamp), p.altitude * factor});
        unit = imperial ? QStringLiteral("ft") : QStringLiteral("m");
        color = ChartLineColor::primary;
    }
    left = decimateSeries(left);
    const bool hasLeft = !left.empty();
    // Without any left point the range defaults to -20 … 1020, which is 0 … 1000 plus the margin.
    double leftMin = -leftRangeMargin;
    double leftMax = 1000.0 + leftRangeMargin;
    // Example: power from 80 to 400 W gives a left range of 60 … 420.
    if (const auto range = extent(left, [](const PlotPoint& p) { return p.y; })) {
        leftMin = range->first - leftRangeMargin;
        leftMax = range->second + leftRangeMargin;
    }

    // Heart rate, over the full list, rescaled into the left range when there is one.
    double hrLow = 0.0;
    double hrHigh = 210.0;
    if (const auto range = extent(in.samples, [](const HeartRateSample& s) { return s.bpm; })) {
        hrLow = std::max(0.0, range->first - heartRateMargin);
        hrHigh = range->second + heartRateMargin;
    }
    const double hrRange = hrHigh - hrLow;
    const bool rescaleHR = hasLeft && hrRange > 0;
    // Maps bpm linearly from hrLow … hrHigh onto leftMin … leftMax. Example: heart rate 100 … 170
    // gives 90 … 180; with a left range of 60 … 420, 135 bpm lands at 60 + 360 × 45 / 90 = 240.
    // Without left data values stay in bpm.
    const auto scaleHR = [&](double bpm) { return rescaleHR ? leftMin + (leftMax - leftMin) * (bpm - hrLow) / hrRange : bpm; };
    std::vector<PlotPoint> hr;
    hr.reserve(in.samples.size());
    for (const HeartRateSample& s : in.samples) hr.push_back({minutes(s.timestamp), scaleHR(s.bpm)});
    hr = decimateSeries(hr);
    // A zero or negative average is passed through unmapped, so it still reads as no average.
    const double avgScaled = in.averageHR > 0 ? scaleHR(in.averageHR) : in.averageHR;

    // Cadence, rescaled into the left range (or the heart-rate range without a left series).
    std::vector<PlotPoint> cadence;
    const auto cadenceRange = extent(in.cadenceSamples, [](const CadenceSample& s) { return s.spm; });
    // The margin keeps cadHigh − cadLow at least 10, so the division below never divides by zero.
    if (in.showCadence && cadenceRange) {
        const auto range = *cadenceRange;
        const double cadLow = range.first - cadenceMargin;
        const double cadHigh = range.second + cadenceMargin;
        // Without a left series cadence targets the heart-rate bounds, 0 … 210 when there is no
        // heart rate either.
        const double targetLow = hasLeft ? leftMin : hrLow;
        const double targetHigh = hasLeft ? leftMax : hrHigh;
        cadence.reserve(in.cadenceSamples.size());
        for (const CadenceSample& s : in.cadenceSamples)
            cadence.push_back(
                {minutes(s.timestamp), targetLow + (targetHigh - targetLow) * (s.spm - cadLow) / (cadHigh - cadLow)});
        cadence = decimateSeries(cadence);
    }

    double xMax = 0.0;
    // Takes each series' last point; decimation can drop a series' true last point, so xMax may
    // fall slightly short of the activity's end.
    for (const auto* series : {&left, &hr, &cadence})
        if (!series->empty()) xMax = std::max(xMax, series->back().x);

    leftPlot_ = std::move(left);
    hrPlot_ = std::move(hr);
    cadencePlot_ = std::move(cadence);
    avgHRScaled_ = avgScaled;
    xMax_ = xMax;
    hrAxisLow_ = hrLow;
    hrAxisHigh_ = hrHigh;
    hasLeftData_ = hasLeft;
    leftAxisUnit_ = unit;
    leftLineColor_ = color;
    // With neither left nor heart-rate points the previous vertical range is kept.
    if (hasLeft) {
        yMin_ = leftMin;
        yMax_ = leftMax;
    } else if (!hrPlot_.empty()) {
        yMin_ = hrLow;
        yMax_ = hrHigh;
    }
    // Once set, dataReady_ stays true, which switches setInputs to re-preparing on change.
    dataReady_ = true;
    emit plotChanged();
}

double RideChartModel::xDomainMax() const
{
    // A one-minute floor keeps the horizontal domain non-empty for an empty or instant activity.
    return std::max(xMax_, 1.0);
}

std::vector<double> RideChartModel::heartRateAxisValues() const
{
    std::vector<double> values;
    const double range = hrAxisHigh_ - hrAxisLow_;
    if (!hasLeftData_ || !(range > 0) || !std::isfinite(range)) return values;
    // The step is a quarter of the range rounded up to a multiple of ten. Example: 90 … 180 gives
    // step ⌈2.25⌉ × 10 = 30 and ticks at 90, 120, 150, 180, each mapped into yMin … yMax.
    const double step = std::ceil(range * 0.25 / 10.0) * 10.0;
    for (double b = step * std::ceil(hrAxisLow_ / step); b <= hrAxisHigh_; b += step)
        values.push_back(yMin_ + (yMax_ - yMin_) * (b - hrAxisLow_) / range);
    return values;
}

QString RideChartModel::leadingLabel(double value) const
{
    return QString::fromStdString(wholePart(value)) + QLatin1Char(' ') + leftAxisUnit_;
}

QString RideChartModel::trailingLabel(double value) const
{
    double bpm = value;
    if (hasLeftData_) {
        const double span = yMax_ - yMin_;
        // Reverses the heart-rate rescaling: a position at fraction f of yMin … yMax reads as the
        // bpm at the same fraction of the heart-rate range.
        const double f = span > 0 ? (value - yMin_) / span : 0.0;
        bpm = hrAxisLow_ + (hrAxisHigh_ - hrAxisLow_) * f;
    }
    return QString::fromStdString(wholePart(bpm)) + QStringLiteral(" bpm");
}

void RideChartModel::setScrubberProgress(std::optional<double> progress)
{
    // An unchanged value returns without a signal, which stops the two-way binding from looping.
    if (progress == scrubberProgress_) return;
    scrubberProgress_ = progress;
    emit scrubberProgressChanged(progress);
}

void RideChartModel::setScrubberSettled(bool settled)
{
    if (settled == scrubberSettled_) return;
    scrubberSettled_ = settled;
    emit scrubberSettledChanged(settled);
}

std::optional<double> RideChartModel::scrubberMinute() const
{
    if (!scrubberProgress_) return std::nullopt;
    // Example: progress 0.5 on a 90-minute plot puts the line at minute 45.
    return *scrubberProgress_ * xMax_;
}

void RideChartModel::scrubberDragChanged(double pointerX, std::optional<QRectF> plotFrame)
{
    // Unsettles first, so even a drag without a usable frame clears the settled state.
    setScrubberSettled(false);
    if (!plotFrame || !(plotFrame->width() > 0)) return;
    // Example: a frame starting at x 40, 200 wide, with the pointer at 140 gives 0.5; positions
    // outside the frame clamp to 0 or 1.
    const double progress = (pointerX - plotFrame->left()) / plotFrame->width();
    setScrubberProgress(std::clamp(progress, 0.0, 1.0));
}

void RideChartModel::scrubberDragEnded()
{
    setScrubberSettled(true);
}

void RideChartModel::scrubberTapped()
{
    // A tap removes the scrubber altogether rather than moving it.
    setScrubberProgress(std::nullopt);
    setScrubberSettled(false);
}

} // namespace ridgeloom
