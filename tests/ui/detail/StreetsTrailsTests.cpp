/*
 * Tests the streets-and-trails part of the ride detail view at two levels: the StreetsTrails
 * functions driven directly against a RideDetailModel, and a MacRideDetailView pane whose
 * StreetsTrailsBox and sheets are driven by clicks and keys. The fixture points the Overpass base
 * URL at a loopback HTTP server and clears the Overpass cache directory, so each detection reaches
 * a handler the test controls. Rides get segments laid out from one shared start time, and the
 * selection is set by rewriting a SegmentSelectionState. Each edit is then checked against the
 * stored segment list, the selection, the store's unsaved changes and the log text. Pane tests
 * also save screenshots to the test output directory.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "osm/OSMCacheStore.h"
#include "osm/OsmTestSupport.h"
#include "osm/OverpassClient.h"
#include "platform/ui/MapCanvas.h"
#include "store/OSMTileName.h"
#include "ui/components/SegmentEditSheets.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/SegmentSelection.h"
#include "ui/detail/StreetsTrailsBox.h"
#include "ui/detail/StreetsTrailsSection.h"

using namespace ridgeloom;
using namespace ridgeloom::StreetsTrails;
using ridgeloom::test::LoopbackHttpServer;

namespace {

constexpr double start = 818867045.0; // 13 Dec 2026 15:04:05 UTC

// Builds a segment with a fresh random id whose start and end are offsets in seconds from start,
// so two calls with the same arguments still give distinct segments.
TrailSegment seg(const char* name, double from, double to, double distance)
{
    return TrailSegment(Uuid::random(), name, Date(start + from), Date(start + to), distance);
}

// Five segments over a 400 s route.
std::vector<TrailSegment> fiveSegments()
{
    // A to D sit back to back, and E ends at 390, so the tests' sums follow from these distances:
    // A+B+C is 750 and B+C+D is 550.
    return {seg("A", 0, 80, 300), seg("B", 80, 160, 200), seg("C", 160, 240, 250), seg("D", 240, 320, 100),
            seg("E", 320, 390, 50)};
}

// The menu of a sole selected row.
std::vector<MenuEntry> renameAndSplit()
{
    // Order matters, because the menus are compared as whole vectors with EXPECT_EQ.
    return {{MenuEntry::Action::rename, QStringLiteral("Rename Segment\u2026")},
            {MenuEntry::Action::split, QStringLiteral("Split Segment\u2026")}};
}

// Every test gets its own loopback server, temporary directory and vote store, because these are
// fixture members built fresh for each test.
class StreetsTrailsTest : public test::DetailFixture {
protected:
    void SetUp() override
    {
        QDir(OverpassClient::defaultCacheDirectory()).removeRecursively(); // every detection asks the server
        // Detection reads the Overpass base URL from user defaults, so requests go to this test's
        // loopback server and its handler.
        UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), server.baseUrl().toString());
        // Gives the vote store the test store's context before any detection is run.
        votes.setContext(&store.context());
    }

    // The route has `points` points starting at start. The one-point case of the button test
    // relies on this to get a route too short to detect on.
    std::shared_ptr<PersistedRide> rideWith(std::vector<TrailSegment> segments, int points = 41)
    {
        return addRide([&](PersistedRide& r) {
            r.setRoutePoints(route(Date(start), points));
            r.setSegments(segments);
        });
    }

    // A ride along Elm Street, 2 minutes at 5 m/s, and the Overpass answer that names it.
    std::shared_ptr<PersistedRide> elmRide(double from = start)
    {
        // The ride's date is passed as well as its route, so a ride built with another `from` gets
        // its own date.
        return addRide([&](PersistedRide& r) { r.setRoutePoints(test::eastwardRoute(0, 0, 120, 5.0, from)); },
                       Date(from));
    }
    // One east-west way named Elm Street. Detections that receive it end with "Detected 1 streets
    // & trails." and a single segment of that name.
    QByteArray elmAnswer = test::overpassAnswer({test::eastWestWay("Elm Street", 0, -100, 1000)});

    // Copies the ride's segment names in their stored order, so whole lists can be compared.
    std::vector<std::string> names(const std::shared_ptr<PersistedRide>& ride)
    {
        std::vector<std::string> out;
        const auto segments = ride->segments();
        for (const TrailSegment& s : *segments) out.push_back(s.name);
        return out;
    }

    // Starts from the model's current state and replaces only the selected ids. The anchor becomes
    // the first index given. With an empty list the anchor is left as it was, and only the ids are
    // cleared.
    void select(RideDetailModel& model, const std::vector<size_t>& indices)
    {
        const auto segments = model.ride()->segments();
        SegmentSelectionState state = SegmentSelection::stateOf(model);
        state.selectedSegmentIDs.clear();
        for (size_t i : indices) state.selectedSegmentIDs.insert((*segments)[i].id);
        if (!indices.empty()) state.selectionAnchorID = (*segments)[indices.front()].id;
        SegmentSelection::apply(model, state);
    }

    LoopbackHttpServer server;
    // Declared before votes, so the directory exists when the vote store is built from a path
    // inside it; members initialise in declaration order.
    QTemporaryDir legacyDir;
    OSMCacheStore votes{legacyDir.filePath("osm-match-cache.json")};
};

// ---- the section ----

TEST_F(StreetsTrailsTest, ButtonLabelEnablingAndRows)
{
    // One row of the table below: the route size, the segments, whether a detection runs, and the
    // label and enabled state expected.
    struct Case {
        const char* what;
        int points;
        std::vector<TrailSegment> segments;
        bool detecting;
        QString label;
        bool enabled;
    };
    // The label depends only on whether segments exist. The button is disabled by a one-point
    // route, even with segments present, and by a running detection.
    const std::vector<Case> cases = {
        {"no segments", 41, {}, false, "Detect Streets & Trails", true},
        {"segments", 41, fiveSegments(), false, "Re-detect Streets & Trails", true},
        {"one point", 1, {}, false, "Detect Streets & Trails", false},
        {"one point, segments from elsewhere", 1, fiveSegments(), false, "Re-detect Streets & Trails", false},
        {"detecting", 41, {}, true, "Detect Streets & Trails", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = makeModel();
        show(*model, rideWith(c.segments, c.points));
        // Only the detecting flag is changed; the current status is passed back unchanged.
        model->setDetectionState(c.detecting, model->detectStatus());
        EXPECT_EQ(detectButtonLabel(*model), c.label);
        EXPECT_EQ(detectButtonEnabled(*model), c.enabled);
        EXPECT_EQ(showsSegmentList(*model), !c.segments.empty());
    }

    // Metric units make 1234 read as "1.2 km". The 309 s segment shows as "05:09", and a segment
    // whose start equals its end shows "00:00".
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    auto model = makeModel();
    show(*model, rideWith({seg("Elm", 0, 309, 1234), seg("Same", 50, 50, 0)}));
    // Row 1 is selected, so the rows' selected flags can be checked against it.
    select(*model, {1});
    const auto rows = StreetsTrails::rows(*model);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Elm");
    EXPECT_EQ(rows[0].duration, "05:09");
    EXPECT_EQ(rows[0].distance, "1.2 km");
    EXPECT_FALSE(rows[0].selected);
    EXPECT_EQ(rows[1].duration, "00:00");
    EXPECT_TRUE(rows[1].selected);
}

TEST_F(StreetsTrailsTest, ContextMenusFollowTheSelection)
{
    auto model = makeModel();
    show(*model, rideWith(fiveSegments()));
    const auto segments = *model->ride()->segments();
    const QString combine3 = QStringLiteral("Combine 3 Segments into Single Name\u2026");
    const std::vector<MenuEntry> renameSplit = renameAndSplit();
    struct Case {
        std::vector<size_t> selected;
        size_t row;
        std::vector<MenuEntry> menu;
    };
    // A sole selected row offers rename and split. A contiguous range offers combine only on rows
    // inside it. Any row outside the selection, any row of the non-contiguous {1, 3}, and any row
    // with nothing selected get an empty menu.
    const std::vector<Case> cases = {
        {{1}, 1, renameSplit},
        {{1}, 2, {}},
        {{1, 2, 3}, 2, {{MenuEntry::Action::combine, combine3}}},
        {{1, 2, 3}, 4, {}},
        {{1, 3}, 1, {}},
        {{1, 3}, 3, {}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selected) + " row " + std::to_string(c.row));
        select(*model, c.selected);
        EXPECT_EQ(contextMenu(*model, segments[c.row]), c.menu);
    }

    // The entries open their sheets.
    select(*model, {1});
    // Set to 0.2 so the check below shows that opening the split sheet resets the fraction to 0.5.
    model->setSplitSliderFraction(0.2);
    perform(*model, MenuEntry::Action::split, segments[1]);
    EXPECT_TRUE(model->isSplitSheetPresented());
    EXPECT_EQ(model->sheetTargetSegment(), segments[1]);
    EXPECT_EQ(model->splitSliderFraction(), 0.5);
    closeSplitSheet(*model);
    EXPECT_FALSE(model->isSplitSheetPresented());
    // Closing the sheet also drops its target segment, not just the presented flag.
    EXPECT_FALSE(model->sheetTargetSegment());
    perform(*model, MenuEntry::Action::rename, segments[1]);
    EXPECT_TRUE(model->isRenameSheetPresented());
    EXPECT_EQ(model->sheetTargetSegment(), segments[1]);
    closeRenameSheet(*model);
    perform(*model, MenuEntry::Action::combine, segments[1]);
    EXPECT_TRUE(model->isCombineSheetPresented());
}

// ---- the edits ----

TEST_F(StreetsTrailsTest, CombineRenameAndSplitEachSaveLogAndClearTheSelection)
{
    auto model = makeModel();
    auto ride = rideWith(fiveSegments());
    show(*model, ride);

    // Combining A, B and C under "B" keeps A's start and C's end and sums the distances: 300 + 200
    // + 250 = 750. The list becomes B, D, E.
    select(*model, {0, 1, 2});
    EXPECT_TRUE(applyCombine(*model, "B").ok());
    EXPECT_EQ(names(ride), (std::vector<std::string>{"B", "D", "E"}));
    const TrailSegment merged = (*ride->segments())[0];
    EXPECT_EQ(merged.startTime, Date(start));
    EXPECT_EQ(merged.endTime, Date(start + 240));
    EXPECT_EQ(merged.distance, 750);
    EXPECT_TRUE(model->selectedSegmentIDs().empty());
    EXPECT_FALSE(model->selectionAnchorID());
    // No unsaved changes remain, so the combine was saved before it returned.
    EXPECT_FALSE(store.context().hasChanges());

    select(*model, {1});
    const TrailSegment d = (*ride->segments())[1];
    EXPECT_TRUE(applyRename(*model, d, "Oak Lane").ok());
    EXPECT_EQ(names(ride), (std::vector<std::string>{"B", "Oak Lane", "E"}));
    // A rename replaces the segment with a new id rather than editing it in place.
    EXPECT_NE((*ride->segments())[1].id, d.id);
    EXPECT_TRUE(model->selectedSegmentIDs().empty());

    select(*model, {0});
    // Splits the merged 0 to 240 segment 30 s in. The first part keeps "B", and the second part is
    // named "Unnamed".
    EXPECT_TRUE(applySplit(*model, (*ride->segments())[0], Date(start + 30)).ok());
    EXPECT_EQ(names(ride), (std::vector<std::string>{"B", "Unnamed", "Oak Lane", "E"}));
    EXPECT_TRUE(model->selectedSegmentIDs().empty());
    EXPECT_FALSE(store.context().hasChanges());

    // Each successful edit logs the ride's date and its segment list after the edit. The split
    // line carries the split instant, which is start plus 30 s.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("after combine \u2192 B \u2014 ride Dec 13, 2026, 3:04 PM, 3 segs: B | D | E")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("after rename \u2192 Oak Lane \u2014 ride Dec 13, 2026, 3:04 PM, 3 segs: B | Oak Lane | E")));
    EXPECT_TRUE(log.contains(QStringLiteral("after split @ 3:04:35 PM \u2014 ride Dec 13, 2026, 3:04 PM, 4 segs: B | Unnamed | Oak Lane | E")));
    EXPECT_FALSE(log.contains(QStringLiteral("failed")));
}

TEST_F(StreetsTrailsTest, AnEditThatCannotBeMadeSaysWhyLogsItAndChangesNothing)
{
    auto model = makeModel();
    auto ride = rideWith(fiveSegments());
    show(*model, ride);
    // A raw snapshot of the stored segments, so every failed edit can be shown to leave the bytes
    // untouched.
    const auto before = ride->segmentsData();
    const auto segments = *ride->segments();
    // A fresh random id that was never part of the ride.
    const TrailSegment gone = seg("Gone", 0, 10, 1);

    struct Case {
        const char* what;
        std::function<Expected<void, QString>()> edit;
        std::optional<QString> answer; // the failure, or nothing when there is nothing to report
    };
    // Names that are blank or whitespace-only are refused with a message. So are splits at a
    // boundary or outside the segment. Edits aimed at a segment that is gone return success
    // without changing anything.
    const std::vector<Case> cases = {
        {"a blank name from a list", [&] { return applyCombine(*model, "   "); }, "Combine failed: the name is empty."},
        {"rename a blank name", [&] { return applyRename(*model, segments[1], " "); }, "Rename failed: the name is empty."},
        {"rename a segment that is gone", [&] { return applyRename(*model, gone, "X"); }, std::nullopt},
        {"split at the boundary", [&] { return applySplit(*model, segments[1], segments[1].startTime); },
         "Split failed: the split point is at the segment's start or end."},
        {"split outside", [&] { return applySplit(*model, segments[1], Date(start + 5000)); },
         "Split failed: the split point lies outside the segment."},
        {"split a segment that is gone", [&] { return applySplit(*model, gone, Date(start + 5)); }, std::nullopt},
    };
    // The selection is taken once before the loop, so each failing edit is checked against the
    // same set.
    select(*model, {1, 2});
    const auto selection = model->selectedSegmentIDs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto edit = c.edit();
        // Maps success to nullopt, so one comparison covers both the silent cases and the ones
        // with a message.
        EXPECT_EQ(edit.ok() ? std::nullopt : std::optional<QString>(edit.error()), c.answer);
        EXPECT_EQ(ride->segmentsData(), before);
        EXPECT_EQ(model->selectedSegmentIDs(), selection);
        EXPECT_FALSE(store.context().hasChanges());
    }
    const QString log = logText();
    // The log records the error's code name, while the returned text is the message shown to the
    // user.
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [SegmentEdit] Combine failed: emptyTargetName"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [SegmentEdit] Split failed: splitTimestampAtBoundary")));
    EXPECT_FALSE(log.contains(QStringLiteral("after combine")));
}

// The combine works on the selection as it stands when the sheet is confirmed: selected segments no longer in
// the ride drop out, and the whole range from the first selected segment still found to the last is combined.
TEST_F(StreetsTrailsTest, CombineTakesTheSelectedSegmentsStillFoundInTheRide)
{
    struct Case {
        const char* what;
        std::vector<size_t> selected;    // when the sheet opened
        std::optional<size_t> removed;   // meanwhile taken out of the ride
        std::vector<std::string> after;  // the names afterwards
        double mergedDistance;           // of the first segment named "X"
    };
    // Distances follow from fiveSegments. B to D gives 200 + 250 + 100 = 550. B and C, after A is
    // removed, gives 200 + 250 = 450. With A removed from A and B, only B remains, so it keeps its
    // 200.
    const std::vector<Case> cases = {
        {"A and B selected, A removed: B alone is renamed", {0, 1}, 0, {"X", "C", "D", "E"}, 200},
        {"B and D selected: C between them is combined too", {1, 3}, std::nullopt, {"A", "X", "E"}, 550},
        {"B, C selected, A removed: the range moved down", {1, 2}, 0, {"X", "D", "E"}, 450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = makeModel();
        auto ride = rideWith(fiveSegments());
        show(*model, ride);
        select(*model, c.selected);
        // Removing a segment after selecting and saving it stands in for a change that arrives
        // while the sheet is open.
        if (c.removed) {
            auto segments = *ride->segments();
            segments.erase(segments.begin() + std::ptrdiff_t(*c.removed));
            ride->setSegments(segments);
            ASSERT_TRUE(store.context().save());
        }
        EXPECT_TRUE(applyCombine(*model, "X").ok());
        EXPECT_EQ(names(ride), c.after);
        // Searched for by name, because the merged segment's index differs between cases.
        const auto merged = std::find_if(ride->segments()->begin(), ride->segments()->end(),
                                         [](const TrailSegment& s) { return s.name == "X"; });
        ASSERT_NE(merged, ride->segments()->end());
        EXPECT_EQ(merged->distance, c.mergedDistance);
        EXPECT_TRUE(model->selectedSegmentIDs().empty());
        EXPECT_FALSE(store.context().hasChanges());
    }

    // None of the selected segments is left: nothing changes, nothing is said, the selection stays.
    auto model = makeModel();
    auto ride = rideWith(fiveSegments());
    show(*model, ride);
    select(*model, {1});
    const auto selection = model->selectedSegmentIDs();
    auto segments = *ride->segments();
    // Removes B, the only selected segment.
    segments.erase(segments.begin() + 1);
    ride->setSegments(segments);
    ASSERT_TRUE(store.context().save());
    const auto stored = ride->segmentsData();
    // The log accumulates over the test, so combines are counted before and after rather than
    // searched for.
    const auto combinesLogged = [&] { return logText().count(QStringLiteral("after combine")); };
    const auto logged = combinesLogged();
    // The combine still reports success when nothing is left to combine.
    EXPECT_TRUE(applyCombine(*model, "X").ok());
    EXPECT_EQ(ride->segmentsData(), stored);
    EXPECT_EQ(model->selectedSegmentIDs(), selection);
    EXPECT_EQ(combinesLogged(), logged);
}

// A right click on a row outside the selection selects it, as a plain click does, and opens that row's menu; a
// right click inside the selection keeps it.
TEST_F(StreetsTrailsTest, ARightClickSelectsTheRowItOpensTheMenuOf)
{
    auto model = makeModel();
    show(*model, rideWith(fiveSegments()));
    const auto segments = *model->ride()->segments();
    const std::vector<MenuEntry> renameSplit = renameAndSplit();
    struct Case {
        const char* what;
        std::vector<size_t> selected;
        size_t row;
        std::set<Uuid> after;
        std::vector<MenuEntry> menu;
    };
    // Each case gives the selection beforehand, the row right-clicked, the selection expected
    // afterwards and the menu expected.
    const std::vector<Case> cases = {
        {"nothing selected", {}, 2, {segments[2].id}, renameSplit},
        {"another row selected", {1}, 3, {segments[3].id}, renameSplit},
        {"outside a range", {1, 2}, 4, {segments[4].id}, renameSplit},
        {"the sole selected row", {1}, 1, {segments[1].id}, renameSplit},
        {"inside a range",
         {1, 2, 3},
         2,
         {segments[1].id, segments[2].id, segments[3].id},
         {{MenuEntry::Action::combine, QStringLiteral("Combine 3 Segments into Single Name\u2026")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(*model, c.selected);
        // A single call both adjusts the selection and returns the menu for the clicked row.
        EXPECT_EQ(selectForContextMenu(*model, segments[c.row]), c.menu);
        EXPECT_EQ(model->selectedSegmentIDs(), c.after);
    }
}

// ---- detection ----

// The pane shows the shown ride's detection as it runs and as it ends, and its end clears the ride's selection.
TEST_F(StreetsTrailsTest, TheShownRidesDetectionShowsItsStateAndClearsItsSelection)
{
    auto model = makeModel();
    // The detection works on whatever ride the model shows when it runs. Its votes go to the
    // fixture's store in the temporary directory.
    ShownRideDetection detection(*model);
    detection.rides().setVoteStore(&votes);
    auto ride = elmRide();
    // Segments and a selection are set before detecting, so the test can show that a finished
    // detection clears the selection.
    ride->setSegments(fiveSegments());
    show(*model, ride);
    select(*model, {1});

    std::optional<QString> statusWhileRunning;
    bool detectingWhileRunning = false;
    // The handler runs while the request is in flight, so the model's state read here is its state
    // during detection.
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        statusWhileRunning = model->detectStatus();
        detectingWhileRunning = model->isDetecting();
        return LoopbackHttpServer::Response{200, elmAnswer};
    });
    // Blocks until the detection coroutine completes, including its answer being applied.
    QCoro::waitFor(detection.detectStreetsAndTrails());
    EXPECT_EQ(statusWhileRunning, QStringLiteral("Detecting\u2026"));
    EXPECT_TRUE(detectingWhileRunning);
    EXPECT_EQ(model->detectStatus(), QStringLiteral("Detected 1 streets & trails."));
    EXPECT_FALSE(model->isDetecting());
    EXPECT_TRUE(model->selectedSegmentIDs().empty());
    EXPECT_FALSE(model->selectionAnchorID());
}

TEST_F(StreetsTrailsTest, SwitchingRidesDuringADetectionKeepsItsStatusOnItsOwnRide)
{
    auto model = makeModel();
    ShownRideDetection detection(*model);
    detection.rides().setVoteStore(&votes);
    auto a = elmRide();
    auto b = rideWith(fiveSegments());
    show(*model, a);

    // While A's detection fetches, the user moves to B and selects a row there.
    struct Seen {
        bool detecting = true;
        std::optional<QString> status;
        bool buttonEnabled = false;
    } onB;
    // Switches the model to B from inside the in-flight request, so A's detection finishes while B
    // is shown.
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        model->setRide(b);
        EXPECT_TRUE(model->waitForLoad());
        select(*model, {2});
        onB = {model->isDetecting(), model->detectStatus(), detectButtonEnabled(*model)};
        return LoopbackHttpServer::Response{200, elmAnswer};
    });
    QCoro::waitFor(detection.detectStreetsAndTrails());

    // B never showed A's running state, and B's own detect button stayed usable.
    EXPECT_FALSE(onB.detecting);
    EXPECT_EQ(onB.status, std::nullopt);
    EXPECT_TRUE(onB.buttonEnabled);
    // A's end names A, but writes nothing into B's box and leaves B's selection alone.
    EXPECT_EQ(names(a), std::vector<std::string>{"Elm Street"});
    EXPECT_EQ(model->ride()->rideID(), b->rideID());
    EXPECT_EQ(model->detectStatus(), std::nullopt);
    EXPECT_FALSE(model->isDetecting());
    EXPECT_EQ(model->selectedSegmentIDs().size(), 1u);
    // Back on A, its own outcome is shown.
    show(*model, a);
    EXPECT_EQ(model->detectStatus(), QStringLiteral("Detected 1 streets & trails."));
    EXPECT_FALSE(model->isDetecting());
}

// ---- the pane, end to end ----

class StreetsTrailsPaneTest : public StreetsTrailsTest {
protected:
    static void click(QWidget* w, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Clicks at (5, 5), a point inside any row widget of ordinary size.
        QTest::mouseClick(w, Qt::LeftButton, modifiers, QPoint(5, 5));
    }

    // A pane showing `ride`, its votes going to the test's store.
    std::unique_ptr<MacRideDetailView> shownPane(const std::shared_ptr<PersistedRide>& ride)
    {
        // The pane works on the fixture's store context, so edits made through it land in the same
        // store the assertions read.
        auto pane = std::make_unique<MacRideDetailView>(store.context(), options());
        // `streetsTrails` returns null when the box is missing or of another type, so the vote
        // store is only set when a box exists.
        if (auto* box = streetsTrails(*pane)) box->detection().rides().setVoteStore(&votes);
        pane->resize(1000, 900);
        pane->show();
        pane->setRide(ride);
        // Waits for the ride to load, then turns the event loop so layout and painting settle
        // before the test inspects widgets.
        EXPECT_TRUE(pane->model().waitForLoad());
        QApplication::processEvents();
        return pane;
    }

    static StreetsTrailsBox* streetsTrails(MacRideDetailView& pane)
    {
        return qobject_cast<StreetsTrailsBox*>(pane.box(DetailBox::streetsAndTrails));
    }

    // Waits until `ready` holds, turning the event loop.
    template <class Ready>
    static bool waitUntil(Ready ready, int timeoutMs = 10000)
    {
        // QTest::qWaitFor keeps processing events until `ready` returns true or the timeout
        // passes, and returns the last result.
        return QTest::qWaitFor(ready, timeoutMs);
    }
};

// The split sheet never hides the point it splits at: wherever the sheet lies over the map, the map shows the
// scissors marker beside it as the slider moves, in either language.
TEST_F(StreetsTrailsPaneTest, TheSplitSheetLeavesTheScissorsMarkerInView)
{
    auto ride = elmRide();
    ride->setSegments({seg("Elm Street", 0, 119, 600)});
    ASSERT_TRUE(store.context().save());
    // QLocale::setDefault is process-wide, so the previous default is saved here and restored
    // after the loop.
    const QLocale before;
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        auto pane = shownPane(ride);
        pane->resize(800, 520); // the sheet, centred on the window, lies over the map's leading half
        QApplication::processEvents();
        MapCanvas* canvas = pane->map()->canvas();
        // Finds the map annotation drawn with the scissors symbol and returns its point in canvas
        // coordinates, or nullopt when no such marker exists.
        const auto marker = [&]() -> std::optional<QPointF> {
            for (const MapAnnotation& a : canvas->content().annotations)
                if (a.symbol == QStringLiteral("scissors.circle.fill")) return canvas->pointFor(a.coordinate);
            return std::nullopt;
        };
        perform(pane->model(), MenuEntry::Action::split, (*ride->segments())[0]);
        SplitSegmentSheet* sheet = streetsTrails(*pane)->splitSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // The canvas rectangle in global coordinates, so it can be compared with the sheet's frame
        // geometry.
        const QRect map(canvas->mapToGlobal(QPoint(0, 0)), canvas->size());
        ASSERT_TRUE(sheet->frameGeometry().intersects(map)) << "the sheet lies over the map";
        for (const int percent : {5, 30, 50, 75, 95}) {
            SCOPED_TRACE(percent);
            // Integer arithmetic on the slider's maximum, so each value is the nearest step at or
            // below that percentage.
            sheet->slider()->setValue(sheet->slider()->maximum() * percent / 100);
            QApplication::processEvents();
            const auto at = marker();
            ASSERT_TRUE(at);
            const QPoint global = canvas->mapToGlobal(*at).toPoint();
            EXPECT_TRUE(map.contains(global)) << "on the map";
            EXPECT_FALSE(sheet->frameGeometry().contains(global)) << "not under the sheet";
            // Only the 30 % position is saved as a screenshot.
            if (percent != 30) continue;
            // The window and its sheet as a person sees them.
            QImage shot = pane->grab().toImage();
            // The sheet is its own window, so the pane's grab does not show it. It is painted at
            // its offset from the pane to make one image.
            QPainter(&shot).drawPixmap(sheet->frameGeometry().topLeft() - pane->mapToGlobal(QPoint(0, 0)), sheet->grab());
            shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/split-sheet-over-map-") + QString::fromLatin1(locale) +
                      QStringLiteral(".png"));
        }
        // Cancelling must also remove the marker, which the check after the next event turn
        // confirms.
        sheet->cancelButton()->click();
        QApplication::processEvents();
        EXPECT_FALSE(marker());
    }
    QLocale::setDefault(before);
}

TEST_F(StreetsTrailsPaneTest, DetectSplitCombineAndRenameThroughTheBoxAndItsSheets)
{
    // Every request in this test gets the Elm Street answer.
    server.respondWith({200, elmAnswer});
    auto ride = elmRide();
    auto pane = shownPane(ride);
    auto* box = streetsTrails(*pane);
    ASSERT_TRUE(box);
    RideDetailModel& m = pane->model();

    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->detectButton()->text(), "Detect Streets && Trails"); // an ampersand shown, not a mnemonic
    EXPECT_TRUE(box->detectButton()->isEnabled());
    EXPECT_FALSE(box->hideStatsToggle()->isVisible());
    EXPECT_FALSE(box->spinner()->isVisible());

    // Counts the detection's finished signal, so the wait below ends exactly when the detection
    // does.
    QSignalSpy finished(&box->detection().rides(), &RideStreetDetection::finished);
    box->detectButton()->click();
    // Checked right after the click, before the answer arrives: button disabled, spinner shown,
    // status "Detecting…".
    EXPECT_FALSE(box->detectButton()->isEnabled());
    EXPECT_TRUE(box->spinner()->isVisible());
    EXPECT_EQ(box->statusLabel()->text(), QStringLiteral("Detecting\u2026"));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    QApplication::processEvents();
    EXPECT_EQ(box->statusLabel()->text(), "Detected 1 streets & trails.");
    EXPECT_EQ(box->detectButton()->text(), "Re-detect Streets && Trails");
    // The box fits the column: the status wraps rather than widening it.
    EXPECT_LE(box->minimumSizeHint().width(), pane->column()->viewport()->width() - 32);
    EXPECT_TRUE(box->hideStatsToggle()->isVisible());
    ASSERT_EQ(box->rows().size(), 1u);
    EXPECT_EQ(box->rows()[0]->nameLabel()->text(), "Elm Street");

    // Split Elm Street: a tap selects it, the menu offers the edits, the sheet confirms at the slider's instant.
    click(box->rows()[0]);
    EXPECT_EQ(box->rows()[0]->menuTexts(),
              (QStringList{QStringLiteral("Rename Segment\u2026"), QStringLiteral("Split Segment\u2026")}));
    const TrailSegment elm = box->rows()[0]->segment();
    perform(m, MenuEntry::Action::split, elm);
    ASSERT_TRUE(box->splitSheet());
    EXPECT_TRUE(box->splitSheet()->isVisible());
    EXPECT_EQ(box->splitSheet()->windowModality(), Qt::WindowModal);
    QSlider* slider = box->splitSheet()->slider();
    // Two fifths of the slider gives a fraction of 0.4, within one slider step.
    slider->setValue(slider->maximum() * 2 / 5);
    EXPECT_NEAR(m.splitSliderFraction(), 0.4, 1.0 / slider->maximum());
    box->splitSheet()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/split-sheet-pane.png"));
    box->splitSheet()->defaultButton()->click();
    EXPECT_FALSE(m.isSplitSheetPresented());
    QApplication::processEvents();
    // The sheet is gone only after the event loop turns, once the split has been confirmed.
    EXPECT_FALSE(box->splitSheet());
    ASSERT_EQ(box->rows().size(), 2u);
    EXPECT_EQ(box->rows()[1]->nameLabel()->text(), "Unnamed");

    // Combine both: Shift extends the selection; the sheet preselects the longer name.
    click(box->rows()[0]);
    click(box->rows()[1], Qt::ShiftModifier);
    EXPECT_EQ(box->rows()[1]->menuTexts(), QStringList{QStringLiteral("Combine 2 Segments into Single Name\u2026")});
    perform(m, MenuEntry::Action::combine, box->rows()[1]->segment());
    ASSERT_TRUE(box->combineSheet());
    CombineSegmentsSheet* combine = box->combineSheet();
    EXPECT_EQ(combine->titleLabel()->text(), "Combine 2 Segments");
    EXPECT_EQ(combine->model().picked, "Unnamed"); // 60 % of the time after the split at 40 %
    combine->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/combine-sheet.png"));
    // Setting the index in code does not emit activated, so the signal is emitted by hand to act
    // like a user's pick.
    combine->picker()->setCurrentIndex(0);
    emit combine->picker()->activated(0);
    // Return confirms the sheet through its default button.
    QTest::keyClick(combine, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(box->combineSheet());
    ASSERT_EQ(box->rows().size(), 1u);
    EXPECT_EQ(box->rows()[0]->nameLabel()->text(), "Elm Street");
    EXPECT_TRUE(m.selectedSegmentIDs().empty());

    // Rename it to a typed name.
    click(box->rows()[0]);
    perform(m, MenuEntry::Action::rename, box->rows()[0]->segment());
    ASSERT_TRUE(box->renameSheet());
    RenameSegmentSheet* rename = box->renameSheet();
    // Picks the picker's entry for a typed name, so the custom text field is used for the new
    // name.
    rename->picker()->setCurrentIndex(rename->picker()->findData(otherNameTag));
    emit rename->picker()->activated(rename->picker()->currentIndex());
    rename->customNameField()->setText("Ridge Road");
    rename->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(box->renameSheet());
    EXPECT_EQ(box->rows()[0]->nameLabel()->text(), "Ridge Road");
    click(box->rows()[0]);
    QApplication::processEvents();
    box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/streets-trails-box.png"));
    pane->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/streets-trails-pane.png"));

    // After reopening the store: the segment list, the tile-name history and the log lines.
    const Uuid rideID = ride->rideID();
    // The pane and ride are dropped before the store is reopened, so the fetch below reads what
    // was persisted.
    pane.reset();
    ride.reset();
    store.open();
    data::FetchDescriptor<PersistedRide> d;
    d.predicate = PersistedRide::Attr::rideID == rideID;
    const auto rides = store.context().fetch(d);
    ASSERT_TRUE(rides && rides->size() == 1);
    const auto segments = (*rides)[0]->segments();
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ((*segments)[0].name, "Ridge Road");
    EXPECT_EQ((*segments)[0].startTime, elm.startTime);
    EXPECT_EQ((*segments)[0].endTime, elm.endTime);
    // Allows a metre of drift from the distance after the split and the combine back.
    EXPECT_NEAR((*segments)[0].distance, elm.distance, 1.0);

    // Tile-name history may hold several rows per name, so counts are summed per name. Only the
    // final name, "Ridge Road", should have any.
    const auto history = store.context().fetch(data::FetchDescriptor<TileNameHistory>{});
    ASSERT_TRUE(history);
    std::map<std::string, int64_t> countsByName;
    for (const auto& row : *history) countsByName[row->name()] += row->count();
    EXPECT_GT(countsByName["Ridge Road"], 0);
    EXPECT_EQ(countsByName["Elm Street"], 0);
    EXPECT_EQ(countsByName["Unnamed"], 0);

    const QString log = logText();
    for (const QString& line : {QStringLiteral("after split @ "), QStringLiteral("after combine \u2192 Elm Street"),
                                QStringLiteral("after rename \u2192 Ridge Road \u2014 ride Dec 13, 2026, 3:04 PM, 1 segs: Ridge Road")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
}

TEST_F(StreetsTrailsPaneTest, ACombineConfirmedAfterTheListChangedCombinesWhatIsStillSelected)
{
    auto ride = rideWith(fiveSegments());
    auto pane = shownPane(ride);
    auto* box = streetsTrails(*pane);
    ASSERT_TRUE(box);
    RideDetailModel& m = pane->model();
    const TrailSegment b = (*ride->segments())[1];

    click(box->rows()[1]);
    click(box->rows()[2], Qt::ShiftModifier);
    perform(m, MenuEntry::Action::combine, box->rows()[2]->segment());
    CombineSegmentsSheet* sheet = box->combineSheet();
    ASSERT_TRUE(sheet);
    // Meanwhile C goes from the segment list under the open sheet (another device's edit arrives).
    auto segments = *ride->segments();
    // Removes C, index 2, while the combine sheet is still open over B and C.
    segments.erase(segments.begin() + 2);
    ride->setSegments(segments);
    ASSERT_TRUE(store.context().save());

    // The sheet still offers B and C and picks C, the longer; B, still selected, takes that name.
    sheet->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(m.isCombineSheetPresented());
    EXPECT_FALSE(box->combineSheet());
    EXPECT_EQ(names(ride), (std::vector<std::string>{"A", "C", "D", "E"}));
    EXPECT_EQ((*ride->segments())[1].startTime, b.startTime);
    EXPECT_EQ((*ride->segments())[1].endTime, b.endTime);
    EXPECT_TRUE(m.selectedSegmentIDs().empty());
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_TRUE(logText().contains(QStringLiteral("after combine \u2192 C")));
}

TEST_F(StreetsTrailsPaneTest, AFailedCombineStaysOpenWithItsReasonAndCancelChangesNothingElse)
{
    // The longest of the two selected segments has a name of spaces only, which the sheet picks.
    auto ride = rideWith({seg("A", 0, 80, 300), seg("   ", 80, 160, 500), seg("C", 160, 240, 250)});
    auto pane = shownPane(ride);
    auto* box = streetsTrails(*pane);
    ASSERT_TRUE(box);
    RideDetailModel& m = pane->model();

    click(box->rows()[1]);
    click(box->rows()[2], Qt::ShiftModifier);
    perform(m, MenuEntry::Action::combine, box->rows()[2]->segment());
    CombineSegmentsSheet* sheet = box->combineSheet();
    ASSERT_TRUE(sheet);
    const auto stored = ride->segmentsData();
    const auto selection = m.selectedSegmentIDs();

    // A failed confirm leaves the same sheet open and shows the reason. The stored list and the
    // selection stay unchanged.
    sheet->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(box->combineSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(m.isCombineSheetPresented());
    EXPECT_EQ(sheet->failureLabel()->text(), "Combine failed: the name is empty.");
    EXPECT_TRUE(sheet->failureLabel()->isVisible());
    EXPECT_EQ(ride->segmentsData(), stored);
    EXPECT_EQ(m.selectedSegmentIDs(), selection);
    sheet->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/combine-sheet-failed.png"));

    // Cancelling after the failure closes the sheet, and still nothing is changed or logged.
    sheet->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(m.isCombineSheetPresented());
    EXPECT_FALSE(box->combineSheet());
    EXPECT_EQ(ride->segmentsData(), stored);
    EXPECT_EQ(m.selectedSegmentIDs(), selection);
    EXPECT_FALSE(logText().contains(QStringLiteral("after combine")));
}

} // namespace
