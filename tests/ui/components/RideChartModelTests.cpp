/*
 * Checks RideChartModel's plot preparation and scrubber state against hand-computed numbers.
 * Inputs are built from (seconds after t0, value) pairs, and setInputs followed by preparePlot
 * fills the left, heart-rate and cadence series in minutes, the vertical range and the heart-rate
 * axis; each case compares these within 1e-9. Further tests cover thinning to 150 points, values
 * that must not bound the axes, tick positions and labels, and the scrubber's drag, tap and
 * host-set progress. The last test follows the signal-driven path: showing the placeholder queues
 * a preparation that runs on the next event-loop pass and emits plotChanged.
 */
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/components/RideChartModel.h"

using namespace ridgeloom;

namespace {

// Every timestamp in the tests is an offset from this one start date, which inputs() also sets as
// the ride's start.
constexpr Date t0(700000000.0);

// Series from (seconds after t0, value) pairs.
template <class Sample>
std::vector<Sample> series(std::initializer_list<std::pair<double, double>> values)
{
    std::vector<Sample> out;
    // Each sample gets a fresh random identifier, so two series built from the same pairs are
    // still distinct samples; the brace order follows the sample's fields: identifier, timestamp,
    // value.
    for (auto [s, v] : values) out.push_back({Uuid::random(), t0 + s, v});
    return out;
}
// Each alias is the template instantiated for one sample type, so heartRate({{0, 100}}) reads like
// the other builders.
const auto heartRate = series<HeartRateSample>;
const auto power = series<PowerSample>;
const auto cadence = series<CadenceSample>;
std::vector<RoutePoint> route(std::initializer_list<std::pair<double, double>> values)
{
    std::vector<RoutePoint> out;
    // Route points take the value as altitude and put the timestamp last, unlike the samples;
    // every point gets the same coordinate.
    for (auto [s, v] : values) out.push_back({Uuid::random(), {40.0, -105.0}, v, t0 + s});
    return out;
}

// The minute axis counts from t0 unless a series sets its own origin, as power does in the first
// plot case.
RideChartInputs inputs(UnitSystem units = UnitSystem::metric)
{
    RideChartInputs in;
    in.startDate = t0;
    in.unitSystem = units;
    return in;
}

void expectPlot(const std::vector<PlotPoint>& actual, const std::vector<PlotPoint>& expected, const char* name)
{
    // ASSERT_EQ returns from this helper on a size mismatch, so the element loop never reads past
    // the shorter vector; the name tells which series failed.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << name << " x at " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << name << " y at " << i;
    }
}

// One row of the plot table; an empty expected series means that line must come out with no points
// at all.
struct PlotCase {
    const char* name;
    RideChartInputs in;
    std::vector<PlotPoint> left, hr, cad;
    double avgHRScaled, xMax, yMin, yMax, hrLow, hrHigh;
    bool hasLeft;
    const char* unit;
    ChartLineColor color;
};

std::vector<PlotCase> plotCases()
{
    std::vector<PlotCase> cases;
    {
        // Power wins over elevation; the origin is the first power sample, so the heart rate before it sits
        // at minute 0 and the route is not drawn.
        RideChartInputs in = inputs();
        in.powerSamples = power({{60, 200}, {180, 300}});
        in.routePoints = route({{0, 100}, {240, 110}});
        in.samples = heartRate({{0, 100}, {30, 110}, {60, 150}, {240, 170}});
        in.averageHR = 130;
        // left 180…320; heart rate 90…180, range 90.
        const auto hr = [](double bpm) { return 180 + 140 * (bpm - 90) / 90; };
        // Heart rate at 0, 30 and 60 s all sit at minute 0, at or before the first power sample at
        // 60 s, and 240 s becomes (240 − 60) / 60 = 3 minutes, the xMax; the left range pads
        // 200…300 by 20 and the heart-rate axis pads 100…170 by 10.
        cases.push_back({"power and heart rate", in, {{0, 200}, {2, 300}},
                         {{0, hr(100)}, {0, hr(110)}, {0, hr(150)}, {3, hr(170)}}, {}, hr(130), 3, 180, 320, 90,
                         180, true, "W", ChartLineColor::blue});
    }
    {
        RideChartInputs in = inputs(UnitSystem::imperial);
        in.routePoints = route({{0, 100}, {120, 200}});
        // The metres-to-feet factor this case expects; the padding of 20 is applied after
        // conversion, so 100 m gives 328.084 − 20 = 308.084.
        const double f = 3.28084;
        cases.push_back({"imperial elevation", in, {{0, 100 * f}, {2, 200 * f}}, {}, {}, 0, 2, 100 * f - 20,
                         200 * f + 20, 0, 210, true, "ft", ChartLineColor::primary});
    }
    {
        RideChartInputs in = inputs(UnitSystem::metric);
        in.routePoints = route({{0, 100}, {120, 200}});
        // Without heart rate the heart-rate axis keeps 0…210, and the left range pads the 100…200
        // m route by 20 to 80…220.
        cases.push_back({"metric elevation", in, {{0, 100}, {2, 200}}, {}, {}, 0, 2, 80, 220, 0, 210, true, "m",
                         ChartLineColor::primary});
    }
    {
        // Heart rate alone keeps beats per minute and the raw average.
        RideChartInputs in = inputs(UnitSystem::imperial);
        in.samples = heartRate({{0, 100}, {90, 150}});
        in.averageHR = 120;
        // 90 s is 1.5 minutes; with no left series the vertical range equals the heart-rate axis,
        // 100 − 10 = 90 to 150 + 10 = 160, and the unit still follows the imperial setting.
        cases.push_back({"heart rate alone", in, {}, {{0, 100}, {1.5, 150}}, {}, 120, 1.5, 90, 160, 90, 160, false,
                         "ft", ChartLineColor::primary});
    }
    {
        RideChartInputs in = inputs();
        in.samples = heartRate({{0, 40}, {60, 100}});
        // 40 − 10 = 30 is kept as the lower bound.
        cases.push_back({"lowest 40 gives 30", in, {}, {{0, 40}, {1, 100}}, {}, 0, 1, 30, 110, 30, 110, false, "m",
                         ChartLineColor::primary});
    }
    {
        RideChartInputs in = inputs();
        in.samples = heartRate({{0, 5}, {60, 100}});
        // 5 − 10 = −5 is raised to 0, while the top is still 100 + 10 = 110.
        cases.push_back({"lowest 5 clamps at 0", in, {}, {{0, 5}, {1, 100}}, {}, 0, 1, 0, 110, 0, 110, false, "m",
                         ChartLineColor::primary});
    }
    {
        // Cadence alone is drawn into 0…210 while the vertical range keeps its first values.
        RideChartInputs in = inputs();
        in.showCadence = true;
        in.cadenceSamples = cadence({{0, 80}, {60, 90}});
        // Cadence 80…90 is padded by 5 to 75…95 and mapped onto the 0…210 heart-rate axis: 80
        // gives 210 × 5 / 20 = 52.5 and 90 gives 210 × 15 / 20 = 157.5, while yMin and yMax stay 0
        // and 100.
        cases.push_back({"cadence alone", in, {}, {}, {{0, 52.5}, {1, 157.5}}, 0, 1, 0, 100, 0, 210, false, "m",
                         ChartLineColor::primary});
    }
    {
        // Cadence follows the left range; the setting off hides it.
        RideChartInputs in = inputs();
        in.routePoints = route({{0, 100}, {60, 200}});
        in.cadenceSamples = cadence({{0, 80}, {60, 90}});
        in.showCadence = true;
        // Here cadence maps onto the left range 80…220 instead: 80 gives 80 + 140 × 5 / 20 = 115
        // and 90 gives 80 + 140 × 15 / 20 = 185.
        cases.push_back({"cadence with elevation", in, {{0, 100}, {1, 200}}, {}, {{0, 115}, {1, 185}}, 0, 1, 80,
                         220, 0, 210, true, "m", ChartLineColor::primary});
        // The same inputs with the setting off must leave the cadence series empty even though
        // samples are present.
        in.showCadence = false;
        cases.push_back({"cadence setting off", in, {{0, 100}, {1, 200}}, {}, {}, 0, 1, 80, 220, 0, 210, true, "m",
                         ChartLineColor::primary});
    }
    {
        // A positive average rescaled below zero is kept as it is (the drawing leaves it out).
        RideChartInputs in = inputs();
        in.routePoints = route({{0, 0}, {60, 10}});
        in.samples = heartRate({{0, 100}, {60, 200}});
        in.averageHR = 95;
        // Left range −20…30 (50 wide), heart-rate axis 90…210 (120 wide): 100 bpm gives −20 + 50 ×
        // 10 / 120 ≈ −15.83 and the average 95 gives −20 + 50 × 5 / 120 ≈ −17.92, negative yet
        // returned unclamped.
        cases.push_back({"average below the range", in, {{0, 0}, {1, 10}}, {{0, -20 + 50 * 10.0 / 120}, {1, -20 + 50 * 110.0 / 120}}, {},
                         -20 + 50 * 5.0 / 120, 1, -20, 30, 90, 210, true, "m", ChartLineColor::primary});
    }
    {
        RideChartInputs in = inputs(UnitSystem::imperial);
        // With no series at all the defaults come through: xMax 0, vertical range 0…100,
        // heart-rate axis 0…210.
        cases.push_back({"nothing at all", in, {}, {}, {}, 0, 0, 0, 100, 0, 210, false, "ft", ChartLineColor::primary});
    }
    return cases;
}

TEST(RideChartModelTest, PreparePlotTable)
{
    for (const PlotCase& c : plotCases()) {
        SCOPED_TRACE(c.name);
        // A fresh model per case, so nothing prepared for an earlier row carries into the next and
        // dataReady starts false.
        RideChartModel model;
        EXPECT_FALSE(model.dataReady());
        model.setInputs(c.in);
        // preparePlot runs synchronously here, without the placeholder and event-loop path tested
        // at the end.
        model.preparePlot();
        EXPECT_TRUE(model.dataReady());
        expectPlot(model.leftPlot(), c.left, "left");
        expectPlot(model.hrPlot(), c.hr, "heart rate");
        expectPlot(model.cadencePlot(), c.cad, "cadence");
        EXPECT_NEAR(model.avgHRScaled(), c.avgHRScaled, 1e-9);
        EXPECT_NEAR(model.xMax(), c.xMax, 1e-9);
        EXPECT_NEAR(model.yMin(), c.yMin, 1e-9);
        EXPECT_NEAR(model.yMax(), c.yMax, 1e-9);
        // The heart-rate axis bounds are compared exactly, since every case's bounds are whole
        // numbers.
        EXPECT_EQ(model.hrAxisLow(), c.hrLow);
        EXPECT_EQ(model.hrAxisHigh(), c.hrHigh);
        EXPECT_EQ(model.hasLeftData(), c.hasLeft);
        EXPECT_EQ(model.leftAxisUnit(), QString::fromLatin1(c.unit));
        EXPECT_EQ(model.leftLineColor(), c.color);
    }
}

TEST(RideChartModelTest, LongSeriesAreThinnedButRangesComeFromEverySample)
{
    // 36,000 samples: the drawn series hold 150 points, the heart-rate range still sees the one peak the
    // thinning drops, the left range only what is drawn.
    RideChartInputs in = inputs();
    // One sample per second for ten hours; index 7 is the only peak in both heart rate and
    // altitude, and it falls between the kept indices 0 and 240.
    for (int i = 0; i < 36000; ++i) {
        in.samples.push_back({Uuid::random(), t0 + double(i), i == 7 ? 199.0 : 120.0});
        in.routePoints.push_back({Uuid::random(), {}, i == 7 ? 5000.0 : 100.0, t0 + double(i)});
    }
    RideChartModel model;
    model.setInputs(in);
    model.preparePlot();
    EXPECT_EQ(model.leftPlot().size(), 150u);
    EXPECT_EQ(model.hrPlot().size(), 150u);
    // 199 + 10: the heart-rate axis scans all 36,000 samples, the dropped peak included.
    EXPECT_EQ(model.hrAxisHigh(), 209);
    // 100 + 20: the 5000 m altitude was thinned away, so the left range sees only the kept points.
    EXPECT_EQ(model.yMax(), 120);
    EXPECT_NEAR(model.xMax(), 35760 / 60.0, 1e-9); // the last kept index is 240 × 149
}

// A broken value (not finite, or an altitude far beyond any route) bounds neither axis, wherever it stands.
TEST(RideChartModelTest, BrokenValuesDoNotBoundTheAxes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<RoutePoint> route;
        std::vector<HeartRateSample> hr;
    };
    // Each case has one broken value; the other points alone must give the ranges: two drawn route
    // points, a left range around 100…200 and, with heart rate, an axis from 120 − 10 to 150 + 10.
    const Case cases[] = {
        {"first altitude not a number", route({{0, nan}, {60, 100}, {120, 200}}), {}},
        {"an absurd altitude", route({{0, 100}, {60, 1.0e15}, {120, 200}}), {}},
        {"first heart rate not a number", route({{0, 100}, {120, 200}}), heartRate({{0, nan}, {60, 120}, {120, 150}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RideChartInputs in = inputs();
        in.routePoints = c.route;
        in.samples = c.hr;
        RideChartModel model;
        model.setInputs(in);
        model.preparePlot();
        ASSERT_TRUE(model.hasLeftData());
        // The broken point is dropped from the drawn series, not only from the range.
        EXPECT_EQ(model.leftPlot().size(), 2u);
        EXPECT_LT(model.yMin(), 100.0);
        EXPECT_GT(model.yMax(), 200.0);
        EXPECT_LT(model.yMax(), 1000.0);
        EXPECT_TRUE(std::isfinite(model.hrAxisLow()) && std::isfinite(model.hrAxisHigh()));
        if (!c.hr.empty()) {
            EXPECT_EQ(model.hrAxisLow(), 120 - 10);
            EXPECT_EQ(model.hrAxisHigh(), 150 + 10);
        }
        EXPECT_LE(model.leadingLabel(model.yMax()).size(), 6); // "260 m", never 19 digits
    }
}

TEST(RideChartModelTest, DecimateSeriesTable)
{
    struct Case {
        size_t n;
        size_t size;
        double lastX;
    } cases[] = {{0, 0, -1}, {1, 1, 0}, {150, 150, 149}, {151, 150, 149}, {300, 150, 298}, {36000, 150, 35760}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<PlotPoint> series;
        // x holds the index, so each thinned point shows which input it came from.
        for (size_t i = 0; i < c.n; ++i) series.push_back({double(i), double(i) * 2});
        const auto thinned = RideChartModel::decimateSeries(series);
        ASSERT_EQ(thinned.size(), c.size);
        if (c.n <= 150) {
            EXPECT_EQ(thinned, series);
            continue;
        }
        EXPECT_EQ(thinned.front().x, 0);
        EXPECT_EQ(thinned.back().x, c.lastX);
        // Point i is input index trunc(n / 150 × i), capped at n − 1: for n = 151, i = 149 gives
        // trunc(149.99) = 149; for n = 300 the step is 2, ending at 298; for 36,000 it is 240,
        // ending at 35,760.
        for (size_t i = 0; i < thinned.size(); ++i)
            EXPECT_EQ(thinned[i].x, std::min<double>(double(c.n - 1), std::trunc(double(c.n) / 150.0 * double(i))));
    }
}

TEST(RideChartModelTest, HeartRateAxisValuesTable)
{
    struct Case {
        const char* name;
        std::initializer_list<std::pair<double, double>> hr;
        bool withRoute;
        std::vector<int> bpm; // the trailing tick labels
    } cases[] = {
        {"85…185 by 30", {{0, 95}, {60, 175}}, true, {90, 120, 150, 180}},
        {"60…100 by 10", {{0, 70}, {60, 90}}, true, {60, 70, 80, 90, 100}},
        {"no left data", {{0, 95}, {60, 175}}, false, {}},
    };
    // Samples 95…175 pad to an 85…185 axis labelled every 30 from 90; 70…90 pad to 60…100 labelled
    // every 10; without a route there is no left range and no trailing ticks are returned.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RideChartInputs in = inputs();
        in.samples = heartRate(c.hr);
        // An awkward left range, so the positions are not whole numbers.
        if (c.withRoute) in.routePoints = route({{0, 123.4}, {60, 567.8}});
        RideChartModel model;
        model.setInputs(in);
        model.preparePlot();
        const auto values = model.heartRateAxisValues();
        ASSERT_EQ(values.size(), c.bpm.size());
        const double range = model.hrAxisHigh() - model.hrAxisLow();
        // Each tick is its bpm mapped linearly from the heart-rate axis onto yMin…yMax, and
        // trailingLabel maps that position back to the same whole bpm.
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], model.yMin() + (model.yMax() - model.yMin()) * (c.bpm[i] - model.hrAxisLow()) / range,
                        1e-9);
            EXPECT_EQ(model.trailingLabel(values[i]), QString::number(c.bpm[i]) + QStringLiteral(" bpm"));
        }
    }
}

TEST(RideChartModelTest, AxisLabelsTruncateTowardZero)
{
    RideChartModel model;
    RideChartInputs in = inputs();
    // Power 100…1300 puts the left range in watts, so leadingLabel ends in W.
    in.powerSamples = power({{0, 100}, {60, 1300}});
    model.setInputs(in);
    model.preparePlot();
    EXPECT_EQ(model.leadingLabel(1250.7), QStringLiteral("1250 W"));
    EXPECT_EQ(model.leadingLabel(-20.5), QStringLiteral("-20 W"));
    // −0.5 truncates to 0 and is printed without a minus sign.
    EXPECT_EQ(model.leadingLabel(-0.5), QStringLiteral("0 W"));

    // Without a left series the vertical range is in beats per minute already.
    in = inputs();
    // The same model is prepared again; with the range already in bpm, 142.9 needs no rescaling
    // and truncates to 142.
    in.samples = heartRate({{0, 100}, {60, 150}});
    model.setInputs(in);
    model.preparePlot();
    EXPECT_EQ(model.trailingLabel(142.9), QStringLiteral("142 bpm"));
}

TEST(RideChartModelTest, ScrubberGestures)
{
    RideChartModel model;
    QSignalSpy progress(&model, &RideChartModel::scrubberProgressChanged);
    QSignalSpy settled(&model, &RideChartModel::scrubberSettledChanged);
    // Frame from x = 10, 200 wide: progress is (x − 10) / 200 clamped to 0…1, so x = 110 gives
    // 0.5, x = 400 gives 1.95 → 1, and x = 0 or −50 give 0.
    const QRectF frame(10, 0, 200, 100);

    struct Step {
        double x;
        std::optional<QRectF> frame;
        std::optional<double> progress;
    } drags[] = {
        {0, frame, 0.0}, {110, frame, 0.5}, {400, frame, 1.0}, {-50, frame, 0.0},
        // Without a frame or with one of no width only the flag changes.
        {60, std::nullopt, 0.0}, {60, QRectF(10, 0, 0, 100), 0.0},
    };
    // The host's own write counts as the first settled signal.
    model.setScrubberSettled(true);
    for (const Step& s : drags) {
        // Every drag clears settled, including the last two, which leave progress at its previous
        // 0.
        model.scrubberDragChanged(s.x, s.frame);
        EXPECT_FALSE(model.scrubberSettled());
        EXPECT_EQ(model.scrubberProgress(), s.progress);
    }
    EXPECT_EQ(progress.count(), 4); // 0, 0.5, 1, 0: unchanged values are not signalled
    model.scrubberDragEnded();
    EXPECT_TRUE(model.scrubberSettled());
    // Ending the drag keeps the last progress and only sets settled.
    EXPECT_EQ(model.scrubberProgress(), 0.0);
    model.scrubberTapped();
    // A tap clears progress and settled together.
    EXPECT_EQ(model.scrubberProgress(), std::nullopt);
    EXPECT_FALSE(model.scrubberSettled());
    EXPECT_EQ(settled.count(), 4); // true (host), false, true, false

    // The line stands at progress × xMax, whoever set the progress.
    RideChartInputs in = inputs();
    in.samples = heartRate({{0, 100}, {30, 120}});
    model.setInputs(in);
    model.preparePlot();
    // Heart rate up to 30 s gives xMax 0.5 minute while the domain shown is 1.0; the scrubber uses
    // xMax, so 0.5 × 0.5 = 0.25.
    model.setScrubberProgress(0.5);
    EXPECT_EQ(model.xDomainMax(), 1.0);
    EXPECT_EQ(model.scrubberMinute(), 0.25);
}

TEST(RideChartModelTest, PlotFollowsEveryInputOncePrepared)
{
    RideChartModel model;
    QSignalSpy prepared(&model, &RideChartModel::plotChanged);
    RideChartInputs in = inputs(UnitSystem::metric);
    in.routePoints = route({{0, 100}, {60, 200}});
    in.samples = heartRate({{0, 100}, {60, 160}});
    in.averageHR = 130;
    model.setInputs(in);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.dataReady()); // nothing until the placeholder is shown
    // Showing the placeholder queues the preparation; the next processEvents runs it and
    // plotChanged is emitted once.
    model.placeholderShown();
    EXPECT_FALSE(model.dataReady()); // the preparation runs as a task
    QCoreApplication::processEvents();
    ASSERT_TRUE(model.dataReady());
    ASSERT_EQ(prepared.count(), 1);

    // Each change is made on the shared inputs, handed to the model, and the queued preparation is
    // run before the counts are read.
    const auto changeAndSettle = [&](auto&& change) {
        change(in);
        model.setInputs(in);
        QCoreApplication::processEvents();
    };
    // A trim that keeps the counts but changes the data.
    changeAndSettle([](RideChartInputs& i) { i.routePoints[1].altitude = 300; });
    EXPECT_EQ(prepared.count(), 2);
    EXPECT_EQ(model.leftPlot().back().y, 300);
    changeAndSettle([](RideChartInputs& i) { i.unitSystem = UnitSystem::imperial; });
    EXPECT_EQ(prepared.count(), 3);
    EXPECT_EQ(model.leftAxisUnit(), QStringLiteral("ft"));
    changeAndSettle([](RideChartInputs& i) { i.averageHR = 0; });
    EXPECT_EQ(prepared.count(), 4);
    EXPECT_EQ(model.avgHRScaled(), 0);
    // A one-second shift in a single timestamp is enough to prepare again.
    changeAndSettle([](RideChartInputs& i) { i.samples[0].timestamp = i.samples[0].timestamp + 1; });
    EXPECT_EQ(prepared.count(), 5);
    // The maximum heart rate is not drawn, and identical inputs change nothing.
    changeAndSettle([](RideChartInputs& i) { i.maxHR = 190; });
    changeAndSettle([](RideChartInputs&) {});
    // Still 5: neither a maxHR change nor an unchanged copy of the inputs causes a preparation.
    EXPECT_EQ(prepared.count(), 5);
    // Several changes before the task runs give one preparation of the last inputs.
    in.showCadence = true;
    // Two setInputs calls with no event-loop pass between them; only the later inputs, with
    // cadence samples, are prepared.
    model.setInputs(in);
    in.cadenceSamples = cadence({{0, 80}, {60, 90}});
    model.setInputs(in);
    QCoreApplication::processEvents();
    EXPECT_EQ(prepared.count(), 6);
    // Two cadence points show the prepared inputs were the later ones.
    EXPECT_EQ(model.cadencePlot().size(), 2u);
}

} // namespace
