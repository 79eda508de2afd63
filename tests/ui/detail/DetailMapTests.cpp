/*
 * Tests the ride detail map at three levels: the pure caption and sample helpers, the map content
 * and tap and region rules derived from a RideDetailModel, and the real pane drawn offscreen and
 * checked by pixels and canvas content. Rides come from the fixture's addRide, and routeRide
 * builds a 200-point route with two named segments that most tests share. DetailMapViewTest adds
 * pixel sampling and a simulated map drag on top of the model fixture. In each test a model or
 * input change is followed by processEvents, qWaitFor or a signal wait before the canvas or the
 * stored ride is checked.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/MapCanvas.h"
#include "ui/components/RideChartView.h"
#include "ui/detail/DetailMapContent.h"
#include "ui/detail/DetailAlerts.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/SegmentSelection.h"

namespace ridgeloom::test {
namespace {

using namespace DetailMap;

// Fixed base instant for the sample helpers and the Date(t0) ride start; each sample offset below
// is in seconds after it.
constexpr double t0 = 818867045.0;
// Separator the captions put between their parts: a middle dot with a space on each side.
const QString dot = QStringLiteral(" \u00B7 ");

// Turns (seconds after t0, bpm) pairs into heart rate samples, in the order given.
std::vector<HeartRateSample> heartRates(const std::vector<std::pair<double, double>>& at)
{
    std::vector<HeartRateSample> out;
    for (auto [s, bpm] : at) out.push_back(heartRate(t0 + s, bpm));
    return out;
}

// Same as heartRates for power, giving each sample a fresh random id.
std::vector<PowerSample> powers(const std::vector<std::pair<double, double>>& at)
{
    std::vector<PowerSample> out;
    for (auto [s, watts] : at) out.push_back({Uuid::random(), Date(t0 + s), watts});
    return out;
}

TEST(DetailMapTest, ScrubberSampleAndPinCaption)
{
    // With no progress only the caption is checked, and it comes from the averages. With a
    // progress the sample is checked too, and the caption comes from that sample.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> heartRate, power;
        std::optional<double> progress;
        double averageHeartRate, averagePower;
        ScrubberSample sample; // at `progress` (when set)
        std::optional<QString> caption;
    };
    // Worked cases: averages round to whole numbers (142.4 becomes 142, 180.6 becomes 181), and
    // with neither above 0 there is no caption. In the heart-rate-only case progress 0.5 of the
    // 100…300 s span is 200 s, which gives 140 bpm. Progress 1.0 lands on power's last sample at
    // 350 s, whose nearest heart rate is at 300 s, giving 160 bpm and 0 W. When power's first
    // sample at 150 s starts the span, progress 0 sits 50 s from both 100 s and 200 s, and the
    // earlier sample (120 bpm) wins.
    const std::vector<Case> cases = {
        {"averages: heart rate only", {}, {}, {}, 142.4, 0, {}, QStringLiteral("142 bpm")},
        {"averages: none above 0", {}, {}, {}, 0, 0, {}, std::nullopt},
        {"averages: both", {}, {}, {}, 142.4, 180.6, {}, QStringLiteral("142 bpm") + dot + QStringLiteral("181 W")},
        {"heart rate only: its own first and last sample span the time", {{100, 120}, {200, 140}, {300, 160}}, {},
         0.5, 150, 0, {140.0, {}}, QStringLiteral("140 bpm")},
        {"power starts the span, the later end closes it", {{100, 120}, {200, 140}, {300, 160}}, {{150, 10}, {350, 0}},
         1.0, 0, 0, {160.0, 0.0}, QStringLiteral("160 bpm") + dot + QStringLiteral("0 W")},
        {"equally near: the earlier sample", {{100, 120}, {200, 140}, {300, 160}}, {{150, 210}, {350, 250}}, 0.0, 0, 0,
         {120.0, 210.0}, QStringLiteral("120 bpm") + dot + QStringLiteral("210 W")},
        {"a nearest heart rate of 0", {{0, 0}, {60, 150}}, {}, 0.1, 0, 0, {0.0, {}}, QStringLiteral("-- bpm")},
        {"all samples at one instant", {{50, 120}}, {{50, 200}}, 0.5, 150, 200, {}, std::nullopt},
        {"no samples at all", {}, {}, 0.5, 150, 200, {}, std::nullopt},
    };
    // A zero-length span (every sample at 50 s) or no samples at all gives no sample and no
    // caption, even with averages above 0. A nearest heart rate of 0 shows as "-- bpm", unlike the
    // marker caption below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hr = heartRates(c.heartRate);
        const auto pw = powers(c.power);
        if (c.progress) {
            EXPECT_EQ(scrubberSample(*c.progress, hr, pw, Date(t0)), c.sample);
        }
        EXPECT_EQ(locationPinCaption(c.progress, hr, pw, Date(t0), c.averageHeartRate, c.averagePower), c.caption);
    }
}

TEST(DetailMapTest, ScrubberMarkerCaption)
{
    struct Case {
        UnitSystem units;
        std::optional<double> heartRate;
        bool settled;
        QString caption;
    };
    const std::vector<Case> cases = {
        {UnitSystem::metric, 151.4, true, QStringLiteral("1.2 km") + dot + "151 bpm" + dot + "250 m"},
        {UnitSystem::metric, 151.4, false, QStringLiteral("1.2 km") + dot + "151 bpm"},
        {UnitSystem::imperial, {}, true, QStringLiteral("0.8 mi") + dot + "820 ft"},
        {UnitSystem::imperial, {}, false, QStringLiteral("0.8 mi")},
        {UnitSystem::metric, 0.0, false, QStringLiteral("1.2 km") + dot + "0 bpm"},
    };
    for (const Case& c : cases) {
        // 1234 m shows as 1.2 km or 0.8 mi. The 250 m altitude shows as 250 m or 820 ft, and only
        // once the scrubber is settled. A heart rate that is present is shown even when it is 0.
        RideRetraceData::Waypoint w;
        w.cumulativeMeters = 1234;
        w.altitude = 250;
        w.heartRate = c.heartRate;
        EXPECT_EQ(scrubberMarkerCaption(w, c.units, c.settled), c.caption);
    }
}

class DetailMapModelTest : public DetailFixture {
protected:
    // 200 points 10 s and 40 m apart heading north, heart rate at each, and segments A (points 50…79) and B
    // (points 120…149).
    std::shared_ptr<PersistedRide> routeRide(std::optional<std::string> type = std::string("cycling"))
    {
        // Every route point gets a 130 bpm heart rate sample at its own timestamp, so any scrubber
        // position finds 130 bpm.
        return addRide([this, type](PersistedRide& r) {
            r.setActivityType(type);
            const auto points = route(r.date(), 200);
            r.setRoutePoints(points);
            std::vector<HeartRateSample> hr;
            for (const RoutePoint& p : points) hr.push_back({Uuid::random(), p.timestamp, 130.0});
            r.setHeartRateSamples(hr);
            // Segment bounds are point timestamps, so A spans the 30 points 50…79 inclusive and B
            // spans 120…149. That leaves points 80…119 outside both, and a highlight of A plus B
            // is two separate runs.
            r.setSegments({{segmentA, "Alder Lane", points[50].timestamp, points[79].timestamp, 1200},
                           {segmentB, "Birch Path", points[120].timestamp, points[149].timestamp, 1200}});
        });
    }
    // Fresh ids for each test; routeRide reads them when it is called, so both are set by then.
    const Uuid segmentA = Uuid::random();
    const Uuid segmentB = Uuid::random();
};

TEST_F(DetailMapModelTest, ContentFollowsTheNumberOfCoordinates)
{
    auto model = makeModel();
    // A single route point, averages for the pin caption, and a segment, so that the selection
    // calls below have something to act on.
    const auto onePoint = addRide([this](PersistedRide& r) {
        r.setRoutePoints(route(r.date(), 1));
        r.setAverageHeartRate(142.4);
        r.setSegments({{segmentA, "Alder Lane", r.date(), r.date() + 60.0, 0}});
    });
    show(*model, onePoint);
    // A one-point activity draws only its pin, whatever is selected.
    SegmentSelection::handleSegmentTap(*model, segmentA, false);
    model->setShowSegmentCallout(true);
    model->presentSplitSheet(onePoint->segments()->front());
    DetailMapContent content = mapContent(*model);
    EXPECT_FALSE(content.routeLine);
    EXPECT_TRUE(content.highlightRuns.empty());
    EXPECT_FALSE(content.splitPreview);
    EXPECT_FALSE(content.callout);
    ASSERT_TRUE(content.locationPin);
    // No scrubber is set, so the pin caption falls back to the average heart rate.
    EXPECT_EQ(content.locationPinCaption, QStringLiteral("142 bpm"));
    EXPECT_FALSE(content.scrubberMarker);
    // The sheet is closed before the model switches to the route ride, which presents its own.
    model->dismissSplitSheet();

    // A route: its line, the highlight, the callout, the preview, and the scrubber marker last.
    const auto ride = routeRide();
    show(*model, ride);
    // The selection state is set field by field because the same model carried the one-point
    // ride's selection.
    model->setSelectedSegmentIDs({segmentA});
    model->setSelectedSplitNumber(std::nullopt);
    model->setShowSegmentCallout(true);
    model->presentSplitSheet(ride->segments()->front());
    model->setScrubberProgress(0.5);
    content = mapContent(*model);
    EXPECT_TRUE(content.routeLine);
    ASSERT_EQ(content.highlightRuns.size(), 1u);
    // The 30 points of segment A, as laid out in routeRide.
    EXPECT_EQ(content.highlightRuns[0].size(), 30u);
    EXPECT_TRUE(content.splitPreview);
    ASSERT_TRUE(content.callout);
    EXPECT_EQ(content.callout->text, QStringLiteral("1.2 mi") + dot + "130 bpm" + dot + "492 ft");
    // The location pin appears only for the one-point case; a drawn route takes its place.
    EXPECT_FALSE(content.locationPin);
    ASSERT_TRUE(content.scrubberMarker);
    EXPECT_EQ(content.scrubberMarker->coordinate.latitude, model->scrubberWaypoint()->coordinate.latitude);

    // The split's callout replaces the segment's while a split is selected; no callout once hidden.
    SegmentSelection::handleSplitTap(*model, model->splits().front());
    content = mapContent(*model);
    ASSERT_TRUE(content.callout);
    EXPECT_TRUE(content.callout->text.startsWith(QStringLiteral("Mile 1") + dot));
    model->setShowSegmentCallout(false);
    EXPECT_FALSE(mapContent(*model).callout);
}

TEST_F(DetailMapModelTest, MapTap)
{
    struct Case {
        const char* name;
        bool segment, split, callout;
        std::optional<double> scrubber;
        bool calloutAfter;
    };
    const std::vector<Case> cases = {
        {"a selected segment: callout hidden, highlight kept", true, false, true, {}, false},
        {"a selected split: callout hidden", false, true, true, 0.3, false},
        {"no selection: the callout flag stays", false, false, true, 0.3, true},
        {"callout already hidden", true, false, false, {}, false},
    };
    // One model and ride serve every case. SegmentSelection::apply replaces the whole selection
    // state each time, so no case inherits the previous one's state.
    auto model = makeModel();
    show(*model, routeRide());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentSelectionState state;
        if (c.segment) state.selectedSegmentIDs = {segmentA};
        if (c.split) state.selectedSplitNumber = 1;
        state.showSegmentCallout = c.callout;
        SegmentSelection::apply(*model, state);
        model->setScrubberProgress(c.scrubber);
        model->setScrubberSettled(c.scrubber.has_value());
        // The expectations require a tap to clear the scrubber progress and its settled flag every
        // time. It hides the callout only when a segment or split is selected, and never changes
        // the selection.
        handleMapTap(*model);
        EXPECT_EQ(model->showSegmentCallout(), c.calloutAfter);
        EXPECT_EQ(model->selectedSegmentIDs(), state.selectedSegmentIDs);
        EXPECT_EQ(model->selectedSplitNumber(), state.selectedSplitNumber);
        EXPECT_FALSE(model->scrubberProgress());
        EXPECT_FALSE(model->scrubberSettled());
    }
}

TEST_F(DetailMapModelTest, RegionIsStoredForNoRouteActivitiesOnceReady)
{
    CoordinateRegion region;
    region.center = {46.5, 6.6};
    region.span = {0.02, 0.03};
    struct Case {
        const char* name;
        std::optional<std::string> type;
        bool waitUntilReady;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"treadmill, ready", std::string("treadmill"), true, true},
        {"treadmill, right after the load", std::string("treadmill"), false, false},
        {"cycling", std::string("cycling"), true, false},
        {"a type of no case", std::string("hovercraft"), true, false},
        {"no type", std::nullopt, true, false},
    };
    // A fresh model and ride per case, because a stored region on one ride would change what the
    // next case sees.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeModel();
        const auto ride = addRide([&](PersistedRide& r) { r.setActivityType(c.type); });
        show(*model, ride);
        if (c.waitUntilReady) {
            // mapReadyForSave turns true only some time after the load, so it is awaited; the
            // "right after the load" case saves before this and must store nothing.
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->mapReadyForSave(); }));
        }
        // Only the no-route type (treadmill) stores a region, and only once ready. Cycling, an
        // unknown type and no type all leave the four fields empty.
        saveMapRegion(*model, region);
        EXPECT_EQ(ride->mapCenterLat(), c.stored ? std::optional(46.5) : std::nullopt);
        EXPECT_EQ(ride->mapCenterLon(), c.stored ? std::optional(6.6) : std::nullopt);
        EXPECT_EQ(ride->mapSpanLat(), c.stored ? std::optional(0.02) : std::nullopt);
        EXPECT_EQ(ride->mapSpanLon(), c.stored ? std::optional(0.03) : std::nullopt);
        // Whether or not a region was written, the store's context has no pending changes
        // afterwards.
        EXPECT_FALSE(store.context().hasChanges());
    }
}

// The real pane and map, offscreen.
class DetailMapViewTest : public DetailMapModelTest {
protected:
    std::unique_ptr<MacRideDetailView> shownPane(const std::shared_ptr<PersistedRide>& ride)
    {
        // A fixed 1000×700 pane, so pixel positions and drags behave the same from run to run.
        return DetailFixture::shownPane(ride, {1000, 700});
    }

    static QColor pixelAt(MapCanvas* canvas, const LocationCoordinate2D& c)
    {
        // The grab is in device pixels, so the widget point from pointFor is scaled by the image's
        // device pixel ratio before sampling.
        const QImage image = canvas->grab().toImage();
        const QPointF p = canvas->pointFor({c.latitude, c.longitude}) * image.devicePixelRatio();
        return image.pixelColor(p.toPoint());
    }
    static bool near(const QColor& a, const QColor& b) // within a little of antialiasing
    {
        // Each channel must be strictly within 24 of the other colour's, which absorbs
        // antialiasing at line edges.
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    }
    static LocationCoordinate2D coordinateOf(const RoutePoint& p) { return {p.coordinate.latitude, p.coordinate.longitude}; }
    // The user drags the map `dx` pixels sideways.
    static void dragBy(MapCanvas* canvas, int dx)
    {
        // Pressing at the centre, moving in two steps and releasing at the end point gives the
        // canvas a drag gesture with intermediate movement.
        const QPoint from = canvas->rect().center();
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas, from + QPoint(dx / 2, 0));
        QTest::mouseMove(canvas, from + QPoint(dx, 0));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    }
};

TEST_F(DetailMapViewTest, SelectedSegmentIsYellowOverTheBlueRoute)
{
    const auto ride = routeRide();
    auto pane = shownPane(ride);
    MapCanvas* canvas = pane->map()->canvas();
    const auto& points = pane->model().originalRoutePoints();
    // Point 60 lies inside segment A, so before any selection it shows the plain route colour.
    EXPECT_TRUE(near(pixelAt(canvas, coordinateOf(points[60])), DetailMapPane::routeColor));

    SegmentSelection::handleSegmentTap(pane->model(), segmentA, false);
    QApplication::processEvents();
    EXPECT_TRUE(near(pixelAt(canvas, coordinateOf(points[60])), DetailMapPane::highlightColor));
    // Point 100 lies between the segments and point 130 lies inside B; neither is selected yet.
    EXPECT_TRUE(near(pixelAt(canvas, coordinateOf(points[100])), DetailMapPane::routeColor));
    EXPECT_TRUE(near(pixelAt(canvas, coordinateOf(points[130])), DetailMapPane::routeColor));
    // The callout is off by default on a row tap.
    EXPECT_TRUE(canvas->content().annotations.empty());

    // A Shift tap extends the highlight over B.
    SegmentSelection::handleSegmentTap(pane->model(), segmentB, true);
    QApplication::processEvents();
    // The route line plus one highlight for A and one for B, since the gap between them keeps the
    // runs apart.
    EXPECT_EQ(canvas->content().polylines.size(), 3u);
    EXPECT_TRUE(near(pixelAt(canvas, coordinateOf(points[130])), DetailMapPane::highlightColor));
    // A screenshot written to the test output directory for a visual check; nothing is asserted on
    // it.
    pane->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-map-highlight.png"));
}

TEST_F(DetailMapViewTest, ScrubberMarkerFollowsAChartDragAndATapClearsIt)
{
    // With this setting off, a segment tap shows the callout, which gives the tap at the end
    // something to hide.
    defaults.setBool(QStringLiteral("hideCalloutOnSegmentTap"), false);
    const auto ride = routeRide();
    auto pane = shownPane(ride);
    RideDetailModel& m = pane->model();
    MapCanvas* canvas = pane->map()->canvas();
    SegmentSelection::handleSegmentTap(m, segmentB, false);
    QApplication::processEvents();
    ASSERT_EQ(canvas->content().annotations.size(), 1u); // the yellow callout
    EXPECT_EQ(canvas->content().annotations[0].fill, DetailMapPane::highlightColor);

    // Drag the chart's scrubber to a quarter of the ride.
    RideChartView* chart = pane->chart();
    // plotFrame is only read after the chart's data is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->model().dataReady(); }));
    const QRectF plot = chart->plotFrame().value();
    const int y = int(plot.center().y());
    // The press lands 10 px inside the plot's left edge, and the move carries the scrubber to a
    // quarter of the plot width.
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, QPoint(int(plot.left() + 10), y));
    QTest::mouseMove(chart, QPoint(int(plot.left() + plot.width() / 4), y));
    QApplication::processEvents();
    const auto waypoint = m.scrubberWaypoint();
    ASSERT_TRUE(waypoint);
    ASSERT_EQ(canvas->content().annotations.size(), 2u);
    const MapAnnotation& marker = canvas->content().annotations.back();
    EXPECT_EQ(marker.fill, DetailMapPane::markerRed);
    EXPECT_EQ(marker.coordinate.latitude, waypoint->coordinate.latitude);
    EXPECT_EQ(marker.coordinate.longitude, waypoint->coordinate.longitude);
    // While the drag is unsettled the marker caption has no elevation. The release below settles
    // it and adds the " ft" part, as scrubberMarkerCaption does.
    EXPECT_FALSE(marker.caption.endsWith(QStringLiteral(" ft"))); // no elevation while dragging
    EXPECT_TRUE(near(pixelAt(canvas, waypoint->coordinate), DetailMapPane::markerRed));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, QPoint(int(plot.left() + plot.width() / 4), y));
    QApplication::processEvents();
    EXPECT_TRUE(canvas->content().annotations.back().caption.endsWith(QStringLiteral(" ft")));
    pane->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-map-scrubber.png"));

    // A tap on the map hides the callout, keeps the highlight, and clears the scrubber on both sides.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, canvas->height() - 40));
    QApplication::processEvents();
    EXPECT_FALSE(m.showSegmentCallout());
    EXPECT_EQ(m.selectedSegmentIDs(), std::set<Uuid>{segmentB});
    EXPECT_FALSE(m.scrubberProgress());
    EXPECT_FALSE(chart->model().scrubberProgress());
    EXPECT_TRUE(canvas->content().annotations.empty());
    // The route line and B's highlight stay, and both annotations (callout and marker) are gone.
    EXPECT_EQ(canvas->content().polylines.size(), 2u);
}

TEST_F(DetailMapViewTest, CameraOfANoRouteActivityIsStoredOnlyAfterTheGuard)
{
    // While held, the map-ready guards are kept in heldGuards instead of running, so the test
    // decides when the map becomes ready to save.
    holdMapReadyGuards = true;
    const auto ride = addRide([](PersistedRide& r) { r.setActivityType(std::string("treadmill")); });
    auto pane = shownPane(ride);
    ASSERT_EQ(heldGuards.size(), 1u);
    MapCanvas* canvas = pane->map()->canvas();
    std::optional<bool> readyAtEnd;
    // Records readiness at the moment each camera change ends, which is when a region would be
    // saved.
    QObject::connect(canvas, &MapCanvas::cameraChangeEnded, canvas, [&] { readyAtEnd = pane->model().mapReadyForSave(); });
    const auto drag = [&](int dx) {
        readyAtEnd.reset();
        dragBy(canvas, dx);
        EXPECT_TRUE(QTest::qWaitFor([&] { return readyAtEnd.has_value(); }));
    };

    // A drag before the guard runs ends with the model not ready, and nothing is stored.
    drag(80);
    EXPECT_EQ(readyAtEnd, false);
    EXPECT_FALSE(ride->mapCenterLat());

    // Running the held guard marks the map ready. The next drag then stores the canvas's visible
    // region field for field, with no pending changes left in the context.
    heldGuards.back()();
    ASSERT_TRUE(pane->model().mapReadyForSave());
    drag(-120);
    const MapRegion visible = canvas->visibleRegion();
    EXPECT_EQ(ride->mapCenterLat(), visible.center.latitude);
    EXPECT_EQ(ride->mapCenterLon(), visible.center.longitude);
    EXPECT_EQ(ride->mapSpanLat(), visible.latitudeSpan);
    EXPECT_EQ(ride->mapSpanLon(), visible.longitudeSpan);
    EXPECT_FALSE(store.context().hasChanges());
}

TEST_F(DetailMapViewTest, TrimAndUndoLeaveTheCameraAndTheStoredRegionWhereTheUserPutThem)
{
    struct Case {
        const char* what;
        std::shared_ptr<PersistedRide> ride;
    };
    const Case cases[] = {
        {"a ride with a route", routeRide()},
        {"a treadmill run with heart rate and a saved region", addRide([](PersistedRide& r) {
             r.setActivityType(std::string("treadmill"));
             std::vector<HeartRateSample> hr;
             for (int i = 0; i < 180; ++i) hr.push_back({Uuid::random(), r.date() + 10.0 * i, 130.0});
             r.setHeartRateSamples(hr);
             r.setMapCenterLat(46.5);
             r.setMapCenterLon(8.25);
             r.setMapSpanLat(0.2);
             r.setMapSpanLon(0.2);
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pane = shownPane(c.ride);
        RideDetailModel& m = pane->model();
        MapCanvas* canvas = pane->map()->canvas();
        // The case pans only after the map is ready, so its pan is stored and becomes the baseline
        // that trim and undo must keep.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.mapReadyForSave(); }));
        QSignalSpy ended(canvas, &MapCanvas::cameraChangeEnded);
        dragBy(canvas, 120);
        ASSERT_TRUE(ended.wait());
        const MapRegion put = canvas->visibleRegion();
        // Snapshot of the four stored region fields; each is empty if nothing was stored.
        const auto stored = [&] {
            return std::vector{c.ride->mapCenterLat(), c.ride->mapCenterLon(), c.ride->mapSpanLat(), c.ride->mapSpanLon()};
        };
        const auto storedAfterPan = stored();

        const auto expectCameraWhereTheUserPutIt = [&](const char* after) {
            SCOPED_TRACE(after);
            EXPECT_EQ(canvas->visibleRegion().center.latitude, put.center.latitude);
            EXPECT_EQ(canvas->visibleRegion().center.longitude, put.center.longitude);
            EXPECT_EQ(canvas->visibleRegion().latitudeSpan, put.latitudeSpan);
            ASSERT_TRUE(m.mapPosition().region);
            EXPECT_EQ(m.mapPosition().region->center.latitude, put.center.latitude);
            EXPECT_EQ(stored(), storedAfterPan);
        };
        // Trim and undo complete with derivedDataChanged, so the test waits for that signal and
        // then processes events before it checks the camera.
        QSignalSpy derived(&m, &RideDetailModel::derivedDataChanged);
        m.setScrubberProgress(0.5);
        DetailAlerts::performTrim(m);
        ASSERT_TRUE(derived.wait());
        QApplication::processEvents();
        // The trim must really have happened, or the camera check after it would prove nothing.
        ASSERT_TRUE(c.ride->trimmedAt());
        expectCameraWhereTheUserPutIt("the trim");

        DetailAlerts::performUndoTrim(m);
        ASSERT_TRUE(derived.wait());
        QApplication::processEvents();
        // Undo clears trimmedAt again. The camera and the stored fields must still equal the
        // panned values, for the routed ride and the treadmill run alike.
        ASSERT_FALSE(c.ride->trimmedAt());
        expectCameraWhereTheUserPutIt("the undo");
    }
}

TEST_F(DetailMapViewTest, PinAndSplitPreviewMarkers)
{
    const auto onePoint = addRide([](PersistedRide& r) {
        r.setRoutePoints(route(r.date(), 1));
        r.setAverageHeartRate(142.4);
        r.setAveragePower(201);
    });
    auto pane = shownPane(onePoint);
    MapCanvas* canvas = pane->map()->canvas();
    // A one-point ride has no polylines and a single pin annotation, captioned with both averages
    // (142.4 rounds to 142, plus 201 W).
    ASSERT_EQ(canvas->content().annotations.size(), 1u);
    const MapAnnotation pin = canvas->content().annotations[0];
    EXPECT_EQ(pin.symbol, QStringLiteral("mappin.circle.fill"));
    EXPECT_EQ(pin.tint, DetailMapPane::markerRed);
    EXPECT_EQ(pin.backing, QColor(Qt::white));
    EXPECT_EQ(pin.backingInset, 4.0);
    EXPECT_EQ(pin.caption, QStringLiteral("142 bpm") + dot + "201 W");
    EXPECT_TRUE(canvas->content().polylines.empty());
    pane->map()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-map-pin.png"));

    // The split sheet's slider places the scissors on the target segment.
    const auto ride = routeRide();
    // The same pane is switched to a route ride; waitForLoad must succeed before the model is
    // used.
    pane->setRide(ride);
    ASSERT_TRUE(pane->model().waitForLoad());
    RideDetailModel& m = pane->model();
    m.presentSplitSheet(ride->segments()->front());
    QApplication::processEvents();
    // With a route there is no pin, so the scissors are the only annotation while the split sheet
    // is open.
    ASSERT_EQ(canvas->content().annotations.size(), 1u);
    const MapAnnotation scissors = canvas->content().annotations[0];
    EXPECT_EQ(scissors.symbol, QStringLiteral("scissors.circle.fill"));
    EXPECT_EQ(scissors.tint, DetailMapPane::markerRed);
    EXPECT_EQ(scissors.secondary, QColor(Qt::white));
    EXPECT_TRUE(scissors.shadow);
    const auto& points = m.originalRoutePoints();
    // Half way through 50 … 79 lies between 64 and 65, equally near both: the earlier one.
    EXPECT_EQ(scissors.coordinate.latitude, points[64].coordinate.latitude);
    pane->map()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-map-scissors.png"));
}

} // namespace
} // namespace ridgeloom::test
