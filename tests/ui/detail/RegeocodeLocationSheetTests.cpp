// The re-geocode sheet: park and city names found around the route, the current name, a name of one's own.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/components/RegeocodeLocationSheet.h"
#include "ui/detail/DetailLocationSheets.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"

namespace ridgeloom::test {
namespace {

// Fixture for the sheet tests. It builds stored walks in the fixture's store and opens a sheet on
// one, with `host` as the parent of each sheet.
class RegeocodeLocationSheetTest : public DetailFixture {
protected:
    // A stored walk of five points in the park, with `city`.
    std::shared_ptr<PersistedRide> walk(std::optional<std::string> city, int points = 5)
    {
        // Gives the walk `points` route points. Their latitudes step by 0.001 from 40.0 at a fixed
        // longitude of -105.27, so five points run from 40.000 to 40.004.
        return addRide([&](PersistedRide& r) {
            std::vector<RoutePoint> route = DetailFixture::route(r.date(), points);
            for (size_t i = 0; i < route.size(); ++i) route[i].coordinate = {40.0 + 0.001 * double(i), -105.27};
            // With `points` at 0 the route is empty and none is stored. This is the route-less
            // activity used by the no-suggestions test.
            if (!route.empty()) r.setRoutePoints(route);
            r.setCity(std::move(city));
        });
    }

    // Opens the sheet at once, which starts its candidate lookup. Tests then wait on
    // waitForCandidates before reading the rows, or before dropping the sheet.
    std::unique_ptr<RegeocodeLocationSheet> sheetFor(const std::shared_ptr<PersistedRide>& ride)
    {
        RegeocodeLocationModel::Options o;
        o.logger = &logger;
        o.services = &placeStack.services();
        auto sheet = std::make_unique<RegeocodeLocationSheet>(store.context(), ride, o, &host);
        sheet->open();
        return sheet;
    }

    // Each row's text is its second QLabel, plus " ✓" when the row's "currentMark" label exists
    // and is not hidden. isHidden reads the mark's own flag, so the result does not depend on
    // whether the sheet itself is on screen.
    static QStringList rowTexts(const RegeocodeLocationSheet& sheet)
    {
        QStringList out;
        for (QPushButton* row : sheet.candidateRows())
        {
            const QLabel* mark = row->findChild<QLabel*>(QStringLiteral("currentMark"));
            out << row->findChildren<QLabel*>().value(1)->text() +
                       (mark && !mark->isHidden() ? QStringLiteral(" \u2713") : QString());
        }
        return out;
    }

    // Expects no unsaved changes before reading, so a write by the sheet counts only if it was
    // also saved. The city is read back through the context by persistent ID.
    std::optional<std::string> storedCity(const std::shared_ptr<PersistedRide>& ride)
    {
        EXPECT_FALSE(store.context().hasChanges());
        return store.context().model<PersistedRide>(ride->persistentModelID())->city();
    }

    QWidget host;
};

TEST_F(RegeocodeLocationSheetTest, ListsParksThenCitiesAndStoresTheChosenOne)
{
    struct Case {
        std::optional<std::string> city;
        bool currentShown;
        QStringList rows; // a check mark only on the exact current name
    };
    // " boulder" still counts as a current name: the clear button shows, but there is no check
    // mark. An empty string behaves like no city at all.
    const Case cases[] = {
        {"Boulder", true, {QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder \u2713")}},
        {" boulder", true, {QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder")}},
        {"", false, {QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder")}},
        {std::nullopt, false, {QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder")}},
    };
    // Each case makes a new walk and a new sheet, so one case's stored pick cannot affect the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.city.value_or("(none)"));
        const auto ride = walk(c.city);
        auto sheet = sheetFor(ride);
        // isVisibleTo asks about visibility within the sheet, not on screen.
        EXPECT_EQ(sheet->clearButton()->isVisibleTo(sheet.get()), c.currentShown);
        ASSERT_TRUE(sheet->model().waitForCandidates());
        EXPECT_EQ(rowTexts(*sheet), c.rows);
        // The park row writes its name as found and closes the sheet.
        sheet->candidateRows().front()->click();
        EXPECT_EQ(storedCity(ride), std::optional<std::string>("Chautauqua Open Space"));
        EXPECT_FALSE(sheet->isVisible());
    }
}

// The check mark compares names in canonical form, and "Current" follows a change saved while the sheet is open.
TEST_F(RegeocodeLocationSheetTest, CurrentFollowsTheStoredCityInCanonicalForm)
{
    const auto decomposed = walk(std::string("Zu\u0308rich"));
    auto sheet = sheetFor(decomposed);
    EXPECT_TRUE(sheet->model().isCurrent({"Z\u00fcrich", LocationCandidate::Kind::city}));
    EXPECT_FALSE(sheet->model().isCurrent({"Zurich", LocationCandidate::Kind::city}));
    // Cancel closes the sheet. The wait lets its lookup finish before the sheet is replaced.
    sheet->cancelButton()->click();
    ASSERT_TRUE(sheet->model().waitForCandidates());

    const auto ride = walk(std::string("Boulder"));
    sheet = sheetFor(ride);
    ASSERT_TRUE(sheet->model().waitForCandidates());
    EXPECT_EQ(rowTexts(*sheet), (QStringList{QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder \u2713")}));
    auto* current = sheet->findChild<QLabel*>(QStringLiteral("currentCity"));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->text(), QStringLiteral("Boulder"));

    // A save made outside the sheet. The current label and the check marks are checked right after
    // save with no wait, so they update during the save.
    ride->setCity(std::string("Chautauqua Open Space"));
    ASSERT_TRUE(store.context().save());
    EXPECT_EQ(current->text(), QStringLiteral("Chautauqua Open Space"));
    EXPECT_EQ(rowTexts(*sheet), (QStringList{QStringLiteral("Chautauqua Open Space \u2713"), QStringLiteral("Boulder")}));

    ride->setCity(std::nullopt);
    ASSERT_TRUE(store.context().save());
    EXPECT_FALSE(sheet->clearButton()->isVisibleTo(sheet.get()));
    EXPECT_EQ(rowTexts(*sheet), (QStringList{QStringLiteral("Chautauqua Open Space"), QStringLiteral("Boulder")}));
}

TEST_F(RegeocodeLocationSheetTest, ClearAndCustomNames)
{
    // "Clear" leaves no city at all.
    auto ride = walk("Boulder");
    auto sheet = sheetFor(ride);
    // Clear saves a null city and closes the sheet, all before the lookup ends.
    sheet->clearButton()->click();
    EXPECT_EQ(storedCity(ride), std::nullopt);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(sheet->model().waitForCandidates()); // the lookup of a closed sheet ends harmlessly

    // A custom name: white space alone keeps the button disabled; the name is stored trimmed, at once,
    // while the suggestions are still being looked up.
    ride = walk(std::nullopt);
    sheet = sheetFor(ride);
    // The lookup is still running here, which shows that the custom name does not wait for it.
    ASSERT_TRUE(sheet->model().isLoading());
    QTest::keyClicks(sheet->customField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->useCustomButton()->isEnabled());
    // Calling the model directly with only spaces also writes nothing, and the sheet stays open.
    sheet->model().applyCustomName();
    EXPECT_TRUE(sheet->isVisible());
    // Leading spaces and a trailing newline are trimmed away, leaving "Mesa Trail" to be stored.
    sheet->customField()->setText(QStringLiteral("  Mesa Trail \n"));
    ASSERT_TRUE(sheet->useCustomButton()->isEnabled());
    sheet->useCustomButton()->click();
    EXPECT_EQ(storedCity(ride), std::optional<std::string>("Mesa Trail"));
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_TRUE(sheet->model().waitForCandidates());

    // "Cancel" writes nothing.
    ride = walk(std::string("Boulder"));
    sheet = sheetFor(ride);
    sheet->cancelButton()->click();
    EXPECT_EQ(storedCity(ride), std::optional<std::string>("Boulder"));
    ASSERT_TRUE(sheet->model().waitForCandidates());
}

TEST_F(RegeocodeLocationSheetTest, AnActivityWithoutARouteHasNoSuggestions)
{
    const auto ride = walk(std::nullopt, 0);
    auto sheet = sheetFor(ride);
    ASSERT_TRUE(sheet->model().waitForCandidates());
    // Lets the finished lookup reach the widgets before the empty state is checked.
    QApplication::processEvents();
    EXPECT_TRUE(sheet->candidateRows().empty());
    const auto labels = sheet->findChildren<QLabel*>();
    const auto none = std::find_if(labels.begin(), labels.end(),
                                   [](QLabel* l) { return l->text() == QStringLiteral("No suggestions found."); });
    ASSERT_NE(none, labels.end());
    EXPECT_TRUE((*none)->isVisible());
}

TEST_F(RegeocodeLocationSheetTest, ThePaneOpensItFromTheActionsMenu)
{
    const auto ride = walk(std::string("Boulder"));
    MacRideDetailView pane(store.context(), options());
    pane.resize(1000, 800);
    pane.show();
    pane.setRide(ride);
    ASSERT_TRUE(pane.model().waitForLoad());
    // The regeocode action is enabled here because the walk has a route.
    pane.model().perform(DetailMenuEntry::Action::regeocode);
    RegeocodeLocationSheet* sheet = pane.locationSheets()->regeocodeSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->model().waitForCandidates());
    QApplication::processEvents();
    sheet->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-regeocode-sheet.png"));
    sheet->candidateRows().front()->click();
    QApplication::processEvents();
    // Picking a row closes the sheet and clears the pane's request to show it.
    EXPECT_FALSE(pane.model().showRegeocodeSheet());
    EXPECT_EQ(storedCity(ride), std::optional<std::string>("Chautauqua Open Space"));
}

} // namespace
} // namespace ridgeloom::test
