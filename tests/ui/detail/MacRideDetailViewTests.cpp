/*
 * Drives the ride detail pane end to end against a real store: each test imports or builds a ride,
 * shows it in a pane through the fixture, then checks box order and layout, reuse of widgets
 * across rides, scrolling, the divider, the chart's shared scrubber, trimming and undo through
 * alerts, splits, export through a save panel, and how unreadable or damaged stored series are
 * reported. bikeComputerFile builds the FIT bytes that importedRide turns into a saved ride, so
 * most tests start from the same hour-long recording. Loads after setRide are awaited through
 * waitForLoad, and many checks follow QApplication::processEvents so the boxes have applied
 * pending changes before they are inspected.
 */
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QScrollBar>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <cmath>

#include "interchange/FitEncoder.h"
#include "support/LayoutCheck.h"
#include "support/ModalDialogs.h"
#include "platform/defaults/RememberedFolders.h"
#include "interchange/RideImportService.h"
#include "platform/ui/StatisticRow.h"
#include "ui/components/RideChartView.h"
#include "ui/detail/ChartBox.h"
#include "ui/detail/DetailHeader.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/NotesBox.h"
#include "ui/detail/PaneDivider.h"
#include "ui/detail/SummaryBox.h"
#include "analysis/RideTrimService.h"
#include "interchange/RideArchiveImporter.h"
#include "platform/time/DateText.h"
#include "platform/ui/Sheet.h"
#include "ui/detail/DetailAlerts.h"
#include "ui/detail/ExportBox.h"
#include "ui/detail/SplitsBox.h"
#include <QAbstractButton>
#include <QButtonGroup>
#include <QPushButton>

namespace ridgeloom::test {
namespace {

using testsupport::FitEncoder;
namespace fit = testsupport::fit;

// An hour's ride recorded by a bike computer: a record every 5 s with position, altitude, heart rate,
// cadence and power, a 3-minute stop in the middle, and a cycling session.
QByteArray bikeComputerFile()
{
    // Local message 0 holds records; every data(0, …) call below must list its values in the same
    // field order as this definition.
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate,
                                fit::cadence, fit::power});
    // Converts degrees to FIT semicircles, where 180 degrees maps to 2^31; rounding to a signed
    // integer and casting through uint32_t keeps a negative angle as its 32-bit two's-complement
    // pattern, e.g. -1 degree rounds to -11930465 and is stored as 4283036831.
    const auto semicircles = [](double deg) {
        return static_cast<uint64_t>(static_cast<uint32_t>(std::lround(deg * 2147483648.0 / 180.0)));
    };
    const uint32_t start = 1'113'663'845; // 2025-04-15 15:04:05 UTC in FIT time
    // 720 records five seconds apart give 3600 s of riding; with the pause added, the last record
    // lands 3775 s after start.
    for (int i = 0; i < 720; ++i) {
        // From record 360 on, every timestamp is shifted by 180 s: record 359 is at start+1795 and
        // record 360 at start+1980, a 185 s gap that forms the stop in the middle.
        const uint32_t t = start + 5 * i + (i >= 360 ? 180 : 0);
        // The angle runs from 0 to just under a full turn, so the position traces a closed loop
        // and ends close to where it began.
        const double angle = i / 720.0 * 2 * 3.14159265;
        // At angle 0 the position is exactly 47.55, 7.59; latitude swings by ±0.03 degrees and
        // longitude reaches 7.69 at the half-way point.
        const double lat = 47.55 + 0.03 * std::sin(angle), lon = 7.59 + 0.05 * (1 - std::cos(angle));
        // Twice the angle gives two climbs, so altitude ranges from 180 m to 340 m.
        const double altitude = 260 + 80 * std::sin(angle * 2);
        // Altitude is stored with the FIT offset of 500 m and scale of 5, so 260 m becomes 3800;
        // the modulo terms cycle heart rate through 120–159, cadence through 80–94 and power
        // through 150–239.
        enc.data(0, {t, semicircles(lat), semicircles(lon), uint64_t((altitude + 500) * 5), uint64_t(120 + i % 40),
                     uint64_t(80 + i % 15), uint64_t(150 + i % 90)});
    }
    // Local message 1 gets its own definition, so the data(1, …) call after it follows this
    // two-field layout.
    enc.define(1, fit::session, {{5, 1, 0}, {6, 1, 0}});
    enc.data(1, {2, 0}); // cycling
    return enc.file();
}

// Adds to the shared detail fixture a helper that stores the imported bike-computer ride and
// another that finds text labels cut off by their width.
class MacRideDetailViewTest : public DetailFixture {
protected:
    // Imports the generated file under the name evening.fit, sets 640 calories and saves the ride
    // into the fixture's store so the pane loads it like any persisted ride; EXPECT is used rather
    // than ASSERT because gtest's ASSERT macros need a function returning void.
    std::shared_ptr<PersistedRide> importedRide()
    {
        std::shared_ptr<PersistedRide> ride = RideImportService::importRide(bikeComputerFile(), "evening.fit");
        ride->setCalories(640);
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    // Every label of `root` whose text does not fit its width.
    static QStringList clippedLabels(QWidget* root)
    {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            // Hidden, empty and word-wrapping labels are skipped, since a wrapping label grows in
            // height instead of clipping its text.
            if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap()) continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            // One pixel of slack absorbs rounding between the text advance and the content rect: a
            // 201-pixel text in a 200-pixel rect still counts as fitting.
            if (needed > label->contentsRect().width() + 1) out << label->text();
        }
        return out;
    }
};

TEST_F(MacRideDetailViewTest, ImportedRideShowsItsBoxesInOrderAndUnclipped)
{
    // Metric units are fixed first so the date, titles and units checked below come out the same
    // in every run.
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    const auto ride = importedRide();
    auto pane = shownPane(ride);

    // The expected top-to-bottom order of these eight boxes; any other boxes the column holds are
    // not checked here.
    const std::vector<DetailBox> expected = {DetailBox::header, DetailBox::chart, DetailBox::summary,
                                             DetailBox::health, DetailBox::conditions, DetailBox::photos,
                                             DetailBox::notes, DetailBox::source};
    // lastBottom starts at -1 so the first box may sit at y 0; each later box must start below the
    // previous box's bottom edge, which rules out overlap as well as reordering.
    int lastBottom = -1;
    QWidget* content = pane->column()->widget();
    for (DetailBox b : expected) {
        QWidget* box = pane->box(b);
        ASSERT_TRUE(box) << int(b);
        EXPECT_TRUE(box->isVisible()) << int(b);
        EXPECT_GT(box->y(), lastBottom) << "box " << int(b) << " comes after the one before";
        EXPECT_GE(box->x(), 0);
        EXPECT_LE(box->geometry().right(), content->width()) << int(b);
        lastBottom = box->geometry().bottom();
    }
    EXPECT_EQ(pane->header()->dateLabel()->text(), QStringLiteral("Apr 15, 2025"));
    EXPECT_EQ(pane->chartBox()->titleText()->text(), QStringLiteral("Heart Rate & Elevation"));
    EXPECT_EQ(pane->summaryBox()->activityPicker()->currentData().toString(), QStringLiteral("cycling"));
    EXPECT_EQ(qobject_cast<TitledBox*>(pane->box(DetailBox::source))->title(), QStringLiteral("Imported from"));
    // No label in the laid-out column may be clipped before the scrubber adds its clock text.
    EXPECT_EQ(clippedLabels(pane->column()->widget()), QStringList());
    EXPECT_TRUE(pane->map()->camera().region);

    // A settled scrubber shows its clock time in the chart's title row.
    EXPECT_FALSE(pane->chartBox()->clockText()->isVisible());
    // Moving the scrubber half way and settling it shows the clock text, which must match the
    // model's own formatted time.
    pane->model().setScrubberProgress(0.5);
    pane->model().setScrubberSettled(true);
    EXPECT_TRUE(pane->chartBox()->clockText()->isVisible());
    EXPECT_EQ(pane->chartBox()->clockText()->text(), *pane->model().scrubberClockTime());
    // After pending layout runs, the added clock text must still fit the title row along with
    // everything else.
    QApplication::processEvents();
    EXPECT_EQ(clippedLabels(pane->column()->widget()), QStringList());

    // The actions menu as built when it opens: no undo, no revert for this ride.
    pane->header()->rebuildMenu();
    QStringList entries;
    for (QAction* a : pane->header()->menu()->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries, (QStringList{"Trim Activity", "Hint", "-", "Re-geocode Location\u2026"}));

    const QString shot = QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-pane.png");
    pane->grab().save(shot);
    // The whole column, scrolled content included.
    content->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-column.png"));

    // A pane shorter than the column scrolls it: the scroll bar sits beside the 300-point boxes, never over them.
    pane->resize(1000, 400);
    QApplication::processEvents();
    EXPECT_TRUE(pane->column()->verticalScrollBar()->isVisible());
    EXPECT_EQ(pane->column()->viewport()->width(), 300);
    EXPECT_LE(content->width(), pane->column()->viewport()->width());
    EXPECT_EQ(clippedLabels(content), QStringList());
}

TEST_F(MacRideDetailViewTest, MovingToAnotherRideUpdatesTheSameWidgets)
{
    const auto first = importedRide();
    // The second ride is built by addRide with an activity type the picker does not list, so
    // several boxes must hide and the picker must clear.
    const auto second = addRide([](PersistedRide& r) {
        r.setActivityType(std::string("hovercraft"));
        r.setNotes(std::string("windy"));
    });
    auto pane = shownPane(first);
    // Widget pointers from the first ride are kept to prove that switching rides reuses them
    // instead of rebuilding the boxes.
    QWidget* header = pane->box(DetailBox::header);
    QWidget* summary = pane->box(DetailBox::summary);
    const auto rows = summary->findChildren<StatisticRow*>();

    pane->setRide(second);
    // waitForLoad blocks until the model has loaded the new ride; processEvents then lets the
    // boxes apply it.
    ASSERT_TRUE(pane->model().waitForLoad());
    QApplication::processEvents();
    EXPECT_EQ(pane->box(DetailBox::header), header);
    EXPECT_EQ(pane->box(DetailBox::summary), summary);
    // Every statistic row after the switch must be one of the rows captured before; a freshly
    // created row would fail this.
    for (StatisticRow* row : summary->findChildren<StatisticRow*>()) EXPECT_TRUE(rows.contains(row));
    // These boxes are expected to hide for the second ride, which was built by addRide rather than
    // imported.
    EXPECT_FALSE(pane->box(DetailBox::chart)->isVisible());
    EXPECT_FALSE(pane->box(DetailBox::health)->isVisible());
    EXPECT_FALSE(pane->box(DetailBox::source)->isVisible());
    EXPECT_EQ(pane->summaryBox()->activityPicker()->currentIndex(), -1); // an unknown type selects nothing
    EXPECT_EQ(pane->notesBox()->editor()->toPlainText(), QStringLiteral("windy"));

    // Typing stores the notes at once; the picker stores the type.
    pane->notesBox()->editor()->selectAll();
    QTest::keyClicks(pane->notesBox()->editor(), QStringLiteral("calm"));
    EXPECT_EQ(second->notes(), "calm");
    // hasChanges being false shows the notes were saved immediately, not left pending in the
    // context.
    EXPECT_FALSE(store.context().hasChanges());
    QComboBox* picker = pane->summaryBox()->activityPicker();
    const int hiking = picker->findData(QStringLiteral("hiking"));
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
    // test emits it by hand to drive the picker's store path.
    picker->setCurrentIndex(hiking);
    emit picker->activated(hiking);
    EXPECT_EQ(second->activityType(), "hiking");
    QApplication::processEvents(); // the boxes redraw once per change
    // Index 3 of the visible rows is the activity-specific time row, whose label follows the new
    // type.
    EXPECT_EQ(pane->summaryBox()->visibleRows()[3]->label(), QStringLiteral("Hiking Time"));

    // An edit made elsewhere reaches the boxes.
    second->setCity(std::string("Lausanne"));
    ASSERT_TRUE(store.context().save());
    QApplication::processEvents();
    // The location row is the last visible summary row.
    EXPECT_EQ(pane->summaryBox()->visibleRows().back()->value(), QStringLiteral("Lausanne"));
}

// Another activity opens at its top, with its date and chart in view, however far the last one was scrolled, in
// either language.
TEST_F(MacRideDetailViewTest, AnotherActivityOpensAtItsTop)
{
    const auto first = importedRide();
    const auto second = importedRide();
    // The second argument sets the pane size; at 1000x500 the column is taller than the pane.
    auto pane = shownPane(first, {1000, 500}); // shorter than the column: it scrolls
    QScrollBar* bar = pane->column()->verticalScrollBar();
    // Waits up to 30 s for layout to give the scroll bar a range; scrolling earlier would leave
    // the value at 0 and prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 30000)); // the boxes are laid out
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        // The default locale changes before each switch so the reset is checked with both English
        // and German texts.
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // Scrolling to the bottom before the switch makes the expected value of 0 meaningful.
        bar->setValue(bar->maximum());
        ASSERT_GT(bar->value(), 0);

        // Alternates between the two rides so each iteration really changes the activity instead
        // of setting the same one again.
        pane->setRide(pane->model().ride() == first ? second : first);
        ASSERT_TRUE(pane->model().waitForLoad());
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), 0);
        QWidget* viewport = pane->column()->viewport();
        for (QWidget* top : {static_cast<QWidget*>(pane->header()->dateLabel()), static_cast<QWidget*>(pane->chart())}) {
            // Each widget's rectangle is mapped into viewport coordinates; the whole rectangle,
            // not just its corner, must lie inside the visible area.
            const QRect shown(top->mapTo(viewport, QPoint(0, 0)), top->size());
            EXPECT_TRUE(viewport->rect().contains(shown)) << top->objectName().toStdString() << " in view";
        }
        pane->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-next-activity-") + QString::fromLatin1(locale) +
                          QStringLiteral(".png"));
    }
}

// A long value (a park's name) wraps inside its row: the column keeps its width and every other text stays
// whole, in either language.
TEST_F(MacRideDetailViewTest, ALongValueWrapsAndTheColumnKeepsItsWidth)
{
    const auto ride = importedRide();
    // The long city name is saved before any pane exists, so both locale runs load it from the
    // store.
    ride->setCity(std::string("Golden Gate National Recreation Area"));
    ASSERT_TRUE(store.context().save());
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // A fresh pane per locale, so its labels are built in that locale.
        auto pane = shownPane(ride, {1000, 700});
        // Checks run only after the splits box appears, since a width check made before it is laid
        // out would miss it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->splitsBox()->isVisible(); }, 30000)); // the widest box
        QApplication::processEvents();
        QWidget* content = pane->column()->widget();
        // The viewport keeps the model's default detail width even with the long value present.
        EXPECT_EQ(pane->column()->viewport()->width(), int(RideDetailModel::defaultDetailWidth));
        EXPECT_LE(content->width(), pane->column()->viewport()->width()) << "the column is not widened";
        EXPECT_EQ(test::clippedTextsOnceLaidOut(pane.get()), std::vector<std::string>{});
        const StatisticRow* location = pane->summaryBox()->visibleRows().back();
        EXPECT_EQ(location->value(), QStringLiteral("Golden Gate National Recreation Area"));
        // A height above one and a half lines shows the value took at least two lines; with a
        // 16-pixel line height the label must be taller than 24.
        EXPECT_GT(location->valueLabel()->height(), location->valueLabel()->fontMetrics().height() * 3 / 2) << "wrapped";
        content->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-column-long-value-") +
                             QString::fromLatin1(locale) + QStringLiteral(".png"));
    }
}

TEST_F(MacRideDetailViewTest, DraggingTheDividerResizesTheColumn)
{
    auto pane = shownPane(importedRide());
    PaneDivider* divider = pane->divider();
    EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);
    // Builds a mouse event at the given local x, with y fixed at 100, adds its global position,
    // sends it straight to the divider and processes events so layout follows each step; the
    // changed button is always LeftButton while buttons carries what is held.
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, 100), divider->mapToGlobal(QPointF(x, 100)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(divider, &e);
        QApplication::processEvents();
    };
    // Pressing at x 4 and moving to 104 drags by 100 points, so the detail width grows from 300 to
    // 400.
    send(QEvent::MouseButtonPress, 4, Qt::LeftButton);
    send(QEvent::MouseMove, 104, Qt::LeftButton); // 100 to the right
    EXPECT_EQ(pane->model().detailWidth(), 400);
    EXPECT_EQ(pane->column()->viewport()->width(), 400);
    // Dragging 2000 points right overshoots the pane; the column grows only until the map is down
    // to its width, and column, divider and map together still fill the 1000-point pane.
    send(QEvent::MouseMove, 4 + 2000, Qt::LeftButton); // the map keeps its 300 points, the scroll bar beside the column
    EXPECT_EQ(pane->map()->width(), 300);
    EXPECT_EQ(pane->column()->width() + pane->divider()->width() + pane->map()->width(), 1000);
    // Releasing ends the drag begun by the press.
    send(QEvent::MouseButtonRelease, 0, Qt::NoButton);
}

TEST_F(MacRideDetailViewTest, ChartDrawsTheRideAndSharesItsScrubberWithThePane)
{
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    const auto ride = importedRide();
    auto pane = shownPane(ride);
    RideDetailModel& m = pane->model();
    RideChartView* chart = pane->chart();
    ASSERT_TRUE(chart);
    EXPECT_EQ(pane->chartBox()->chart(), chart);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->height(), ChartBox::chartHeight);

    // The chart model's inputs are compared with the pane model's series, so the chart draws
    // exactly what the pane loaded.
    const RideChartInputs& in = chart->model().inputs();
    EXPECT_EQ(in.samples.size(), m.heartRateSamples().size());
    EXPECT_EQ(in.routePoints.size(), m.routePoints().size());
    EXPECT_EQ(in.powerSamples.size(), m.powerSamples().size());
    EXPECT_EQ(in.startDate, ride->date());
    EXPECT_EQ(in.averageHR, ride->averageHeartRate());
    EXPECT_EQ(in.unitSystem, UnitSystem::metric);
    // Cadence starts off; the end of the test turns it on through the defaults.
    EXPECT_FALSE(in.showCadence);
    // Waits for the chart to prepare its data before reading the plot frame below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->model().dataReady(); }));

    // A drag across the plot moves the pane's scrubber, unsettled until released.
    const QRectF plot = chart->plotFrame().value();
    // Pressing at 25% and moving to 50% of the plot width puts the scrubber near 0.5; the 0.01
    // tolerance covers rounding the points to whole pixels.
    const QPoint from(int(plot.left() + plot.width() * 0.25), int(plot.center().y()));
    const QPoint to(int(plot.left() + plot.width() * 0.5), int(plot.center().y()));
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(chart, to);
    ASSERT_TRUE(m.scrubberProgress());
    EXPECT_NEAR(*m.scrubberProgress(), 0.5, 0.01);
    EXPECT_FALSE(m.scrubberSettled());
    // Release settles the scrubber, and after pending events the chart box shows its clock text.
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_TRUE(m.scrubberSettled());
    QApplication::processEvents();
    EXPECT_TRUE(pane->chartBox()->clockText()->isVisible());

    // The pane's side reaches the chart: a cleared scrubber leaves the chart without one.
    m.setScrubberProgress(0.75);
    EXPECT_EQ(chart->model().scrubberProgress(), 0.75);
    // Clearing the progress and the settled state leaves the chart model with no scrubber at all.
    m.setScrubberProgress(std::nullopt);
    m.setScrubberSettled(false);
    EXPECT_FALSE(chart->model().scrubberProgress());
    EXPECT_FALSE(chart->model().scrubberSettled());

    pane->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-pane-chart.png"));

    // Changed settings reach the chart: the pane observes them.
    QSignalSpy prepared(&chart->model(), &RideChartModel::plotChanged);
    defaults.setBool(QStringLiteral("showCadenceOnChart"), true);
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("imperial"));
    // The inputs change as soon as the settings do; only the recomputed plot needs the wait below.
    EXPECT_TRUE(chart->model().inputs().showCadence);
    EXPECT_EQ(chart->model().inputs().unitSystem, UnitSystem::imperial);
    EXPECT_TRUE(prepared.wait(30000));
    // The expected left-axis unit follows whether the pane model holds power samples: watts when
    // it does, feet when it does not.
    EXPECT_EQ(chart->model().leftAxisUnit(), m.powerSamples().empty() ? QStringLiteral("ft") : QStringLiteral("W"));
}

TEST_F(MacRideDetailViewTest, DragTrimAndUndoThroughTheAlertsOnAnImportedRideWithAStop)
{
    const auto ride = importedRide();
    auto pane = shownPane(ride);
    RideDetailModel& m = pane->model();
    RideChartView* chart = pane->chart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->model().dataReady(); }));
    // Stored blobs and counts are captured before the trim so the undo can be checked byte for
    // byte and the trim shown to shrink them.
    const auto routeBefore = ride->routeData();
    const auto heartBefore = ride->heartRateData();
    const auto powerBefore = ride->powerData();
    const double distanceBefore = ride->distance();
    const size_t pointsBefore = m.routePoints().size();
    const int rowsBefore = pane->splitsBox()->rowCount();
    // At least two split rows are needed so a trim to three quarters can remove some.
    ASSERT_GT(rowsBefore, 1);

    // Drag to three quarters, past the stop in the middle.
    const QRectF plot = chart->plotFrame().value();
    const QPoint from(int(plot.left() + plot.width() * 0.25), int(plot.center().y()));
    const QPoint to(int(plot.left() + plot.width() * 0.75), int(plot.center().y()));
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(chart, to);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(m.scrubberProgress());
    // cutoffDate turns the scrubber's progress into the date the trim will cut at; that same date
    // bounds every kept sample below.
    const Date cut = RideTrimService::cutoffDate(*ride, *m.scrubberProgress());
    QApplication::processEvents();
    // What the chart box shows under the scrubber is where the cut will be.
    EXPECT_EQ(pane->chartBox()->clockText()->text(), DateText::timeWithSeconds(cut, QLocale(), QTimeZone::utc()));

    // Asking for a trim only raises the confirmation sheet; the ride's data stays as it was until
    // the destructive button is pressed.
    m.perform(DetailMenuEntry::Action::trim);
    Sheet* sheet = pane->alerts()->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Trim This Activity?"));
    ASSERT_TRUE(sheet->destructiveButton());
    EXPECT_EQ(sheet->destructiveButton()->text(), QStringLiteral("Trim"));
    // Neither the Trim button nor any other is the default, so Return cannot confirm the
    // destructive action.
    EXPECT_FALSE(sheet->destructiveButton()->isDefault());
    EXPECT_FALSE(sheet->defaultButton());
    sheet->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-trim-alert.png"));
    QTest::keyClick(sheet, Qt::Key_Return); // Return never trims
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(ride->routeData(), routeBefore);

    // The spy is attached before clicking; derivedDataChanged may already have fired by the time
    // the click returns, hence the count check before waiting.
    QSignalSpy derived(&m, &RideDetailModel::derivedDataChanged);
    sheet->destructiveButton()->click();
    ASSERT_TRUE(derived.count() > 0 || derived.wait(30000));
    QApplication::processEvents();
    EXPECT_FALSE(pane->alerts()->sheet());
    const auto route = ride->routePoints();
    const auto beats = ride->heartRateSamples();
    const auto power = ride->powerSamples();
    ASSERT_FALSE(route->empty());
    // The last route point, the last heart-rate sample and every power sample must fall at or
    // before the cut.
    EXPECT_LE(route->back().timestamp, cut);
    ASSERT_FALSE(beats->empty());
    EXPECT_LE(beats->back().timestamp, cut);
    for (const PowerSample& s : *power) EXPECT_LE(s.timestamp, cut);
    EXPECT_LT(ride->distance(), distanceBefore);
    // Duration becomes the span from the ride's start to the cut date.
    EXPECT_DOUBLE_EQ(ride->duration(), cut - ride->date());
    EXPECT_LT(m.routePoints().size(), pointsBefore);
    EXPECT_EQ(chart->model().inputs().routePoints.size(), m.routePoints().size());
    EXPECT_EQ(pane->splitsBox()->rowCount(), int(m.splits().size()));
    EXPECT_LT(pane->splitsBox()->rowCount(), rowsBefore);
    EXPECT_FALSE(pane->chartBox()->clockText()->isVisible());

    // Undo: its default button is "Undo", and the series come back byte for byte.
    m.perform(DetailMenuEntry::Action::undoTrim);
    sheet = pane->alerts()->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Undo Trim?"));
    // The spy is cleared so only the undo's derived-data signal counts.
    derived.clear();
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(derived.count() > 0 || derived.wait(30000));
    EXPECT_EQ(ride->routeData(), routeBefore);
    EXPECT_EQ(ride->heartRateData(), heartBefore);
    EXPECT_EQ(ride->powerData(), powerBefore);
    EXPECT_EQ(m.routePoints().size(), pointsBefore);
    QApplication::processEvents();
    EXPECT_EQ(pane->splitsBox()->rowCount(), rowsBefore);
}

TEST_F(MacRideDetailViewTest, SplitsBoxPicksALengthAndSelectsRows)
{
    const auto ride = importedRide();
    auto pane = shownPane(ride);
    RideDetailModel& m = pane->model();
    SplitsBox* box = pane->splitsBox();
    ASSERT_TRUE(box->isVisible());
    // Lists the picker buttons visible in the box, marking the checked one with *, so one
    // comparison covers both the offered lengths and the current choice.
    const auto pickerTexts = [box] {
        QStringList out;
        for (QAbstractButton* b : box->picker()->buttons())
            if (b->isVisibleTo(box)) out << b->text() + (b->isChecked() ? QStringLiteral("*") : QString());
        return out;
    };
    // Before metric is set, the picker offers these five lengths and starts on Mile.
    EXPECT_EQ(pickerTexts(), (QStringList{"Mile*", "\u00BC Mile", "400m", "1600m", "1000m"}));
    EXPECT_EQ(box->headerLabel()->text(), QStringLiteral("Mile"));
    EXPECT_EQ(box->rowCount(), int(m.splits().size()));

    box->picker()->button(4)->click(); // 1000m
    EXPECT_EQ(pickerTexts(), (QStringList{"Mile", "\u00BC Mile", "400m", "1600m", "1000m*"}));
    EXPECT_EQ(box->headerLabel()->text(), QStringLiteral("1000m"));
    EXPECT_EQ(box->rowCount(), int(m.splits().size()));
    // The average row shows the average pace of the model's current splits, formatted by the same
    // UnitSystem helper.
    EXPECT_EQ(box->averageRow()->value(),
              QString::fromStdString(UnitSystem::formatPace(SplitsTable::averagePace(m.splits()))));

    // A row tap selects its split; a second tap deselects it.
    QWidget* row = box->row(1);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(m.selectedSplitNumber(), 2);
    // A selected row is tinted with a palette window color of alpha 64.
    EXPECT_EQ(row->palette().color(QPalette::Window).alpha(), 64);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(m.selectedSplitNumber());
    // A third tap selects the row again before the unit change.
    QTest::mouseClick(row, Qt::LeftButton);

    // Metric offers other lengths; the stored 1000m stays chosen but highlights none of them.
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    // After the change the picker offers four lengths with no * mark, while the header keeps
    // 1000m.
    EXPECT_EQ(pickerTexts(), (QStringList{"Kilometer", "400m", "1600m", "\u00BC Mile"}));
    EXPECT_EQ(box->headerLabel()->text(), QStringLiteral("1000m"));
    QApplication::processEvents();
    EXPECT_EQ(clippedLabels(box), QStringList());
    box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-splits.png"));
}

TEST_F(MacRideDetailViewTest, ExportBoxWritesThroughTheSavePanelAndSaysWhenItCannot)
{
    const auto ride = importedRide();
    auto pane = shownPane(ride);
    ExportBox* box = pane->exportBox();
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(box->gpxButton()->isEnabled());

    QString answer, proposed, suffix;
    // setSavePanel replaces the file dialog with a coroutine that records the proposed name and
    // suffix and returns answer; while answer is empty the export acts as cancelled.
    box->setSavePanel([&](QWidget*, const QString& name, const QString&, const QString& defaultSuffix) -> QCoro::Task<QString> {
        proposed = name;
        suffix = defaultSuffix;
        const QString chosen = answer; // a copy: g++ 12 moves from a captured variable named by co_return
        co_return chosen;
    });
    QSignalSpy written(box, &ExportBox::exported);
    QSignalSpy failed(box, &ExportBox::exportFailed);

    // Cancel: nothing is written.
    box->gpxButton()->click();
    // The proposed file name is built from the ride's start time down to the minute, and the
    // suffix matches the chosen format.
    EXPECT_EQ(proposed, QStringLiteral("202504151504.gpx"));
    EXPECT_EQ(suffix, QStringLiteral("gpx"));
    // processEvents lets any write start before the counts are checked, so a zero count shows the
    // cancel wrote nothing.
    QApplication::processEvents();
    EXPECT_EQ(written.count() + failed.count(), 0);

    // A path inside the fixture's temporary folder lets the archive export succeed.
    answer = dir.filePath(QStringLiteral("ride.json"));
    box->archiveButton()->click();
    EXPECT_EQ(proposed, QStringLiteral("Ridgeloom_202504151504.json"));
    EXPECT_EQ(suffix, QStringLiteral("json"));
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(written.last().at(0).toString(), answer);
    EXPECT_EQ(failed.count(), 0);
    QFile json(answer);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The written archive decodes back to exactly one ride.
    EXPECT_EQ(RideArchiveImporter::decode(json.readAll().toStdString()).rides.size(), 1u);

    // A folder that cannot be written: an alert names the file and the reason, and the log has it.
    answer = lockedFolder() + QStringLiteral("/evening.gpx");
    box->gpxButton()->click();
    ASSERT_TRUE(failed.wait(30000));
    // The second argument of exportFailed carries the reason, which must not be empty.
    EXPECT_FALSE(failed.last().at(1).toString().isEmpty());
    EXPECT_FALSE(QFile::exists(answer));
    ASSERT_TRUE(box->alert());
    EXPECT_TRUE(box->alert()->isVisible());
    const QString message = box->alert()->findChild<QLabel*>(QStringLiteral("alertMessage"))->text();
    // The alert names the file in curly quotes before giving the reason.
    EXPECT_TRUE(message.startsWith(QStringLiteral("\u201Cevening.gpx\u201D could not be saved: "))) << message.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("[Export]"))) << logText().toStdString();
    box->alert()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-export-alert.png"));
    // Return dismisses the alert, after which box->alert() is null.
    QTest::keyClick(box->alert(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(box->alert());

    // An activity without a route exports only the archive.
    const auto routeless = addRide();
    pane->setRide(routeless);
    ASSERT_TRUE(pane->model().waitForLoad());
    QApplication::processEvents();
    EXPECT_FALSE(box->gpxButton()->isEnabled());
    EXPECT_TRUE(box->archiveButton()->isEnabled());
    pane->column()->widget()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-column-routeless.png"));
}


// A ride whose stored series the store cannot read says so in the header instead of looking like an activity
// without a route or samples, and nothing is written back.
// "Save As" for either format opens in the folder of the last export, and remembers the one saved into now.
TEST_F(MacRideDetailViewTest, ExportBoxSavePanelStartsInTheLastExportFolder)
{
    auto pane = shownPane(importedRide());
    ExportBox* box = pane->exportBox();
    // Two folders: exports is remembered as the last export folder, and elsewhere is where the
    // first save goes.
    QDir(dir.path()).mkpath(QStringLiteral("exports"));
    QDir(dir.path()).mkpath(QStringLiteral("elsewhere"));
    RememberedFolders::remember(RememberedFolders::Use::exporting, dir.filePath(QStringLiteral("exports")),
                                UserDefaults::shared());
    QString opened;
    const QString saved = dir.filePath(QStringLiteral("elsewhere/evening.gpx"));
    // answerNextDialog handles the next modal dialog: it records the folder the file dialog opened
    // in, selects a file in elsewhere and accepts.
    answerNextDialog([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_TRUE(dialog);
        opened = dialog->directory().absolutePath();
        dialog->selectFile(saved);
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept, as its button does
    });
    QSignalSpy written(box, &ExportBox::exported);
    box->gpxButton()->click();
    ASSERT_TRUE(written.wait(30000));
    EXPECT_EQ(opened, dir.filePath(QStringLiteral("exports")));
    EXPECT_TRUE(QFile::exists(saved));

    opened.clear();
    // The second handler only records the opening folder; the test then waits until no modal
    // widget remains.
    answerNextDialog([&](QWidget* w) { opened = qobject_cast<QFileDialog*>(w)->directory().absolutePath(); });
    box->archiveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty() && !QApplication::activeModalWidget(); }, 30000));
    // The archive panel opens in elsewhere, the folder the GPX was just saved into, so both
    // formats share the remembered folder.
    EXPECT_EQ(opened, dir.filePath(QStringLiteral("elsewhere")));
}

// The save panel belongs to the activity it was opened for: when the pane moves on to another one, the panel goes
// and nothing is written, for either activity.
TEST_F(MacRideDetailViewTest, AnExportPanelGoesWhenThePaneMovesOnToAnotherActivity)
{
    const auto first = importedRide();
    const auto second = addRide([](PersistedRide& r) { r.setNotes(std::string("windy")); });
    auto pane = shownPane(first);
    ExportBox* box = pane->exportBox();
    QSignalSpy written(box, &ExportBox::exported);
    QSignalSpy failed(box, &ExportBox::exportFailed);
    // QPointer turns null when the dialog is deleted, which is how the test sees the panel go.
    QPointer<QFileDialog> panel;
    box->archiveButton()->click();
    // A real file dialog is used here; the wait returns once it is the active modal widget.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 30000));
    // A file is chosen but never accepted before the pane switches rides.
    panel->selectFile(dir.filePath(QStringLiteral("chosen.json")));
    pane->setRide(second); // the pane moves on while the panel is open
    ASSERT_TRUE(pane->model().waitForLoad());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }, 30000)); // withdrawn, and gone
    QApplication::processEvents();
    EXPECT_EQ(written.count() + failed.count(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("chosen.json"))));
}

TEST_F(MacRideDetailViewTest, SeriesTheStoreCannotReadAreSaidNotShownEmpty)
{
    // The ride gets 30 route points so there is a stored series to break.
    addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 30)); });
    // Reopening the store gives a context that has to read the ride's series back from the file.
    store.open(); // a fresh context: nothing of the ride is loaded yet
    // breakRideBlobs damages the stored series in the file; mendRideBlobs at the end restores
    // them.
    test::breakRideBlobs(store.path());
    const auto ride = store.context().fetch<PersistedRide>().value().front();
    auto pane = shownPane(ride);
    EXPECT_TRUE(pane->model().seriesUnreadable());
    EXPECT_TRUE(pane->header()->unreadableLabel()->isVisible());
    EXPECT_EQ(pane->header()->unreadableLabel()->text(), DetailHeader::unreadableText);
    EXPECT_EQ(clippedLabels(pane->column()->widget()), QStringList());
    // Showing the unreadable ride must leave the context without pending changes, so nothing is
    // written back.
    EXPECT_FALSE(store.context().hasChanges());
    test::mendRideBlobs(store.path());
}

// One page of the route damaged on disk: "Ridgeloom Format" names the activity, says nothing was written and
// ends; the process goes on.
TEST_F(MacRideDetailViewTest, ArchiveExportOfAnActivityTheStoreCannotReadNamesItAndWritesNothing)
{
    // damagePage below is pointed at an overflow page of PersistedRide_blobs; the 3000 route
    // points make the stored route large.
    addRide([](PersistedRide& r) { r.setRoutePoints(route(r.date(), 3000)); });
    // The store is closed before the file is damaged and reopened afterwards, so the new context
    // reads the damaged page.
    store.close();
    damagePage(store.path(), "PersistedRide_blobs", "overflow");
    store.open();
    const auto ride = store.context().fetch<PersistedRide>().value().front();
    auto pane = shownPane(ride);
    ExportBox* box = pane->exportBox();
    const QString answer = dir.filePath(QStringLiteral("ride.json"));
    // The panel answers at once with a fixed path, so only the failure path is exercised.
    box->setSavePanel([&](QWidget*, const QString&, const QString&, const QString&) -> QCoro::Task<QString> {
        const QString chosen = answer; // a copy: g++ 12 moves from a captured variable named by co_return
        co_return chosen;
    });
    QSignalSpy failed(box, &ExportBox::exportFailed);
    box->archiveButton()->click();
    // The failure may already have been signalled before the wait starts, so a count of one also
    // passes.
    ASSERT_TRUE(failed.wait(30000) || failed.count() == 1);
    const QString error = failed.last().at(1).toString();
    // The message starts with the activity's start time and ID and ends saying nothing was
    // written.
    EXPECT_TRUE(error.startsWith(QStringLiteral("The activity of 2026-12-13T15:04:05Z (rideID "))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(") cannot be archived: its recorded data could not be read. Nothing was "
                                              "written.")))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(answer));
    ASSERT_TRUE(box->alert());
    EXPECT_TRUE(box->alert()->isVisible());
    box->alert()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-export-unreadable-alert.png"));
    // A failed archive export must not leave pending changes in the context.
    EXPECT_FALSE(store.context().hasChanges());
}

TEST_F(MacRideDetailViewTest, ADamagedSeriesReadsAsMissingAndIsSaid)
{
    // A heart-rate stream cut short (as an archive may carry it): the route still shows.
    const auto ride = addRide([](PersistedRide& r) {
        r.setRoutePoints(route(r.date(), 30));
        std::vector<HeartRateSample> samples;
        // 30 heart-rate samples 10 s apart, all at 140 bpm.
        for (int i = 0; i < 30; ++i) samples.push_back({Uuid::random(), Date(r.date() + 10.0 * i), 140.0});
        r.setHeartRateSamples(samples);
        const std::string whole(r.heartRateData()->view());
        // The encoded heart-rate blob is cut to half its bytes, e.g. 1000 bytes become 500, so it
        // no longer decodes while the route blob stays whole.
        r.setHeartRateData(data::Blob(whole.substr(0, whole.size() / 2)));
    });
    // The damaged blob is kept so the end of the test can show the pane left it as stored.
    const auto stored = ride->heartRateData();
    auto pane = shownPane(ride);
    EXPECT_TRUE(pane->model().seriesUnreadable());
    // The unreadable heart-rate series is shown as empty while the intact route still gives all 30
    // points.
    EXPECT_TRUE(pane->model().heartRateSamples().empty());
    EXPECT_EQ(pane->model().routePoints().size(), 30u);
    EXPECT_TRUE(pane->header()->unreadableLabel()->isVisible());
    EXPECT_TRUE(pane->header()->unreadableLabel()->text().contains(QStringLiteral("shown as missing")));
    EXPECT_EQ(clippedLabels(pane->column()->widget()), QStringList());
    EXPECT_EQ(ride->heartRateData(), stored);
    pane->header()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-damaged-series.png"));
}

} // namespace
} // namespace ridgeloom::test
