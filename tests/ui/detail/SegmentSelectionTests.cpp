/*
 * Tests for the SegmentSelection functions: tap handling on segment and split rows, contiguity and
 * combining, highlight runs, segment and split callouts, the split preview point, rename
 * suggestions and tile keys. Most tests build the Ride helper, a 60-point route with segments A to
 * E. They select rows by letter and pass the resulting SegmentSelectionInputs to the functions
 * under test. The rename test uses the DetailFixture store instead, filling it with tile name
 * history before opening the sheet on a model.
 */
#include <gtest/gtest.h>

#include <map>

#include "analysis/AnalysisTestSupport.h"
#include "store/GridKey.h"
#include "store/OSMTileName.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/SegmentSelection.h"

namespace ridgeloom::test {
namespace {

using namespace SegmentSelection;

// Time origin shared by every route, segment and sample below; all times are offsets from it.
constexpr double t0 = 818867045.0;

// Segments A…E over a route of 60 points 10 s and 5 m apart, altitude 100 + (i mod 7): segment k covers the
// points 10k … 10k + 9 (its window runs from the first of them to 5 s after the last).
struct Ride {
    std::vector<RoutePoint> route;
    std::vector<double> meters;
    std::vector<TrailSegment> segments;

    Ride()
    {
        for (int i = 0; i < 60; ++i) route.push_back(point(t0 + 10.0 * i, 5.0 * i, 100.0 + (i % 7)));
        // Distance along the route for each point, used for split ranges and callout distances.
        meters = RideDetailData::cumulativeMeters(route);
        for (int k = 0; k < 5; ++k)
            segments.push_back({Uuid::random(), std::string(1, char('A' + k)), Date(t0 + 100.0 * k),
                                Date(t0 + 100.0 * k + 95.0), 500.0});
    }
    // Maps a row letter to the segment at that position, 'A' to index 0. It is only valid for
    // letters naming a segment in the list.
    const Uuid& id(char row) const { return segments[size_t(row - 'A')].id; }
    std::set<Uuid> ids(const std::string& rows) const
    {
        std::set<Uuid> out;
        for (char c : rows) out.insert(id(c));
        return out;
    }
    // Inputs with the given rows selected and the helper's segments, route and distances. Splits,
    // heart rate and units keep their defaults.
    SegmentSelectionInputs inputs(const std::string& rows) const
    {
        SegmentSelectionInputs in;
        in.selection.selectedSegmentIDs = ids(rows);
        in.segments = segments;
        in.originalRoutePoints = route;
        in.originalCumulativeMeters = meters;
        return in;
    }
    std::vector<LocationCoordinate2D> coordinates(size_t from, size_t to) const
    {
        std::vector<LocationCoordinate2D> out;
        // Both ends are included, so coordinates(20, 29) yields ten points.
        for (size_t i = from; i <= to; ++i) out.push_back({route[i].coordinate.latitude, route[i].coordinate.longitude});
        return out;
    }
};

bool sameCoordinates(const std::vector<LocationCoordinate2D>& a, const std::vector<LocationCoordinate2D>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.latitude == y.latitude && x.longitude == y.longitude;
           });
}

TEST(SegmentSelectionTest, RowTaps)
{
    // Steps: "B" a plain tap on row B, "+D" a Shift tap on row D, "#2" a tap on split 2.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string selected;
        std::optional<char> anchor;
        bool callout;
        std::optional<int> split;
        // The callout-hiding setting passed to every segment tap; it is on unless a case turns it
        // off.
        bool hideCallout = true;
        bool staleAnchor = false; // the anchor names a segment no longer in the list
        std::optional<int> splitBefore;
    };
    // A plain tap selects one row and anchors it, and a second tap on the sole selected row clears
    // both. A Shift tap selects from the anchor to the tapped row, replacing any earlier range and
    // hiding the callout whatever the setting. Without a valid anchor a Shift tap acts as a plain
    // tap. Segment and split selections exclude each other, and a split tap shows the callout.
    const std::vector<Case> cases = {
        {"plain tap selects and anchors, callout hidden by the setting", {"B"}, "B", 'B', false, {}},
        {"with the setting off the callout shows", {"B"}, "B", 'B', true, {}, false},
        {"second tap on the sole row deselects", {"B", "B"}, "", {}, true, {}, false},
        {"tap among several selects only that row", {"B", "+D", "C"}, "C", 'C', false, {}},
        {"Shift range forward keeps the anchor, callout off", {"B", "+D"}, "BCD", 'B', false, {}, false},
        {"Shift range back replaces the range", {"B", "+D", "+A"}, "AB", 'B', false, {}, false},
        {"Shift tap on the anchor row", {"B", "+B"}, "B", 'B', false, {}, false},
        {"Shift tap without an anchor is a plain tap", {"+D"}, "D", 'D', true, {}, false},
        {"Shift tap with a stale anchor is a plain tap", {"+D"}, "D", 'D', true, {}, false, true},
        {"a segment tap clears the split", {"B"}, "B", 'B', false, {}, true, false, 3},
        {"a split tap clears segments and anchor, callout on", {"B", "+C", "#2"}, "", {}, true, 2},
        {"a second split tap deselects the split only", {"#2", "#2"}, "", {}, true, {}},
        {"another split moves the selection", {"#2", "#4"}, "", {}, true, 4},
        {"and back: a segment after a split", {"#2", "C"}, "C", 'C', false, {}},
    };
    const Ride ride;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentSelectionState state;
        state.selectedSplitNumber = c.splitBefore;
        // A random identifier matches no segment, which makes the anchor stale.
        if (c.staleAnchor) state.selectionAnchorID = Uuid::random();
        for (const std::string& step : c.steps) {
            // The split number is the single digit after '#', so the steps only reach splits 0 to
            // 9.
            if (step[0] == '#') handleSplitTap(state, step[1] - '0');
            else if (step[0] == '+') handleSegmentTap(state, ride.segments, ride.id(step[1]), true, c.hideCallout);
            else handleSegmentTap(state, ride.segments, ride.id(step[0]), false, c.hideCallout);
        }
        EXPECT_EQ(state.selectedSegmentIDs, ride.ids(c.selected));
        EXPECT_EQ(state.selectionAnchorID, c.anchor ? std::optional<Uuid>(ride.id(*c.anchor)) : std::nullopt);
        EXPECT_EQ(state.showSegmentCallout, c.callout);
        EXPECT_EQ(state.selectedSplitNumber, c.split);
    }
}

TEST(SegmentSelectionTest, ContiguityAndCombining)
{
    const Ride ride;
    const Uuid unknown = Uuid::random();
    struct Case {
        const char* name;
        std::string rows;
        bool extraUnknown;
        bool contiguous;
        std::string combinable; // rows on which combining is offered
    };
    // An empty selection is not contiguous. Combining is offered only on selected rows, once two
    // or more contiguous identifiers are selected. B with an unknown identifier counts as two for
    // combining, yet singleSelectedSegment still finds one segment and the indices skip the
    // unknown one.
    const std::vector<Case> cases = {
        {"nothing selected", "", false, false, ""},
        {"one row", "B", false, true, ""},
        {"two neighbours", "BC", false, true, "BC"},
        {"a gap between two rows", "BD", false, false, ""},
        {"three in a row", "BCD", false, true, "BCD"},
        {"an identifier of no segment counts towards two", "B", true, true, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentSelectionInputs in = ride.inputs(c.rows);
        if (c.extraUnknown) in.selection.selectedSegmentIDs.insert(unknown);
        EXPECT_EQ(isSelectionContiguous(in), c.contiguous);
        std::string combinable;
        for (char row : std::string("ABCDE"))
            if (canCombine(in, ride.segments[size_t(row - 'A')])) combinable += row;
        EXPECT_EQ(combinable, c.combinable);
        EXPECT_EQ(singleSelectedSegment(in).has_value(), c.rows.size() == 1);
        std::vector<size_t> positions;
        for (char row : c.rows) positions.push_back(size_t(row - 'A'));
        // Indices are positions in the segment list, in list order.
        EXPECT_EQ(selectedSegmentIndices(in), positions);
    }
}

TEST(SegmentSelectionTest, HighlightRuns)
{
    Ride ride;
    // A segment reaching past each end of the route, one sharing its start with C's end, one without points.
    ride.segments.push_back({Uuid::random(), "before", Date(t0 - 500), Date(t0 + 20), 0});
    ride.segments.push_back({Uuid::random(), "after", Date(t0 + 575), Date(t0 + 9000), 0});
    ride.segments.push_back({Uuid::random(), "touching C", Date(t0 + 290), Date(t0 + 310), 0});
    ride.segments.push_back({Uuid::random(), "no points", Date(t0 + 11), Date(t0 + 19), 0});
    const auto idOf = [&](const std::string& name) {
        for (const auto& s : ride.segments)
            if (s.name == name) return s.id;
        return Uuid();
    };
    // Split 2 lies between two points; split 3 holds the points 24 … 36.
    std::vector<MileSplit> splits = {{1, 480, 0, 0, 100}, {2, 500, 0, 100.5, 104}, {3, 500, 0, 119, 181}};

    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::optional<int> split;
        // A pair whose first value is greater than its second stands for an empty run.
        std::vector<std::pair<size_t, size_t>> runs; // first and last point of each run; {1,0} for empty
    };
    const std::vector<Case> cases = {
        {"route start", {"before"}, {}, {{0, 2}}},
        {"route end", {"after"}, {}, {{58, 59}}},
        {"adjacent segments share their boundary point", {"C", "touching C"}, {}, {{20, 29}, {29, 31}}},
        {"runs follow the activity order", {"D", "A"}, {}, {{0, 9}, {30, 39}}},
        {"a segment without points gives an empty run", {"B", "no points"}, {}, {{10, 19}, {1, 0}}},
        {"a split wins over segments", {"B"}, 3, {{24, 36}}},
        {"a split range with no point gives no run", {}, 2, {}},
        {"a stale split number selects nothing", {}, 9, {}},
        {"nothing selected", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentSelectionInputs in = ride.inputs("");
        for (const auto& name : c.segments)
            in.selection.selectedSegmentIDs.insert(name.size() == 1 ? ride.id(name[0]) : idOf(name));
        in.selection.selectedSplitNumber = c.split;
        in.splits = splits;
        const auto runs = highlightRuns(in);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            const auto [from, to] = c.runs[k];
            // Empty expected runs compare against an empty list, so a run must exist for the
            // no-points segment even though it holds no coordinates.
            EXPECT_TRUE(sameCoordinates(runs[k], from > to ? std::vector<LocationCoordinate2D>{}
                                                           : ride.coordinates(from, to)))
                << "run " << k;
        }
        // hasHighlight looks only at the selection state, so a stale split number or a segment
        // without points still counts.
        EXPECT_EQ(hasHighlight(in.selection), !c.segments.empty() || c.split.has_value());
    }

    // A route out of time order is scanned point by point with the same result.
    SegmentSelectionInputs in = ride.inputs("C");
    std::vector<RoutePoint> shuffled = ride.route;
    // After the swap, index 5 holds the point at t0+250, inside C's window (t0+200 to t0+295), and
    // index 25 holds t0+50, outside it. The indices returned are positions in the given list, so 5
    // is in and 25 is out.
    std::swap(shuffled[5], shuffled[25]);
    in.originalRoutePoints = shuffled;
    EXPECT_EQ(selectedSegmentPointIndices(in), (std::vector<std::vector<size_t>>{{5, 20, 21, 22, 23, 24, 26, 27, 28, 29}}));
}

TEST(SegmentSelectionTest, SegmentCallout)
{
    const Ride ride;
    // Segment B covers points 10…19 (t0 + 100 … t0 + 190, 50 … 95 m); its highest point is 13 (106 m).
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> heartRate; // seconds after t0, bpm
        UnitSystem units;
        std::string rows;
        std::optional<size_t> at;
        QString text;
    };
    // In B's window (t0+100 to t0+195) the peak of 171 bpm comes first at t0+141, nearest to point
    // 14: 70 m along the route at altitude 100 + 14 mod 7 = 100 m. The samples at 95 and 196 s
    // fall outside the window. In imperial these are 230 ft and 328 ft. With no sample in the
    // window the callout sits at the highest point and drops the bpm part. A lone 0 bpm sample at
    // t0+120 gives point 12 and "-- bpm".
    const std::vector<Case> cases = {
        {"first of two peaks, metric", {{95, 190}, {102, 150}, {141, 171}, {178, 171}, {196, 200}},
         UnitSystem::metric, "B", 14, QStringLiteral("70 m \u00B7 171 bpm \u00B7 100 m")},
        {"imperial", {{141, 171}}, UnitSystem::imperial, "B", 14, QStringLiteral("230 ft \u00B7 171 bpm \u00B7 328 ft")},
        {"no samples in the window: the highest point", {{50, 120}}, UnitSystem::metric, "B", 13,
         QStringLiteral("65 m \u00B7 106 m")},
        {"a window of zero beats", {{120, 0}}, UnitSystem::metric, "B", 12,
         QStringLiteral("60 m \u00B7 -- bpm \u00B7 105 m")},
        {"two segments selected", {{141, 171}}, UnitSystem::metric, "BC", {}, {}},
        {"nothing selected", {}, UnitSystem::metric, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HeartRateSample> samples;
        for (auto [s, bpm] : c.heartRate) samples.push_back(heartRate(t0 + s, bpm));
        SegmentSelectionInputs in = ride.inputs(c.rows);
        in.rideHeartRateSamples = samples;
        in.unitSystem = c.units;
        const auto callout = segmentCallout(in);
        ASSERT_EQ(callout.has_value(), c.at.has_value());
        if (!callout) continue;
        EXPECT_EQ(callout->coordinate.latitude, ride.route[*c.at].coordinate.latitude);
        EXPECT_EQ(callout->text, c.text);
    }

    // A segment whose window holds no route point has no callout.
    Ride empty;
    // Points are 10 s apart, so a window from t0+101 to t0+109 holds none of them.
    empty.segments[1].startTime = Date(t0 + 101);
    empty.segments[1].endTime = Date(t0 + 109);
    EXPECT_FALSE(segmentCallout(empty.inputs("B")));
    // Distances come as 0 when the distance list is shorter than the route.
    SegmentSelectionInputs shortList = ride.inputs("B");
    shortList.originalCumulativeMeters = {};
    shortList.unitSystem = UnitSystem::metric;
    // With no distances the distance reads 0 m, while the highest point's 106 m altitude still
    // shows.
    EXPECT_EQ(segmentCallout(shortList)->text, QStringLiteral("0 m \u00B7 106 m"));
}

TEST(SegmentSelectionTest, SplitCallout)
{
    const Ride ride;
    // Split 1 holds the points 0 … 20 (highest first at 6), split 2 the points 21 … 40 (at 27), split 3 none.
    const std::vector<MileSplit> splits = {{1, 485.9, 0, 0, 100}, {2, 3725, 0, 101, 200}, {3, 400, 0, 5000, 6000}};
    struct Case {
        SplitDistance distance;
        int number;
        std::optional<size_t> at;
        QString text;
    };
    // The callout sits at the first point with the split's highest altitude: 106 m first at point
    // 6 for split 1 and at point 27 for split 2. 485.9 s shows as 8:05, cut rather than rounded,
    // and 3725 s as 62:05, with minutes running past 60. The label prefix follows the split
    // distance. Split 3's range lies beyond the route and gives no callout.
    const std::vector<Case> cases = {
        {SplitDistance::mile, 1, 6, QStringLiteral("Mile 1 \u00B7 8:05")},
        {SplitDistance::quarterMile, 2, 27, QStringLiteral("\u00BC Mi 2 \u00B7 62:05")},
        {SplitDistance::fourHundredMeters, 1, 6, QStringLiteral("400m 1 \u00B7 8:05")},
        {SplitDistance::sixteenHundredMeters, 1, 6, QStringLiteral("1600m 1 \u00B7 8:05")},
        {SplitDistance::oneThousandMeters, 1, 6, QStringLiteral("1000m 1 \u00B7 8:05")},
        {SplitDistance::kilometer, 1, 6, QStringLiteral("Km 1 \u00B7 8:05")},
        {SplitDistance::mile, 3, {}, {}}, // past the route's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SegmentSelectionInputs in = ride.inputs("");
        in.splits = splits;
        in.splitDistance = c.distance;
        in.selection.selectedSplitNumber = c.number;
        const auto callout = splitCallout(in);
        ASSERT_EQ(callout.has_value(), c.at.has_value());
        if (!callout) continue;
        EXPECT_EQ(callout->coordinate.latitude, ride.route[*c.at].coordinate.latitude);
        EXPECT_EQ(callout->text, c.text);
    }
}

TEST(SegmentSelectionTest, SplitPreviewFollowsTheSlider)
{
    // A segment from 10:00:00 to 10:10:00 over points a minute apart, plus points outside it.
    std::vector<RoutePoint> route;
    // Points sit a minute apart from minute -2 to minute 12, so minute m is at index m + 2.
    for (int i = -2; i <= 12; ++i) route.push_back(point(t0 + 60.0 * i, 100.0 * i));
    const TrailSegment target{Uuid::random(), "Ridge", Date(t0), Date(t0 + 600), 1000};
    struct Case {
        const char* name;
        double fraction;
        bool presented;
        std::optional<TrailSegment> target;
        std::optional<int> minute; // the preview's point, in minutes after 10:00
    };
    TrailSegment reversed = target;
    reversed.endTime = reversed.startTime;
    TrailSegment between{Uuid::random(), "Gap", Date(t0 + 10), Date(t0 + 50), 0};
    // The preview lands on the point nearest the slider's time inside the window. At 0.5 that is
    // 300 s, minute 5. At 0.25 it is 150 s, halfway between minutes 2 and 3, and the earlier point
    // wins. A closed sheet, no target, an end not after its start or a window with no point all
    // give no preview.
    const std::vector<Case> cases = {
        {"half way", 0.5, true, target, 5},
        {"start", 0.0, true, target, 0},
        {"end", 1.0, true, target, 10},
        {"equally near: the earlier point", 0.25, true, target, 2},
        {"sheet closed", 0.5, false, target, {}},
        {"no target", 0.5, true, {}, {}},
        {"end not after start", 0.5, true, reversed, {}},
        {"no point in the window", 0.5, true, between, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentSelectionInputs in{};
        in.originalRoutePoints = route;
        in.isSplitSheetPresented = c.presented;
        in.sheetTargetSegment = c.target;
        in.splitSliderFraction = c.fraction;
        const auto at = splitPreviewCoordinate(in);
        ASSERT_EQ(at.has_value(), c.minute.has_value());
        if (at) {
            // The route starts at minute -2, hence the offset of 2.
            EXPECT_EQ(at->latitude, route[size_t(*c.minute + 2)].coordinate.latitude);
        }
    }
}

class RenameSheetTest : public DetailFixture {};

TEST_F(RenameSheetTest, SuggestionsComeFromTheGroundTheSegmentCovers)
{
    // The segment covers three points on one tile; the history knows six other names there and the
    // segment's own name, and one name on a tile of the route beyond the segment.
    std::vector<RoutePoint> route = {point(t0, 0), point(t0 + 10, 20), point(t0 + 20, 40), point(t0 + 30, 4000)};
    // The window of t0 to t0+20, ends included, covers the first three points; the fourth point,
    // on another tile, lies outside it.
    const TrailSegment segment{Uuid::random(), "Old Mill Road", Date(t0), Date(t0 + 20), 40};
    const auto ride = addRide([&](PersistedRide& r) {
        r.setRoutePoints(route);
        r.setSegments({segment});
    });
    const std::string onRoute = gridKey(route[0].coordinate.latitude, route[0].coordinate.longitude);
    const std::string offRoute = gridKey(route[3].coordinate.latitude, route[3].coordinate.longitude);
    // Without two different tiles, the far name's absence would show nothing about tile filtering.
    ASSERT_NE(onRoute, offRoute);
    const std::vector<std::pair<std::string, int>> names = {
        {"Old Mill Road", 50}, {"Mill Lane", 9}, {"Quarry Path", 8}, {"Ridge Trail", 7},
        {"Brook Way", 6},      {"Elm Street", 5}, {"Sixth Name", 4}};
    for (const auto& [name, count] : names) {
        auto row = std::make_shared<TileNameHistory>(onRoute, name, Date(t0));
        row->setCount(count);
        ASSERT_TRUE(store.context().insert(row));
    }
    auto far = std::make_shared<TileNameHistory>(offRoute, "Far Away Street", Date(t0));
    far->setCount(100);
    ASSERT_TRUE(store.context().insert(far));
    ASSERT_TRUE(store.context().save());

    auto model = makeModel();
    show(*model, ride);
    // One key per covered point, duplicates kept: three points on one tile give three keys.
    const auto keys = tileKeys(model->originalRoutePoints(), segment);
    EXPECT_EQ(keys.size(), 3u);
    openRenameSheet(*model, segment);
    EXPECT_TRUE(model->isRenameSheetPresented());
    EXPECT_EQ(model->sheetTargetSegment(), segment);
    // Names come from the segment's tiles only, ordered by count and capped at five. The segment's
    // own name (count 50), "Sixth Name" (the sixth) and "Far Away Street" (another tile, count
    // 100) are all left out.
    EXPECT_EQ(model->renameSheetProbableNames(),
              (std::vector<QString>{"Mill Lane", "Quarry Path", "Ridge Trail", "Brook Way", "Elm Street"}));

    // A segment without points in its window gets no suggestions.
    const TrailSegment empty{Uuid::random(), "Nowhere", Date(t0 + 1), Date(t0 + 2), 0};
    // With no point inside the window there is no tile to look up, so the list is empty.
    openRenameSheet(*model, empty);
    EXPECT_EQ(model->renameSheetProbableNames(), std::vector<QString>{});
}

TEST(SegmentSelectionTest, TileKeysKeepEveryPointAndTheSign)
{
    std::vector<RoutePoint> route = {{Uuid::random(), {-0.0004, 0.25}, 0, Date(t0)},
                                     {Uuid::random(), {-0.0004, 0.25}, 0, Date(t0 + 1)},
                                     {Uuid::random(), {47.0015, -122.3301}, 0, Date(t0 + 2)},
                                     {Uuid::random(), {1.0, 1.0}, 0, Date(t0 + 3)}};
    const TrailSegment segment{Uuid::random(), "x", Date(t0), Date(t0 + 2), 0};
    // As the expected keys show, each coordinate is scaled by 1000 and rounded down, keeping the
    // sign: -0.0004 gives -1, 47.0015 gives 47001 and -122.3301 gives -122331. Both points at the
    // same spot give their own key, and the point at t0+3 lies outside the window.
    EXPECT_EQ(tileKeys(route, segment), (std::vector<std::string>{"-1_250", "-1_250", "47001_-122331"}));
}

} // namespace
} // namespace ridgeloom::test
