// The window's widgets and its presentation rules. (This file stays clear of the vote store's header: its tile
// key and the map's share a name. The window uses the process-wide vote store, which has no store file here.)

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "platform/defaults/RememberedFolders.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/MapCanvas.h"
#include "support/ModalDialogs.h"
#include "ui/tools/MapMatchDebugTestSupport.h"
#include "ui/tools/MapMatchDebugView.h"

using namespace ridgeloom;
using Layer = MapMatchDebugView::Layer;
using Result = MapMatchDebugModel::Result;

namespace {

// Builds a matched segment from times in seconds; the last member is left empty, and these tests
// read only the name and the two times.
MatchedSegment segment(const std::string& name, double start, double end) { return {name, Date(start), Date(end), {}}; }

GPSPoint point(double lat, double lon, double t) { return {{lat, lon}, Date(t)}; }

// Four route points sit at 0, 10, 20 and 30 s. The live layer has one segment of each kind: Elm
// Street covers two points, Oak Lane starts between points, and Point Road has zero length, so it
// covers only the point at 20 s.
Result sampleResult()
{
    Result r;
    r.routePoints = {point(47.0, -122.0, 0), point(47.001, -122.0, 10), point(47.002, -122.001, 20),
                     point(47.003, -122.002, 30)};
    r.production = {segment("Elm St", 0, 20)};
    r.live = {segment("Elm Street", 0, 10), segment("Oak Lane", 10.9, 30), segment("Point Road", 20, 20)};
    r.osmSource = "app cache";
    r.graphEdges = 412;
    r.matchSeconds = 0.04;
    return r;
}

// The summary counts production segments after the brand and live segments after "OSM-first". The
// cache part appears only once cacheOnly is set. A coverage of 0.999 shows as 99%, not 100%.
TEST(MapMatchDebugPresentation, SummaryLine)
{
    Result r = sampleResult();
    EXPECT_EQ(MapMatchDebugView::summaryLine(r).toStdString(),
              "Ridgeloom 1 \u00B7 OSM-first 3 segs \u00B7 412 edges \u00B7 0.0s \u00B7 OSM: app cache");
    r.cacheOnly = {segment("Elm Street", 0, 30), segment("Oak Lane", 30, 40)};
    r.cacheCoverage = 0.999;
    r.matchSeconds = 1.25;
    EXPECT_EQ(MapMatchDebugView::summaryLine(r).toStdString(),
              "Ridgeloom 1 \u00B7 OSM-first 3 segs \u00B7 412 edges \u00B7 1.2s \u00B7 OSM: app cache \u00B7 cache 2 "
              "segs @ 99% coverage");
}

TEST(MapMatchDebugPresentation, RegionsRowsAndLines)
{
    // With no points the region falls back to a fixed default. With points it centres on their
    // bounding box and scales each span by 1.3, then adds 0.005: a 0.2° box gives 0.265.
    EXPECT_EQ(MapMatchDebugView::initialRegion({}), (MapRegion{{37.0, -122.0}, 0.5, 0.5}));
    const MapRegion region = MapMatchDebugView::initialRegion({{47.0, -122.2}, {47.2, -122.0}});
    EXPECT_DOUBLE_EQ(region.center.latitude, 47.1);
    EXPECT_DOUBLE_EQ(region.center.longitude, -122.1);
    EXPECT_NEAR(region.latitudeSpan, 0.2 * 1.3 + 0.005, 1e-12);
    EXPECT_NEAR(region.longitudeSpan, 0.2 * 1.3 + 0.005, 1e-12);

    const Result r = sampleResult();
    // Both ends of a segment's times count.
    EXPECT_EQ(MapMatchDebugView::routeCoordinates(r.live[0], r.routePoints).size(), 2u);
    // Point Road runs from 20 s to 20 s, so it matches only the point at t = 20.
    EXPECT_EQ(MapMatchDebugView::routeCoordinates(r.live[2], r.routePoints).size(), 1u);
    // Each row is index, name and whole seconds: Oak Lane runs 30 − 10.9 = 19.1 s and shows as 19;
    // Point Road shows as 0.
    const std::vector<MapMatchDebugView::SegRow> rows = {
        {0, "Elm Street", 10}, {1, "Oak Lane", 19}, {2, "Point Road", 0}};
    EXPECT_EQ(MapMatchDebugView::segRows(r.live), rows);

    struct Case {
        Layer layer;
        std::optional<int> selected;
        std::vector<double> widths; // the route line, then each drawn segment
    };
    // Widths are 2 for the faint route line, 4 for each drawn segment and 8 for the selected one.
    // The sample has no cacheOnly segments, so that layer draws only the route.
    const std::vector<Case> cases = {
        {Layer::live, std::nullopt, {2, 4, 4}},   // the single-point segment is listed, not drawn
        {Layer::live, 1, {2, 4, 8}},
        {Layer::production, 1, {2, 4}},           // no row 1 in this layer: nothing highlighted
        {Layer::cacheOnly, 0, {2}},
    };
    for (const Case& c : cases) {
        const MapContent content = MapMatchDebugView::mapContent(r, c.layer, c.selected);
        std::vector<double> widths;
        for (const MapPolyline& line : content.polylines) widths.push_back(line.width);
        EXPECT_EQ(widths, c.widths) << MapMatchDebugView::layerTitle(c.layer).toStdString();
        // The first polyline is always the whole route, drawn at about 35% opacity whatever the
        // layer.
        EXPECT_EQ(content.polylines[0].coordinates.size(), r.routePoints.size());
        EXPECT_NEAR(content.polylines[0].color.alphaF(), 0.35, 0.01);
    }
    // polylines[2] is Oak Lane, row 1 of the live layer, so it takes palette colour 1: the colour
    // follows the row index, not the drawing order.
    EXPECT_EQ(MapMatchDebugView::mapContent(r, Layer::live, {}).polylines[2].color, MapMatchDebugView::palette()[1]);
}

class MapMatchDebugWindowTest : public test::FreshDataHome {
protected:
    void SetUp() override
    {
        FreshDataHome::SetUp();
        useOverpassAt(server.baseUrl());
        server.respondWith({200, test::debugAnswer()});
        MapTileSource::Configuration tiles;
        tiles.urlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png")
                                .arg(test::LoopbackHttpServer::unusedPort());
        view = std::make_unique<MapMatchDebugView>(nullptr, std::make_shared<MapTileSource>(tiles));
        view->resize(1100, 820);
        view->show();
    }

    // Finds a widget by object name; a missing one records a test failure and returns null.
    template <class W>
    W* child(const char* name) const
    {
        auto* w = view->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    bool enabled(const char* name) const { return child<QPushButton>(name)->isEnabled(); }
    // The model's loading flag is the only sign that a scan, cache build or replay has finished;
    // waits up to 20 s.
    void waitUntilIdle() const
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !view->model().isLoading(); }, 20000));
    }
    // The stack shows either the "placeholder" page or the "resultPane" page, told apart by object
    // name.
    QWidget* shownDetail() const { return view->findChild<QStackedWidget*>()->currentWidget(); }

    test::LoopbackHttpServer server;
    // Temporary folder that serves as the export folder scanned by the model.
    QTemporaryDir exports;
    std::unique_ptr<MapMatchDebugView> view;
};

// "Choose" opens in the folder of the last scan, and remembers the one chosen now.
TEST_F(MapMatchDebugWindowTest, TheFolderChooserStartsInTheLastFolderScanned)
{
    // Remembers a subfolder as the last one scanned, so the dialog should open there instead of at
    // the export root.
    QDir(exports.path()).mkpath(QStringLiteral("older"));
    const QString older = exports.filePath(QStringLiteral("older"));
    RememberedFolders::remember(RememberedFolders::Use::debugArchives, older, UserDefaults::shared());
    QString opened;
    // Runs when the chooser opens: it records where the chooser started, moves it to the export
    // root and accepts.
    test::answerNextDialog([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(dialog);
        opened = dialog->directory().absolutePath();
        dialog->setDirectory(exports.path());
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept, as its button does
    });
    QCoro::waitFor(view->chooseExportFolder());
    EXPECT_EQ(opened, older);
    EXPECT_EQ(RememberedFolders::startFolder(RememberedFolders::Use::debugArchives, UserDefaults::shared()),
              exports.path());
    // Choosing a folder can start model work, so the test waits for it to end before the fixture
    // is torn down.
    waitUntilIdle();
}

// An archive cut short: the placeholder's headline tells the failure, its text says where the archive ends.
TEST_F(MapMatchDebugWindowTest, TheHeadlineTellsAFailedReplay)
{
    // Writes a one-ride archive, then cuts it 30 bytes past the start of the 13-byte
    // `"routeData":"` key. The file therefore ends 17 characters into that string value.
    const QString path = exports.filePath("Ridgeloom_cut.json");
    test::ArchiveWriter().write(path, {{test::debugRoute(0), {}}});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(file.resize(bytes.indexOf("\"routeData\":\"") + 30));
    file.close();
    QCoro::waitFor(view->model().scan(exports.path()));
    auto* list = child<QListWidget>("rides");
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    waitUntilIdle();
    // A failed replay stays on the placeholder. Its second label is the headline, and its third
    // label repeats the status line word for word.
    ASSERT_EQ(shownDetail()->objectName(), "placeholder");
    const auto labels = shownDetail()->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 3);
    EXPECT_EQ(labels[1]->text(), "The archive could not be read");
    const QString why = "Failed: The archive could not be read: it ends early, inside \"routeData\" of ride 1.";
    EXPECT_EQ(labels[2]->text(), why);
    EXPECT_EQ(text("status"), why);
    view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/mapmatch-debug-cut-short.png"));
}

TEST_F(MapMatchDebugWindowTest, FromFreshWindowToReplayedRide)
{
    EXPECT_EQ(view->windowTitle(), "Map-Match Debug");
    EXPECT_EQ(shownDetail()->objectName(), "placeholder");
    // The fresh placeholder needs at least three labels, which the failure test above also
    // indexes.
    EXPECT_TRUE(view->findChild<QStackedWidget*>()->currentWidget()->findChildren<QLabel*>().size() >= 3);
    EXPECT_EQ(text("status"), "Choose an export folder to begin.");
    EXPECT_FALSE(enabled("rerun"));
    EXPECT_FALSE(enabled("buildCache"));
    EXPECT_FALSE(enabled("cancel"));
    EXPECT_EQ(text("sigmaLabel"), "\u03C3 noise: 3.0 m");
    EXPECT_EQ(text("betaLabel"), "\u03B2 transition: 3.0");
    EXPECT_EQ(text("minSegmentLabel"), "min segment: 12 s");
    view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/mapmatch-debug-fresh.png"));

    const auto route = test::debugRoute(0);
    // The 2024 file stores two segments: one over points 0–60 and a zero-length one at point 61.
    // The 2023 file's route starts at offset 3000 and stores no segments.
    test::ArchiveWriter().write(exports.filePath("2024/Ridgeloom_2024.json"),
                                {{route,
                                  {TrailSegment(Uuid::random(), "Elm St", route[0].timestamp, route[60].timestamp, 300),
                                   TrailSegment(Uuid::random(), "Short", route[61].timestamp, route[61].timestamp, 0)}}});
    test::ArchiveWriter().write(exports.filePath("2023/Ridgeloom_2023.json"), {{test::debugRoute(3000), {}}});
    QCoro::waitFor(view->model().scan(exports.path()));
    auto* list = child<QListWidget>("rides");
    ASSERT_EQ(list->count(), 2);
    // Rides are listed as "year folder / file name", and 2023 comes before 2024.
    EXPECT_EQ(list->item(0)->text(), "2023 / Ridgeloom_2023.json");
    // Building the cache needs only a scanned folder; rerun waits until a ride has been replayed.
    EXPECT_TRUE(enabled("buildCache"));
    EXPECT_FALSE(enabled("rerun"));

    // Teach the cache from both files first, so the replay shows all three namings.
    child<QPushButton>("buildCache")->click();
    // While the cache builds, only cancel and the ride list stay usable.
    EXPECT_TRUE(view->model().isLoading());
    EXPECT_FALSE(enabled("buildCache"));
    EXPECT_TRUE(enabled("cancel"));
    EXPECT_TRUE(list->isEnabled());
    waitUntilIdle();
    EXPECT_TRUE(text("cacheInfo").endsWith("tiles persisted (added 2 rides)."));

    // Row 1 is the 2024 file, the one with stored segments.
    list->setCurrentRow(1);
    // The file decodes and the roads come from the area cache: on an idle machine every step may be done
    // before its await, and the run with it. While it runs, the placeholder says so.
    if (view->model().isLoading()) {
        EXPECT_EQ(shownDetail()->objectName(), "placeholder");
        const auto labels = shownDetail()->findChildren<QLabel*>();
        ASSERT_GE(labels.size(), 2);
        EXPECT_EQ(labels[1]->text(), "Working\u2026");
    }
    waitUntilIdle();
    ASSERT_EQ(shownDetail()->objectName(), "resultPane");
    EXPECT_TRUE(enabled("rerun"));
    // "Ridgeloom 2" counts the two stored segments. The coverage part shows because the cache was
    // built first.
    EXPECT_TRUE(text("summary").startsWith("Ridgeloom 2 \u00B7 OSM-first 1 segs \u00B7 "));
    EXPECT_TRUE(text("summary").contains("% coverage"));

    auto* table = child<QTableWidget>("segments");
    ASSERT_EQ(table->rowCount(), 1); // the live layer
    EXPECT_EQ(table->item(0, 0)->text(), "1");
    EXPECT_EQ(table->item(0, 1)->text(), "Elm Street");
    auto* map = child<MapCanvas>("map");
    // Saved so the layer and row changes below can be checked against the opening camera.
    const MapRegion opened = map->visibleRegion();

    // The stored naming: two rows; choosing the second highlights it (the "#" column counts from 1).
    view->setLayer(Layer::production);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 0)->text(), "2");
    // The zero-length "Short" segment lists with a duration of 0s.
    EXPECT_EQ(table->item(1, 2)->text(), "0s");
    table->selectRow(1);
    // selectedSegment is zero-based, while the table's "#" column shows 2 for this row.
    EXPECT_EQ(view->selectedSegment(), 1);
    // The one-point segment is listed but not drawn: the route and the first segment only.
    ASSERT_EQ(map->content().polylines.size(), 2u);
    table->selectRow(0);
    EXPECT_EQ(map->content().polylines[1].width, 8.0);
    EXPECT_EQ(map->visibleRegion(), opened); // the camera stays where it was

    // The cache-only layer names the road as the live matcher does, "Elm Street".
    view->setLayer(Layer::cacheOnly);
    EXPECT_GE(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "Elm Street");

    view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/mapmatch-debug-window.png"));

    // Steppers stop at their bounds.
    auto buttons = child<QLabel>("minSegmentLabel")->parentWidget()->findChildren<QToolButton*>();
    // Three steppers with two buttons each; buttons[4] lowers the minimum segment and buttons[5]
    // raises it.
    ASSERT_EQ(buttons.size(), 6);
    // Ten clicks from 12 s are enough to reach the floor of 0 s. There the down button disables
    // and the up button stays enabled.
    for (int i = 0; i < 10; ++i) buttons[4]->click();
    EXPECT_EQ(text("minSegmentLabel"), "min segment: 0 s");
    EXPECT_FALSE(buttons[4]->isEnabled());
    EXPECT_TRUE(buttons[5]->isEnabled());
}

} // namespace
