#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "interchange/FitEncoder.h"
#include "interchange/RideImportService.h"
#include "platform/ui/StatisticRow.h"
#include "ui/detail/ChartBox.h"
#include "ui/detail/DetailHeader.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/NotesBox.h"
#include "ui/detail/PaneDivider.h"
#include "ui/detail/SummaryBox.h"

namespace ridgeloom::test {
namespace {

using testsupport::FitEncoder;
namespace fit = testsupport::fit;

// An hour's ride recorded by a bike computer: a record every 5 s with position, altitude, heart rate,
// cadence and power, a 3-minute stop in the middle, and a cycling session.
QByteArray bikeComputerFile()
{
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong, fit::altitude, fit::heartRate,
                                fit::cadence, fit::power});
    const auto semicircles = [](double deg) {
        return static_cast<uint64_t>(static_cast<uint32_t>(std::lround(deg * 2147483648.0 / 180.0)));
    };
    const uint32_t start = 1'113'663'845; // 2025-04-15 15:04:05 UTC in FIT time
    for (int i = 0; i < 720; ++i) {
        const uint32_t t = start + 5 * i + (i >= 360 ? 180 : 0);
        const double angle = i / 720.0 * 2 * 3.14159265;
        const double lat = 47.55 + 0.03 * std::sin(angle), lon = 7.59 + 0.05 * (1 - std::cos(angle));
        const double altitude = 260 + 80 * std::sin(angle * 2);
        enc.data(0, {t, semicircles(lat), semicircles(lon), uint64_t((altitude + 500) * 5), uint64_t(120 + i % 40),
                     uint64_t(80 + i % 15), uint64_t(150 + i % 90)});
    }
    enc.define(1, fit::session, {{5, 1, 0}, {6, 1, 0}});
    enc.data(1, {2, 0}); // cycling
    return enc.file();
}

class MacRideDetailViewTest : public DetailFixture {
protected:
    std::shared_ptr<PersistedRide> importedRide()
    {
        std::shared_ptr<PersistedRide> ride = RideImportService::importRide(bikeComputerFile(), "evening.fit");
        ride->setCalories(640);
        store.context().insert(ride);
        EXPECT_FALSE(store.context().save());
        return ride;
    }

    std::unique_ptr<MacRideDetailView> shownPane(const std::shared_ptr<PersistedRide>& ride)
    {
        auto pane = std::make_unique<MacRideDetailView>(store.context(), options());
        pane->resize(1000, 900);
        pane->show();
        pane->setRide(ride);
        EXPECT_TRUE(pane->model().waitForLoad());
        QApplication::processEvents();
        return pane;
    }

    // Every label of `root` whose text does not fit its width.
    static QStringList clippedLabels(QWidget* root)
    {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap()) continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            if (needed > label->contentsRect().width() + 1) out << label->text();
        }
        return out;
    }
};

TEST_F(MacRideDetailViewTest, ImportedRideShowsItsBoxesInOrderAndUnclipped)
{
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    const auto ride = importedRide();
    auto pane = shownPane(ride);

    const std::vector<DetailBox> expected = {DetailBox::header, DetailBox::chart, DetailBox::summary,
                                             DetailBox::health, DetailBox::conditions, DetailBox::photos,
                                             DetailBox::notes, DetailBox::source};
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
    EXPECT_EQ(pane->column()->width(), 300);
    EXPECT_EQ(pane->header()->dateLabel()->text(), QStringLiteral("Apr 15, 2025"));
    EXPECT_EQ(pane->chartBox()->titleText()->text(), QStringLiteral("Heart Rate & Elevation"));
    EXPECT_EQ(pane->summaryBox()->activityPicker()->currentData().toString(), QStringLiteral("cycling"));
    EXPECT_EQ(qobject_cast<TitledBox*>(pane->box(DetailBox::source))->title(), QStringLiteral("Imported from"));
    EXPECT_EQ(clippedLabels(pane->column()->widget()), QStringList());
    EXPECT_TRUE(pane->map()->camera().region);

    // A settled scrubber shows its clock time in the chart's title row.
    EXPECT_FALSE(pane->chartBox()->clockText()->isVisible());
    pane->model().setScrubberProgress(0.5);
    pane->model().setScrubberSettled(true);
    EXPECT_TRUE(pane->chartBox()->clockText()->isVisible());
    EXPECT_EQ(pane->chartBox()->clockText()->text(), *pane->model().scrubberClockTime());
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
}

TEST_F(MacRideDetailViewTest, MovingToAnotherRideUpdatesTheSameWidgets)
{
    const auto first = importedRide();
    const auto second = addRide([](PersistedRide& r) {
        r.setActivityType(std::string("hovercraft"));
        r.setNotes(std::string("windy"));
    });
    auto pane = shownPane(first);
    QWidget* header = pane->box(DetailBox::header);
    QWidget* summary = pane->box(DetailBox::summary);
    const auto rows = summary->findChildren<StatisticRow*>();

    pane->setRide(second);
    ASSERT_TRUE(pane->model().waitForLoad());
    QApplication::processEvents();
    EXPECT_EQ(pane->box(DetailBox::header), header);
    EXPECT_EQ(pane->box(DetailBox::summary), summary);
    for (StatisticRow* row : summary->findChildren<StatisticRow*>()) EXPECT_TRUE(rows.contains(row));
    EXPECT_FALSE(pane->box(DetailBox::chart)->isVisible());
    EXPECT_FALSE(pane->box(DetailBox::health)->isVisible());
    EXPECT_FALSE(pane->box(DetailBox::source)->isVisible());
    EXPECT_EQ(pane->summaryBox()->activityPicker()->currentIndex(), -1); // an unknown type selects nothing
    EXPECT_EQ(pane->notesBox()->editor()->toPlainText(), QStringLiteral("windy"));

    // Typing stores the notes at once; the picker stores the type.
    pane->notesBox()->editor()->selectAll();
    QTest::keyClicks(pane->notesBox()->editor(), QStringLiteral("calm"));
    EXPECT_EQ(second->notes(), "calm");
    EXPECT_FALSE(store.context().hasChanges());
    QComboBox* picker = pane->summaryBox()->activityPicker();
    const int hiking = picker->findData(QStringLiteral("hiking"));
    picker->setCurrentIndex(hiking);
    emit picker->activated(hiking);
    EXPECT_EQ(second->activityType(), "hiking");
    QApplication::processEvents(); // the boxes redraw once per change
    EXPECT_EQ(pane->summaryBox()->visibleRows()[3]->label(), QStringLiteral("Hiking Time"));

    // An edit made elsewhere reaches the boxes.
    second->setCity(std::string("Lausanne"));
    ASSERT_FALSE(store.context().save());
    QApplication::processEvents();
    EXPECT_EQ(pane->summaryBox()->visibleRows().back()->value(), QStringLiteral("Lausanne"));
}

TEST_F(MacRideDetailViewTest, DraggingTheDividerResizesTheColumn)
{
    auto pane = shownPane(importedRide());
    PaneDivider* divider = pane->divider();
    EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);
    const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, 100), divider->mapToGlobal(QPointF(x, 100)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(divider, &e);
        QApplication::processEvents();
    };
    send(QEvent::MouseButtonPress, 4, Qt::LeftButton);
    send(QEvent::MouseMove, 104, Qt::LeftButton); // 100 to the right
    EXPECT_EQ(pane->model().detailWidth(), 400);
    EXPECT_EQ(pane->column()->width(), 400);
    send(QEvent::MouseMove, 4 + 2000, Qt::LeftButton); // the map keeps its 300 points
    EXPECT_EQ(pane->model().detailWidth(), 1000 - 308);
    send(QEvent::MouseButtonRelease, 0, Qt::NoButton);
}

} // namespace
} // namespace ridgeloom::test
