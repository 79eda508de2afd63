#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QRegularExpression>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "platform/ui/MapCanvas.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/MacRideDetailView.h"
#include "platform/time/DateText.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/MacMainView.h"
#include "ui/main/MacYearRidesView.h"
#include "ui/main/RideHistoryRow.h"
#include "support/LayoutCheck.h"
#include "ui/main/MainWindowTestSupport.h"
#include "support/ModalDialogs.h"

using namespace ridgeloom;

namespace {

class MacMainViewTest : public test::MainWindowFixture {
protected:
    std::shared_ptr<PersistedRide> addFullRide(Date date, double km, const char* type, const char* city, double hr)
    {
        auto ride = addRide(date, km * 1000, false);
        ride->setActiveTime(km * 150);
        ride->setElevationGain(km * 9);
        ride->setAverageHeartRate(hr);
        ride->setMaxHeartRate(hr + 30);
        ride->setActivityType(type);
        if (city) ride->setCity(std::string(city));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    std::unique_ptr<MacMainView> shownView()
    {
        auto view = std::make_unique<MacMainView>(store.context(), options());
        view->resize(1100, 720);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }));
        QApplication::processEvents();
        return view;
    }

    // `n` rides in 2024, newest first from 14 June, nine hours apart, each with its own distance.
    std::vector<std::shared_ptr<PersistedRide>> addYearOfRides(int n)
    {
        std::vector<std::shared_ptr<PersistedRide>> rides;
        for (int i = 0; i < n; ++i) rides.push_back(addRide(at(2024, 6, 14) - 9 * 3600.0 * i, 10000 + 10 * i, false));
        EXPECT_TRUE(store.context().save());
        return rides;
    }

    // The row's date and spoken summary as the sidebar draws them.
    static std::pair<QString, QString> rowTexts(const MacMainView& view, const PersistedRide& ride)
    {
        const auto row = RideHistoryRow::make(ride, const_cast<MacMainView&>(view).model().unitSystem(), QTimeZone::utc());
        return {row.dateText, row.accessibilityText};
    }

    static std::pair<QString, QString> shownTexts(const QModelIndex& i)
    {
        return {i.data().toString(), i.data(Qt::AccessibleTextRole).toString()};
    }

    // The rows of the list now selected.
    static std::vector<int> selectedRows(QTreeView* list)
    {
        std::vector<int> rows;
        for (const QModelIndex& i : list->selectionModel()->selectedIndexes()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

} // namespace

TEST_F(MacMainViewTest, ScreenshotOfThreeYears)
{
    addFullRide(at(2024, 6, 2, 7), 42.2, "cycling", "Boulder", 138.4);
    addFullRide(at(2024, 5, 18, 9), 12.8, "running", nullptr, 151);
    addFullRide(at(2024, 3, 3, 15), 5.1, "hiking", "Golden", 0);
    addFullRide(at(2023, 9, 9, 8), 80, "roadCycling", "Lyons", 132);
    addFullRide(at(2021, 4, 4, 10), 20, "walking", nullptr, 0);

    auto view = shownView();
    QTreeView* list = view->sidebarList();
    ASSERT_EQ(list->model()->rowCount(), 3);
    const QModelIndex y2024 = list->model()->index(0, 0);
    EXPECT_EQ(y2024.data().toString(), QStringLiteral("2024"));
    EXPECT_EQ(y2024.data(Qt::AccessibleTextRole).toString(), QStringLiteral("2024, 3 activities"));
    EXPECT_EQ(list->model()->index(2, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("2021, 1 activities"));
    EXPECT_TRUE(list->isExpanded(y2024));
    EXPECT_FALSE(list->isExpanded(list->model()->index(1, 0)));
    ASSERT_EQ(list->model()->rowCount(y2024), 3);
    EXPECT_TRUE(list->selectionModel()->isSelected(list->model()->index(0, 0, y2024)));

    // The one selected ride's detail pane.
    ASSERT_NE(view->rideDetail(), nullptr);
    ASSERT_TRUE(view->rideDetail()->model().waitForLoad());
    QApplication::processEvents();
    EXPECT_EQ(view->rideDetail()->model().ride()->activityType(), "cycling");
    const QStringList texts = view->visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Version: 1.4.2")));
    EXPECT_TRUE(texts.contains(QStringLiteral("5 activities")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Boulder")));          // its summary's location
    EXPECT_FALSE(texts.contains(QStringLiteral("No Activities Yet")));

    // The pane's boxes settle their layout over a few turns of the event loop after the load, as on screen; once
    // they have, the window shows every text whole, and the screenshot shows it settled.
    EXPECT_EQ(test::clippedTextsOnceLaidOut(view.get()), std::vector<std::string>{});
    const QImage shot = view->grab().toImage();
    const QString path = QStringLiteral(RIDGELOOM_TEST_OUTPUT "/main-window.png");
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

TEST_F(MacMainViewTest, ListSelectionDrivesTheDetailColumn)
{
    addRide(at(2024, 6, 2));
    addRide(at(2024, 6, 1));
    auto view = shownView();
    QTreeView* list = view->sidebarList();
    const QModelIndex year = list->model()->index(0, 0);

    // One pane while the single selection moves: only its ride changes, its state stays.
    MacRideDetailView* pane = view->rideDetail();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->model().waitForLoad());
    pane->model().resizeDivider(800, 40);
    list->selectionModel()->select(list->model()->index(1, 0, year), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view->rideDetail(), pane);
    ASSERT_TRUE(pane->model().waitForLoad());
    EXPECT_EQ(pane->model().ride()->date(), at(2024, 6, 1));
    EXPECT_EQ(pane->model().detailWidth(), 340);

    QItemSelection both(list->model()->index(0, 0, year), list->model()->index(1, 0, year));
    list->selectionModel()->select(both, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view->model().selectedRides().size(), 2u);
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("2 Activities Selected")));
    auto* button = view->findChild<QPushButton*>(QStringLiteral("batchDetectButton"));
    ASSERT_NE(button, nullptr);
    // "&" is shown as it stands, never taken as a mnemonic marker.
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("Detect Streets & Trails (2)")));
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
    test::showFields(view->model().detectionState(), [](DetectionFields& s) { s.isBatchDetecting = true; });
    EXPECT_FALSE(button->isEnabled());

    EXPECT_EQ(view->rideDetail(), nullptr); // the pane ended with the single selection

    list->selectionModel()->clearSelection();
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("Select an Activity")));
    list->selectionModel()->select(list->model()->index(0, 0, year), QItemSelectionModel::ClearAndSelect);
    ASSERT_NE(view->rideDetail(), nullptr);
    EXPECT_EQ(view->rideDetail()->model().detailWidth(), 340); // a new pane keeps the divider where it was left
}

// An import clears the selection, which ends the pane, and selects the newest ride again: the divider stays where
// the user left it.
TEST_F(MacMainViewTest, TheDividerStaysWhereItWasLeftAcrossAnImport)
{
    addRide(at(2024, 6, 2));
    auto view = shownView();
    ASSERT_NE(view->rideDetail(), nullptr);
    ASSERT_TRUE(view->rideDetail()->model().waitForLoad());
    view->rideDetail()->model().resizeDivider(800, 120);
    ASSERT_EQ(view->rideDetail()->model().detailWidth(), 420);

    const auto imported = addRide(at(2024, 6, 3));
    view->model().refreshAfterImport();
    EXPECT_EQ(view->rideDetail(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rideDetail() != nullptr; }));
    MacRideDetailView* pane = view->rideDetail();
    ASSERT_TRUE(pane->model().waitForLoad());
    EXPECT_EQ(pane->model().ride()->persistentModelID(), imported->persistentModelID());
    EXPECT_EQ(pane->model().detailWidth(), 420);
    QApplication::processEvents();
    EXPECT_GE(pane->column()->width(), 420);
    view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/main-window-after-import.png"));
}

TEST_F(MacMainViewTest, EmptyStoreAndDeletionsRedrawTheSidebar)
{
    auto view = shownView();
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("No Activities Yet")));
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("0 activities")));

    const auto ride = addRide(at(2024, 6, 2));
    view->model().refreshAfterImport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sidebarList()->model()->rowCount(view->sidebarList()->model()->index(0, 0)) == 1; }));
    EXPECT_FALSE(view->visibleTexts().contains(QStringLiteral("No Activities Yet")));
    view->model().confirmDelete(ride, [](const DeleteConfirmation&) { return true; });
    EXPECT_EQ(view->sidebarList()->model()->rowCount(), 0);
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("0 activities")));
}

// A deleted activity leaves the selection at once, and every item that counts the selection counts it no more:
// the multi-selection's title and its "Detect Streets & Trails (N)", the Export menu's "Export Selected (N)".
TEST_F(MacMainViewTest, ADeletedActivityLeavesTheSelectionAndEveryCountOfIt)
{
    const auto rides = addYearOfRides(3);
    auto view = shownView();
    QAction* exportSelected = nullptr;
    for (QAction* a : view->exportMenu()->actions().value(0)->menu()->actions())
        if (a->text().startsWith(QStringLiteral("Export Selected"))) exportSelected = a;
    ASSERT_NE(exportSelected, nullptr);
    const auto shows = [&](const char* title, const char* button) {
        const QStringList texts = view->visibleTexts();
        return texts.contains(QString::fromUtf8(title)) && texts.contains(QString::fromUtf8(button));
    };
    view->model().setSelectedRides({rides[0]->persistentModelID(), rides[1]->persistentModelID(), rides[2]->persistentModelID()});
    EXPECT_TRUE(shows("3 Activities Selected", "Detect Streets & Trails (3)"));

    // From the row's menu.
    EXPECT_TRUE(view->model().confirmDelete(rides[1], [](const DeleteConfirmation&) { return true; }));
    EXPECT_EQ(view->model().selectedRides(),
              (RideSelection{rides[0]->persistentModelID(), rides[2]->persistentModelID()}));
    EXPECT_TRUE(shows("2 Activities Selected", "Detect Streets & Trails (2)"));
    EXPECT_EQ(shownText(exportSelected->text()), QStringLiteral("Export Selected (2)"));
    EXPECT_EQ(selectedRows(view->sidebarList()).size(), 2u);

    // With the Delete key, each of the rest answered "Delete".
    int questions = 2;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (--questions > 0) QTimer::singleShot(0, answer); // the next question
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Delete")) b->click();
    };
    QTimer::singleShot(0, answer);
    EXPECT_TRUE(QCoro::waitFor(view->deleteSelectedRides()));
    EXPECT_TRUE(view->model().selectedRides().empty());
    EXPECT_EQ(shownText(exportSelected->text()), QStringLiteral("Export Selected (0)"));
    EXPECT_FALSE(exportSelected->isEnabled());
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("Select an Activity")));
}

// Settings › Unit System while an activity is shown: its sidebar row, the detail pane and the map's scale bar
// all change to the new units at once, without the year being closed and opened again.
TEST_F(MacMainViewTest, AUnitChangeReachesTheShownRowThePaneAndTheMapScale)
{
    const auto ride = addFullRide(at(2024, 6, 2, 7), 42.2, "cycling", "Boulder", 138.4);
    addFullRide(at(2024, 5, 18, 9), 12.8, "running", nullptr, 151);
    auto view = shownView();
    QTreeView* list = view->sidebarList();
    const QPersistentModelIndex row(list->model()->index(0, 0, list->model()->index(0, 0)));
    MacRideDetailView* pane = view->rideDetail();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->model().waitForLoad());
    EXPECT_EQ(pane->model().ride(), ride);
    view->grab(); // the rows are drawn, as on screen
    const MapCanvas* map = pane->map()->canvas();
    // The pane's summary shows the distance as a label of its own.
    const auto distanceShown = [&](const char* text) { return view->visibleTexts().count(QString::fromUtf8(text)); };
    EXPECT_TRUE(shownTexts(row).second.contains(QStringLiteral("26.2 mi")));
    EXPECT_TRUE(map->scaleBar().second.endsWith(QStringLiteral(" mi")) ||
                map->scaleBar().second.endsWith(QStringLiteral(" ft")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return distanceShown("26.2 mi") > 0; }));

    QSignalSpy redrawn(list->model(), &QAbstractItemModel::dataChanged);
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    // The row is told to redraw and draws the new units.
    const bool rowRedrawn = std::any_of(redrawn.begin(), redrawn.end(), [&](const QList<QVariant>& args) {
        const auto first = args[0].value<QModelIndex>(), last = args[1].value<QModelIndex>();
        return first.parent() == row.parent() && first.row() <= row.row() && row.row() <= last.row();
    });
    EXPECT_TRUE(rowRedrawn);
    EXPECT_EQ(shownTexts(row), rowTexts(*view, *ride));
    EXPECT_TRUE(shownTexts(row).second.contains(QStringLiteral("42.2 km")));
    EXPECT_TRUE(map->scaleBar().second.endsWith(QStringLiteral(" km")) ||
                map->scaleBar().second.endsWith(QStringLiteral(" m")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return distanceShown("42.2 km") > 0; }));
    EXPECT_EQ(distanceShown("26.2 mi"), 0);

    QApplication::processEvents();
    const QString path = QStringLiteral(RIDGELOOM_TEST_OUTPUT "/sidebar-after-unit-change.png");
    EXPECT_TRUE(view->grab().save(path)) << path.toStdString();
}

// A long year: every row, however far down, shows its own ride, and a row selected down there drives the
// detail column.
TEST_F(MacMainViewTest, RowsFarDownALongYearShowTheirOwnRide)
{
    const auto rides = addYearOfRides(400);
    addRide(at(2023, 3, 1));
    auto view = shownView();
    QTreeView* list = view->sidebarList();
    const QModelIndex year = list->model()->index(0, 0);
    ASSERT_EQ(list->model()->rowCount(year), 400);
    EXPECT_EQ(year.data(Qt::AccessibleTextRole).toString(), QStringLiteral("2024, 400 activities"));
    for (int row : {0, 1, 137, 398, 399})
        EXPECT_EQ(shownTexts(list->model()->index(row, 0, year)), rowTexts(*view, *rides[size_t(row)])) << row;

    const QModelIndex last = list->model()->index(399, 0, year);
    list->scrollTo(last);
    list->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view->model().selectedRides(), RideSelection{rides[399]->persistentModelID()});
    ASSERT_NE(view->rideDetail(), nullptr);
    ASSERT_TRUE(view->rideDetail()->model().waitForLoad());
    EXPECT_EQ(view->rideDetail()->model().ride()->date(), rides[399]->date());
    // Down one row by keyboard reaches the next year's header, then its ride.
    list->setFocus();
    list->setCurrentIndex(last);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), list->model()->index(1, 0));
    QApplication::processEvents();
    const QString path = QStringLiteral(RIDGELOOM_TEST_OUTPUT "/sidebar-far-down.png");
    EXPECT_TRUE(view->grab().save(path)) << path.toStdString();
}

// Rides added, removed and edited while the list is scrolled down: the rows change in place, the selected
// ride stays selected wherever it moves, and the list stays where it was scrolled.
TEST_F(MacMainViewTest, LiveUpdatesWhileScrolledKeepTheSelectionAndTheScroll)
{
    auto rides = addYearOfRides(200);
    auto view = shownView();
    QTreeView* list = view->sidebarList();
    const auto year = [&] { return list->model()->index(0, 0); };
    const auto selected = rides[150];
    list->scrollTo(list->model()->index(150, 0, year()), QAbstractItemView::PositionAtCenter);
    list->selectionModel()->select(list->model()->index(150, 0, year()), QItemSelectionModel::ClearAndSelect);
    const int scrolled = list->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const auto settles = [&](int rows) {
        return QTest::qWaitFor([&] { return list->model()->rowCount(year()) == rows; });
    };

    // A newer ride arrives at the top.
    const auto added = addRide(at(2024, 6, 15, 6));
    ASSERT_TRUE(settles(201));
    EXPECT_EQ(shownTexts(list->model()->index(0, 0, year())), rowTexts(*view, *added));
    EXPECT_EQ(selectedRows(list), std::vector<int>{151});
    EXPECT_GE(list->verticalScrollBar()->value(), scrolled);

    // A ride above the selected one goes.
    rides[10]->setDeletedAt(at(2024, 6, 15, 18));
    ASSERT_TRUE(store.context().save());
    ASSERT_TRUE(settles(200));
    EXPECT_EQ(selectedRows(list), std::vector<int>{150});
    EXPECT_EQ(shownTexts(list->model()->index(11, 0, year())), rowTexts(*view, *rides[11]));
    EXPECT_GE(list->verticalScrollBar()->value(), scrolled - 1);

    // The selected ride is edited: its row shows the new distance.
    selected->setDistance(123456);
    ASSERT_TRUE(store.context().save());
    QApplication::processEvents();
    EXPECT_EQ(shownTexts(list->model()->index(150, 0, year())), rowTexts(*view, *selected));
    EXPECT_EQ(selectedRows(list), std::vector<int>{150});

    // Its date moves it to the top; it stays selected there.
    selected->setDate(at(2024, 6, 15, 9));
    ASSERT_TRUE(store.context().save());
    QApplication::processEvents();
    EXPECT_EQ(shownTexts(list->model()->index(0, 0, year())), rowTexts(*view, *selected));
    EXPECT_EQ(selectedRows(list), std::vector<int>{0});
    EXPECT_EQ(view->model().selectedRides(), RideSelection{selected->persistentModelID()});
    ASSERT_NE(view->rideDetail(), nullptr);
    EXPECT_EQ(view->rideDetail()->model().ride()->persistentModelID(), selected->persistentModelID());
    EXPECT_EQ(list->model()->rowCount(year()), 200);
}

TEST_F(MacMainViewTest, AlertsRaisedTogetherAreBothShown)
{
    auto view = shownView();
    test::showFields(view->model().exportState(), [](ExportFields& s) { s.exportCount = 3; });
    view->model().presentAlert(AlertKind::importError);
    view->model().presentAlert(AlertKind::exportComplete);
    QMessageBox* first = view->presentedAlert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Import Error"));
    EXPECT_EQ(first->text(), QStringLiteral("Unknown error"));
    // Wide enough for its title in the title bar, however short its message.
    EXPECT_GE(first->sizeHint().width(), test::titleBarRoom(first));
    first->accept();
    QMessageBox* second = view->presentedAlert();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QStringLiteral("Exported 3 activities."));
    second->accept();
    EXPECT_EQ(view->presentedAlert(), nullptr);
    EXPECT_FALSE(view->model().currentAlert());
}

// A run that ends after the window has closed (the quit stops it) raises no box over the closing desktop.
TEST_F(MacMainViewTest, NoAlertIsShownOnceTheWindowHasClosed)
{
    auto view = shownView();
    view->close();
    view->model().presentAlert(AlertKind::exportComplete);
    EXPECT_EQ(view->presentedAlert(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// A progress step changes the card's text and bar in place: the card and its "Cancel" stay the same widgets,
// so a click whose press and release straddle a step still cancels; at the end the card is hidden.
TEST_F(MacMainViewTest, ProgressCardsAreUpdatedInPlace)
{
    auto view = shownView();
    test::showFields(view->model().detectionState(), [](DetectionFields& s) {
        s.isBatchDetecting = true;
        s.batchTask.emplace();
        s.batchTotal = 4;
        s.batchProgress = QStringLiteral("Detecting 1 of 4\u2026");
    });
    test::showFields(view->model().importState(), [](ImportFields& s) {
        s.isImporting = true;
        s.importTotal = 10;
        s.importTask.emplace();
    });
    QWidget* card = view->progressCard(ProgressCard::batchDetectCard);
    QWidget* importCard = view->progressCard(ProgressCard::importCard);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(importCard, nullptr);
    EXPECT_TRUE(card->isVisible());
    auto* cancel = card->findChild<QPushButton*>(QStringLiteral("cancelBatchDetect"));
    ASSERT_NE(cancel, nullptr);
    auto* bar = card->findChild<QProgressBar*>();

    QTest::mousePress(cancel, Qt::LeftButton);
    test::showFields(view->model().detectionState(), [](DetectionFields& s) {
        s.batchCurrent = 2;
        s.batchProgress = QStringLiteral("Detecting 3 of 4\u2026");
    });
    test::showFields(view->model().importState(), [](ImportFields& s) {
        s.importCurrent = 5;
        s.importProgress = 0.5;
    });
    EXPECT_EQ(view->progressCard(ProgressCard::batchDetectCard), card);
    EXPECT_EQ(card->findChild<QPushButton*>(QStringLiteral("cancelBatchDetect")), cancel);
    EXPECT_EQ(bar->value(), 500);
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("Detecting 3 of 4\u2026")));
    QTest::mouseRelease(cancel, Qt::LeftButton);
    EXPECT_TRUE(view->model().detectionState().fields().batchTask->isCancelled());
    // The import card has its own "Cancel", which reaches the import's handle only.
    auto* cancelImport = importCard->findChild<QPushButton*>(QStringLiteral("cancelImport"));
    ASSERT_NE(cancelImport, nullptr);
    EXPECT_TRUE(cancelImport->isVisible());
    QTest::mouseClick(cancelImport, Qt::LeftButton);
    EXPECT_TRUE(view->model().importState().fields().importTask->isCancelled());

    test::showFields(view->model().detectionState(), [](DetectionFields& s) { s.isBatchDetecting = false; });
    test::showFields(view->model().importState(), [](ImportFields& s) { s.isImporting = false; });
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(importCard->isVisible());
    EXPECT_FALSE(view->visibleTexts().contains(QStringLiteral("Detecting 3 of 4\u2026")));
    // The next run shows the same card again.
    test::showFields(view->model().importState(), [](ImportFields& s) { s.isImporting = true; });
    EXPECT_EQ(view->progressCard(ProgressCard::importCard), importCard);
    EXPECT_TRUE(importCard->isVisible());
    EXPECT_TRUE(view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/import-card.png")));
}

namespace {

// The share of `bar` that shows filled in `screen`, an image of the whole window: along the bar's middle line, the
// pixels of the highlight's hue over the bar's inner width.
double filledShare(const QImage& screen, const QWidget& window, const QProgressBar& bar)
{
    const QRect r(bar.mapTo(&window, QPoint(0, 0)), bar.size());
    const QColor highlight = bar.palette().color(QPalette::Highlight);
    const QRect inner = r.adjusted(3, 0, -3, 0);
    int filled = 0;
    for (int x = inner.left(); x <= inner.right(); ++x) {
        const QColor c = screen.pixelColor(x, r.center().y());
        if (std::abs(c.hslHue() - highlight.hslHue()) < 12 && c.hslSaturation() > highlight.hslSaturation() / 2) ++filled;
    }
    return double(filled) / inner.width();
}

} // namespace

// Each card's bar shows on the screen the share its text gives, in the frame that follows each step of its run: the
// cards float over the window with a shadow, and the picture the platform shows is read, not the card's own drawing.
TEST_F(MacMainViewTest, EveryCardsBarShowsOnTheScreenWhatItsTextSays)
{
    auto view = shownView();
    const struct {
        const char* name;
        ProgressCard card;
        std::function<void(int current, int total)> show; // the run's fields at `current` of `total`
        const char* text;                                  // the card's text at 150 of 300
    } cases[] = {
        {"export", ProgressCard::exportCard,
         [&](int current, int total) {
             test::showFields(view->model().exportState(), [&](ExportFields& s) {
                 s.isExporting = current < total;
                 s.exportTask.emplace();
                 s.exportCurrent = current;
                 s.exportTotal = total;
                 s.exportProgress = double(current) / total;
             });
         },
         "Exporting GPX: 150 of 300\u2026"},
        {"import", ProgressCard::importCard,
         [&](int current, int total) {
             test::showFields(view->model().importState(), [&](ImportFields& s) {
                 s.isImporting = current < total;
                 s.importTask.emplace();
                 s.importCurrent = current;
                 s.importTotal = total;
             });
         },
         "Importing 150 of 300\u2026"},
        {"batch detection", ProgressCard::batchDetectCard,
         [&](int current, int total) {
             test::showFields(view->model().detectionState(), [&](DetectionFields& s) {
                 s.isBatchDetecting = current < total;
                 s.batchTask.emplace();
                 s.batchCurrent = current;
                 s.batchTotal = total;
                 s.batchProgress = BatchDetectAction::progressText(current, total);
             });
         },
         "Detecting 150 of 300\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(0, 300);
        QApplication::processEvents();
        QWidget* card = view->progressCard(c.card);
        ASSERT_NE(card, nullptr);
        auto* bar = card->findChild<QProgressBar*>();
        auto* label = card->findChild<QLabel*>();
        // One activity at a time, each step drawn before the next, as a run goes.
        for (int current = 1; current < 300; ++current) {
            c.show(current, 300);
            QApplication::processEvents(); // the frame that follows the step
            if (current != 90 && current != 150 && current != 210) continue;
            const QImage screen = view->screen()->grabWindow(view->winId()).toImage();
            EXPECT_NEAR(filledShare(screen, *view, *bar), current / 300.0, 0.03) << current;
            if (current != 150) continue;
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            if (c.card == ProgressCard::exportCard) {
                EXPECT_TRUE(screen.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/export-card-half-way.png")));
            }
        }
        c.show(300, 300);
        QApplication::processEvents();
        EXPECT_FALSE(card->isVisible());
    }
}

// The Delete key asks the row menu's question, and Return answers it with "Cancel".
TEST_F(MacMainViewTest, DeleteKeyAsksAndReturnCancels)
{
    addRide(at(2024, 6, 2));
    auto view = shownView();
    ASSERT_EQ(view->model().selectedRides().size(), 1u);
    QString title;
    test::pressInNextDialog(Qt::Key_Return, &title);
    view->sidebarList()->setFocus();
    QTest::keyClick(view->sidebarList(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(title, QStringLiteral("Delete this activity?"));
    EXPECT_EQ(view->model().totalActivityCount(), 1);

    // Escape cancels too; choosing "Delete" deletes.
    test::pressInNextDialog(Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(view->deleteSelectedRides()));
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Delete")) b->click();
    });
    EXPECT_TRUE(QCoro::waitFor(view->deleteSelectedRides()));
    EXPECT_EQ(view->model().totalActivityCount(), 0);
}

// With several rows selected each one is asked about, newest first; "Cancel" stops the questions.
TEST_F(MacMainViewTest, DeleteKeyAsksAboutEachSelectedRow)
{
    const auto newest = addRide(at(2024, 6, 3));
    const auto middle = addRide(at(2024, 6, 2));
    const auto oldest = addRide(at(2024, 6, 1));
    auto view = shownView();
    view->model().setSelectedRides({newest->persistentModelID(), middle->persistentModelID(), oldest->persistentModelID()});
    std::vector<QString> asked;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked.push_back(box->informativeText());
        const QString choice = asked.size() < 2 ? QStringLiteral("Delete") : QStringLiteral("Cancel");
        if (asked.size() < 2) QTimer::singleShot(0, answer); // the next question
        for (QAbstractButton* b : box->buttons())
            if (b->text() == choice) b->click();
    };
    QTimer::singleShot(0, answer);
    EXPECT_TRUE(QCoro::waitFor(view->deleteSelectedRides()));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].startsWith(DateText::numericDate(QDate(2024, 6, 3))));
    EXPECT_TRUE(asked[1].startsWith(DateText::numericDate(QDate(2024, 6, 2))));
    EXPECT_TRUE(newest->deletedAt());
    EXPECT_FALSE(middle->deletedAt());
    EXPECT_FALSE(oldest->deletedAt());
}

// The deletion question stays open while an import replaces the activity: "Delete" then deletes nothing, the
// replacement included, and an alert says why.
TEST_F(MacMainViewTest, ADeleteAnsweredAfterAnImportReplacedTheActivityIsToldNotDone)
{
    const auto ride = addRide(at(2024, 6, 3));
    auto view = shownView();
    view->model().setSelectedRides({ride->persistentModelID()});
    std::shared_ptr<PersistedRide> replacement;
    QPointer<QMessageBox> told;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box->windowTitle() == QStringLiteral("Activity Not Deleted")) {
            told = box;
            return;
        }
        QTimer::singleShot(0, answer); // the alert that follows
        store.context().deleteModel(*ride); // the import replaces it while the question is open
        replacement = addRide(at(2024, 6, 3));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Delete")) b->click();
    };
    QTimer::singleShot(0, answer);
    EXPECT_FALSE(QCoro::waitFor(view->deleteSelectedRides()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told && told->isVisible(); }, 30000));
    EXPECT_TRUE(told->text().startsWith(QStringLiteral("The activity was not deleted"))) << told->text().toStdString();
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(replacement->isLive());
    EXPECT_FALSE(store.context().hasChanges());
    EXPECT_TRUE(told->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/activity-not-deleted-alert.png")));
    told->accept();
}

// The how-to texts send the user only to items the Import menu has.
TEST_F(MacMainViewTest, HowToTextsNameExistingMenuItems)
{
    auto view = shownView();
    QStringList items;
    for (QAction* a : view->importMenu()->actions())
        if (!a->isSeparator()) items << a->text();
    static const QRegularExpression named(QStringLiteral("Use \"([^\"]+)\""));
    for (const QString& text : {ImportActions::stravaExportHelpText(), ImportActions::garminExportHelpText()}) {
        int found = 0;
        for (auto it = named.globalMatch(text); it.hasNext(); ++found) {
            const QString item = it.next().captured(1);
            const bool offered = items.contains(item) || items.contains(item + QStringLiteral("\u2026"));
            EXPECT_TRUE(offered) << item.toStdString();
        }
        EXPECT_GE(found, 2);
    }
}
