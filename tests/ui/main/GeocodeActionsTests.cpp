#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "places/PlaceServicesFake.h"
#include "support/CoroutineGate.h"
#include "support/LayoutCheck.h"
#include "ui/main/BatchActionsTestSupport.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;
using test::milliseconds;

namespace {

class GeocodeTest : public test::MainWindowFixture {
protected:
    GeocodeTest() : model(store.context(), options()), pauses(model)
    {
        GeocodeActions::Options o;
        o.naming = &naming;
        o.sleep = pauses.sleeper();
        o.showAlert = [this](const QString& title, const QString& text) { alerts.emplace_back(title, text); };
        actions = std::make_unique<GeocodeActions>(model, std::move(o));
    }
    // Lets the last clearing of a message run before the actions go (its pause ends on the next turn).
    ~GeocodeTest() override { QApplication::processEvents(); }

    // A ride of 2024 on `day` whose route starts at `lat` (no route data for 0 points).
    std::shared_ptr<PersistedRide> ride(int day, double lat, int points, std::optional<std::string> city = std::nullopt)
    {
        auto r = addRide(at(2024, 6, day), 10000, false);
        if (points > 0) {
            EXPECT_TRUE(r->setRoutePoints(test::routeAt(lat, points)));
        }
        r->setCity(std::move(city));
        EXPECT_TRUE(store.context().save());
        return r;
    }

    void waitFor(QObject* sender, const char* signal)
    {
        QSignalSpy spy(sender, signal);
        ASSERT_TRUE(spy.wait(30000));
    }

    void runBatch(bool all)
    {
        QSignalSpy done(actions.get(), &GeocodeActions::batchFinished);
        actions->startBatchGeocode(all);
        ASSERT_TRUE(done.wait(30000));
        QApplication::processEvents(); // the clearing task's pause ends on the next turn of the event loop
        QApplication::processEvents();
    }

    std::vector<std::string> geocodeLines() { return test::loggedLines(logger, "Geocode"); }

    MainWindowModel model;
    test::FakePauses pauses;
    test::FakePlaceNaming naming;
    std::vector<std::pair<QString, QString>> alerts;
    std::unique_ptr<GeocodeActions> actions;
};

} // namespace

TEST(GeocodeTexts, DoneMessageAndHelp)
{
    EXPECT_EQ(GeocodingRun::doneText(0), QStringLiteral("Done \u2014 geocoded 0 rides."));
    EXPECT_EQ(GeocodingRun::doneText(1), QStringLiteral("Done \u2014 geocoded 1 ride."));
    EXPECT_EQ(GeocodingRun::doneText(2), QStringLiteral("Done \u2014 geocoded 2 rides."));
    EXPECT_EQ(GeocodingRun::doneText(7, 1493), QStringLiteral("Done \u2014 geocoded 7 rides. 1493 deleted meanwhile."));
    EXPECT_EQ(GeocodingRun::progressText(3, 1200), QStringLiteral("Geocoding 3 of 1200\u2026"));
    EXPECT_EQ(GeocodeActions::helpText(),
              QStringLiteral("Geocode Missing processes only those activities that currently do not have location "
                             "information. Activities that already have a location (city or park name) will be "
                             "skipped.\n\nUse Re-geocode All to reprocess every activity, replacing existing locations "
                             "with updated results."));
}

TEST_F(GeocodeTest, AnEmptyBatchSaysSoAndClearsAfterTwoSeconds)
{
    ride(1, 10, 0);              // no route data
    ride(2, 20, 8, "Boulder");   // has a place: not missing, and "Re-geocode All" has no route data to pick
    for (bool all : {false, true}) {
        if (all) {
            const auto every = store.context().fetch(data::FetchDescriptor<PersistedRide>{});
            ASSERT_TRUE(every);
            for (const auto& r : *every) r->setRouteData(std::nullopt);
            ASSERT_TRUE(store.context().save());
        }
        SCOPED_TRACE(all);
        pauses.pauses.clear();
        QSignalSpy reloads(&model, &MainWindowModel::summariesChanged);
        actions->startBatchGeocode(all);
        EXPECT_TRUE(model.geocodingState().fields().isGeocoding);
        EXPECT_EQ(model.geocodingState().fields().geocodeProgress, all ? QStringLiteral("Re-geocoding all activities\u2026")
                                                       : QStringLiteral("Scanning for activities without location\u2026"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pauses.pauses.empty(); }));
        ASSERT_EQ(pauses.pauses.size(), 1u);
        EXPECT_EQ(pauses.pauses[0].duration, milliseconds(2000));
        EXPECT_FALSE(pauses.pauses[0].cancellable);
        EXPECT_EQ(pauses.pauses[0].geocodeProgress, QStringLiteral("All activities already have locations."));
        EXPECT_FALSE(pauses.pauses[0].isGeocoding);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.geocodingState().fields().geocodeProgress.isEmpty(); }));
        EXPECT_EQ(reloads.count(), 0);
        EXPECT_TRUE(naming.calls.empty());
    }
    EXPECT_TRUE(geocodeLines().empty());
}

TEST_F(GeocodeTest, MissingAndAllPickTheirRidesNewestFirst)
{
    auto parkRide = ride(5, 50, 10);            // a park
    auto blank = ride(4, 40, 10, "");            // an empty place is a place
    ride(3, 30, 0);                              // no route data: never counted
    auto deleted = ride(2, 20, 10);
    deleted->setDeletedAt(at(2024, 6, 10));
    ASSERT_TRUE(store.context().save());
    auto unnamed = ride(1, 10, 10);              // nothing found for it
    naming.parks[50] = "Chautauqua Park";
    naming.cities[40] = "Boulder";

    QSignalSpy reloads(&model, &MainWindowModel::summariesChanged);
    std::vector<QString> progress;
    QObject::connect(&model.geocodingState(), &GeocodingState::changed, [&] {
        if (progress.empty() || progress.back() != model.geocodingState().fields().geocodeProgress) progress.push_back(model.geocodingState().fields().geocodeProgress);
    });
    runBatch(false);
    EXPECT_EQ(naming.calls, (std::vector<std::pair<std::string, double>>{{"park", 50}, {"park", 10}, {"city", 10}}));
    EXPECT_EQ(parkRide->city(), std::optional<std::string>("Chautauqua Park"));
    EXPECT_EQ(unnamed->city(), std::nullopt);
    EXPECT_EQ(blank->city(), std::optional<std::string>(""));
    EXPECT_FALSE(store.context().hasChanges());
    // A pause after every ride looked up, the last one included, then the end message's 3 s.
    EXPECT_EQ(pauses.durations(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000), milliseconds(3000)}));
    // Only the activity that got a name counts.
    EXPECT_EQ(pauses.pauses[2].geocodeProgress, QStringLiteral("Done \u2014 geocoded 1 ride."));
    EXPECT_FALSE(pauses.pauses[2].isGeocoding);
    EXPECT_EQ(progress, (std::vector<QString>{QStringLiteral("Scanning for activities without location\u2026"),
                                              QStringLiteral("Geocoding 1 of 2\u2026"), QStringLiteral("Geocoding 2 of 2\u2026"),
                                              QStringLiteral("Done \u2014 geocoded 1 ride."), QString()}));
    EXPECT_EQ(model.geocodingState().fields().geocodeTotal, 2);
    EXPECT_EQ(model.geocodingState().fields().geocodeCurrent, 2);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(geocodeLines(), (std::vector<std::string>{"Geocoded 1 ride(s)"}));

    // Every ride with route data, a place or not; no name found keeps the old one.
    naming.calls.clear();
    naming.parks[50] = "Flagstaff Mountain Open Space";
    naming.cities.clear();
    runBatch(true);
    EXPECT_EQ(naming.calls.size(), 5u); // park and city where no park was found
    EXPECT_EQ(parkRide->city(), std::optional<std::string>("Flagstaff Mountain Open Space"));
    EXPECT_EQ(blank->city(), std::optional<std::string>(""));
    EXPECT_EQ(deleted->city(), std::nullopt);
}

// The park lookup needs five route points: a shorter route is named by its city, without a park request.
TEST_F(GeocodeTest, AShortRouteGetsACityOnly)
{
    test::FakePlaceServices services;
    services.geocoder.answer = [](geocoding::Coordinate) {
        geocoding::Placemark p;
        p.locality = "Lyons";
        p.areasOfInterest = std::vector<std::string>{"Meyers Homestead Open Space"};
        return geocoding::PlacemarksOutcome(std::vector<geocoding::Placemark>{p});
    };
    GeocodeActions::PlaceNamingServices real(&services.services);
    actions->setPlaceNaming(&real);
    auto four = ride(2, 40, 4);
    auto five = ride(1, 50, 5);
    runBatch(false);
    EXPECT_EQ(four->city(), std::optional<std::string>("Lyons"));
    EXPECT_EQ(five->city(), std::optional<std::string>("Meyers Homestead Open Space"));
    EXPECT_TRUE(services.search.queries.empty());
}

TEST_F(GeocodeTest, AbortDuringAPauseFinishesWithTheCountSoFar)
{
    ride(3, 30, 10);
    ride(2, 20, 10);
    ride(1, 10, 10);
    naming.cities[30] = "Nederland";
    pauses.onPause = [&](size_t i) {
        if (i == 0) actions->abort();
    };
    QSignalSpy reloads(&model, &MainWindowModel::summariesChanged);
    runBatch(false);
    EXPECT_EQ(naming.calls.size(), 2u); // park, then city, of the first ride only
    EXPECT_EQ(pauses.durations(), (std::vector<milliseconds>{milliseconds(1000)}));
    EXPECT_EQ(geocodeLines(), (std::vector<std::string>{"Geocoded 1 ride(s)"}));
    EXPECT_EQ(reloads.count(), 1);
    // "Abort" reset the row; the aborted run writes nothing over it.
    const GeocodingFields& a = model.geocodingState().fields();
    EXPECT_FALSE(a.isGeocoding);
    EXPECT_TRUE(a.geocodeProgress.isEmpty());
    EXPECT_EQ(a.geocodeCurrent, 0);
    EXPECT_EQ(a.geocodeTotal, 0);
    EXPECT_FALSE(a.geocodeTask.has_value());
}

TEST_F(GeocodeTest, AnAbortedBatchLeavesTheNextOneAlone)
{
    auto first = ride(2, 20, 10);
    ride(1, 10, 10);
    naming.cities[20] = "Lafayette";
    // While the first batch looks up its first ride: "Abort", then a new "Re-geocode All".
    bool restarted = false;
    naming.during = [&](size_t) {
        if (restarted) return;
        restarted = true;
        actions->abort();
        actions->startBatchGeocode(true);
    };
    std::vector<GeocodingFields> atEnds;
    QObject::connect(actions.get(), &GeocodeActions::batchFinished, [&] { atEnds.push_back(model.geocodingState().fields()); });
    actions->startBatchGeocode(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atEnds.size() == 2; }, 30000));
    // The old batch ended first, while the new one ran: the row still showed the new batch.
    EXPECT_TRUE(atEnds[0].isGeocoding);
    EXPECT_NE(atEnds[0].geocodeProgress, GeocodingRun::doneText(1));
    EXPECT_EQ(atEnds[1].geocodeProgress, GeocodingRun::doneText(1)); // the second ride got no name
    EXPECT_FALSE(atEnds[1].isGeocoding);
    EXPECT_EQ(first->city(), std::optional<std::string>("Lafayette")); // the aborted lookup's name is kept
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.geocodingState().fields().geocodeProgress.isEmpty(); }));
    EXPECT_EQ(geocodeLines(), (std::vector<std::string>{"Geocoded 1 ride(s)", "Geocoded 1 ride(s)"}));
}

// A batch started while the last one's end message is still up keeps its own texts when that message is cleared.
TEST_F(GeocodeTest, TheLastBatchsClearingLeavesANewBatchAlone)
{
    ride(2, 20, 10);
    ride(1, 10, 10);
    naming.cities[20] = "Erie";
    naming.cities[10] = "Louisville";
    pauses.onPause = [&](size_t i) {
        if (pauses.pauses[i].duration == milliseconds(3000) && pauses.pauses.size() == 3) actions->startBatchGeocode(true);
    };
    std::vector<QString> shownInLookups;
    naming.during = [&](size_t) { shownInLookups.push_back(model.geocodingState().fields().geocodeProgress); };
    std::vector<QString> ends;
    QObject::connect(actions.get(), &GeocodeActions::batchFinished,
                     [&] { ends.push_back(model.geocodingState().fields().geocodeProgress); });
    actions->startBatchGeocode(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 2; }, 30000));
    ASSERT_EQ(shownInLookups.size(), 8u);
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(shownInLookups[i], GeocodingRun::progressText(i < 6 ? 1 : 2, 2)) << i;
    EXPECT_EQ(ends[1], GeocodingRun::doneText(2));
}

TEST_F(GeocodeTest, RegeocodeSelected)
{
    struct Case {
        const char* name;
        std::optional<std::string> found;
        bool abort;
        const char16_t* shown; // the result shown when the 2 s begin
    };
    const Case cases[] = {
        {"found", "Walden Ponds Wildlife Habitat", false, u"Location: Walden Ponds Wildlife Habitat"},
        {"none", std::nullopt, false, u"No location found"},
        // "Abort" ends the showing of the result and resets the row; the name found is still stored.
        {"aborted", "Gunbarrel", true, u"Location: Gunbarrel"},
    };
    auto r = ride(1, 10, 10, "Old Town");
    model.setSelectedRides({r->persistentModelID()});
    ASSERT_TRUE(actions->offersRegeocodeSelected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        naming.best.clear();
        if (c.found) naming.best[10] = *c.found;
        pauses.pauses.clear();
        pauses.onPause = [&](size_t) {
            if (c.abort) actions->abort();
        };
        QSignalSpy reloads(&model, &MainWindowModel::summariesChanged);
        QSignalSpy done(actions.get(), &GeocodeActions::selectedFinished);
        const std::optional<std::string> before = r->city();
        actions->regeocodeSelected();
        EXPECT_TRUE(model.geocodingState().fields().isGeocoding);
        EXPECT_EQ(model.geocodingState().fields().geocodeProgress, QStringLiteral("Geocoding selected activity\u2026"));
        EXPECT_TRUE(model.geocodingState().fields().geocodeTask.has_value());
        ASSERT_TRUE(done.wait(30000));
        ASSERT_EQ(pauses.pauses.size(), 1u);
        EXPECT_EQ(pauses.pauses[0].duration, milliseconds(2000));
        EXPECT_TRUE(pauses.pauses[0].isGeocoding);
        EXPECT_TRUE(pauses.pauses[0].cancellable);
        EXPECT_EQ(pauses.pauses[0].geocodeProgress, QString::fromUtf16(c.shown));
        EXPECT_EQ(r->city(), c.found ? c.found : before);
        EXPECT_FALSE(store.context().hasChanges());
        EXPECT_FALSE(model.geocodingState().fields().isGeocoding);
        EXPECT_TRUE(model.geocodingState().fields().geocodeProgress.isEmpty());
        EXPECT_EQ(reloads.count(), 1);
    }
}

TEST_F(GeocodeTest, RegeocodeSelectedNeedsOneSelectedRideWithARoute)
{
    auto a = ride(2, 20, 10);
    auto b = ride(1, 10, 0);
    for (const RideSelection& s : {RideSelection{}, RideSelection{a->persistentModelID(), b->persistentModelID()},
                                   RideSelection{b->persistentModelID()}}) {
        model.setSelectedRides(s);
        QSignalSpy changed(&model.geocodingState(), &GeocodingState::changed);
        actions->regeocodeSelected();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(model.geocodingState().fields().isGeocoding);
    }
    EXPECT_TRUE(naming.calls.empty());
}

TEST_F(GeocodeTest, TheWindowsGeocodeMenu)
{
    auto a = ride(2, 20, 10);
    auto b = ride(1, 10, 10);
    MacMainView view(store.context(), options());
    view.geocodeActions().setPlaceNaming(&naming);
    view.geocodeActions().setSleeper(pauses.sleeper());
    QMenu* menu = view.geocodeMenu();
    const auto shown = [&] {
        QStringList out;
        for (QAction* act : menu->actions())
            if (act->isVisible()) out << (act->isSeparator() ? QStringLiteral("---") : act->text());
        return out;
    };
    const QStringList withoutSelected = {QStringLiteral("Geocode Missing"), QStringLiteral("Re-geocode All"),
                                         QStringLiteral("---"), QStringLiteral("What is Geocode Missing?")};
    EXPECT_EQ(shown(), withoutSelected);
    view.model().setSelectedRides({a->persistentModelID()});
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Geocode Missing"), QStringLiteral("Re-geocode All"), QStringLiteral("---"),
                                    QStringLiteral("Re-geocode Selected"), QStringLiteral("---"),
                                    QStringLiteral("What is Geocode Missing?")}));
    view.model().setSelectedRides({a->persistentModelID(), b->persistentModelID()});
    EXPECT_EQ(shown(), withoutSelected);

    test::showFields(view.model().geocodingState(), [](GeocodingFields& s) { s.isGeocoding = true; });
    for (QAction* act : menu->actions()) {
        if (!act->isSeparator()) {
            EXPECT_EQ(act->isEnabled(), act->text() == QStringLiteral("What is Geocode Missing?"));
        }
    }
    auto* abort = view.findChild<QPushButton*>(QStringLiteral("abortGeocoding"));
    ASSERT_NE(abort, nullptr);
    abort->click();
    for (QAction* act : menu->actions()) EXPECT_TRUE(act->isEnabled() || !act->isVisible());

    // "Geocode Missing" from the menu runs the batch.
    naming.cities[20] = "Erie";
    QSignalSpy done(&view.geocodeActions(), &GeocodeActions::batchFinished);
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(a->city(), std::optional<std::string>("Erie"));
}

// The pauses of a run pass at once, but for the one that times the message a run leaves behind (the one no Abort
// cuts short): it holds until the test opens its gate.
class HeldMessage {
public:
    ActionSleeper sleeper()
    {
        return [this](milliseconds d, std::optional<TaskHandle> h) { return pause(this, d, std::move(h)); };
    }
    test::Gate gate;
    std::optional<milliseconds> held;

private:
    [[nodiscard]] static QCoro::Task<void> pause(HeldMessage* self, milliseconds d, std::optional<TaskHandle> handle)
    {
        if (handle) {
            co_await nextEventLoopTurn();
            co_return;
        }
        self->held = d;
        co_await self->gate.opened();
    }
};

// The window's status row shows how a batch ended for the message's time, without the run's bar and Abort, and
// goes once that time is over.
TEST_F(GeocodeTest, TheWindowShowsTheBatchsEndMessageUntilItsTimeIsOver)
{
    ride(2, 20, 10);
    ride(1, 10, 10);
    naming.cities[20] = "Erie";
    naming.cities[10] = "Troy";
    MacMainView view(store.context(), options());
    HeldMessage message;
    view.geocodeActions().setPlaceNaming(&naming);
    view.geocodeActions().setSleeper(message.sleeper());
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* row = view.findChild<QWidget*>(QStringLiteral("geocodingRow"));
    auto* text = view.findChild<QLabel*>(QStringLiteral("geocodeText"));
    auto* abort = view.findChild<QPushButton*>(QStringLiteral("abortGeocoding"));
    auto* bar = row ? row->findChild<QProgressBar*>() : nullptr;
    ASSERT_TRUE(row && text && abort && bar);
    EXPECT_FALSE(row->isVisible());

    const struct {
        const char* name;
        milliseconds time;
        QString message;
    } cases[] = {
        {"named", GeocodingRun::doneMessageTime, GeocodingRun::doneText(2)},
        {"nothing to do", GeocodingRun::nothingMessageTime, QStringLiteral("All activities already have locations.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        message.held.reset();
        QSignalSpy done(&view.geocodeActions(), &GeocodeActions::batchFinished);
        view.geocodeMenu()->actions().at(0)->trigger(); // "Geocode Missing"
        ASSERT_TRUE(QTest::qWaitFor([&] { return message.gate.waited(); }, 30000));
        EXPECT_EQ(done.count(), 1);
        EXPECT_EQ(message.held, c.time);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(text->text(), c.message);
        EXPECT_FALSE(abort->isVisible());
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(test::clippedTextsOnceLaidOut(row), std::vector<std::string>{});
        view.findChild<QWidget*>(QStringLiteral("statusBar"))
            ->grab()
            .save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/geocode-end-message-") +
                  QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".png"));

        // Its time is over: the row goes.
        message.gate.open();
        EXPECT_FALSE(row->isVisible());
        EXPECT_TRUE(view.model().geocodingState().fields().geocodeProgress.isEmpty());
    }
}

// Against a geocoder that cannot be reached: each failure is logged with its reason, only activities that got
// a name are counted, and after three activities in a row the batch stops and says why. An activity's
// requests after its first unreachable one are not sent.
TEST_F(GeocodeTest, AnUnreachableGeocoderStopsTheBatchWithItsReason)
{
    for (int day = 1; day <= 6; ++day) ride(day, 10 + day, 10);
    test::FakePlaceServices services;
    using geocoding::GeocodingError;
    const GeocodingError refused{GeocodingError::Kind::transfer, 0, "Connection refused"};
    services.geocoder.answer = [&](geocoding::Coordinate c) -> geocoding::PlacemarksOutcome {
        // The newest activity (latitude 16) is named; an older one meets a server error, the rest no server.
        if (c.latitude >= 16) {
            geocoding::Placemark p;
            p.locality = "Lyons";
            return std::vector<geocoding::Placemark>{p};
        }
        if (c.latitude >= 15) return GeocodingError{GeocodingError::Kind::http, 503, "HTTP 503"};
        return refused;
    };
    GeocodeActions::PlaceNamingServices real(&services.services);
    actions->setPlaceNaming(&real);
    runBatch(false);

    const auto lines = geocodeLines();
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "No location for the activity of 2024-06-05T12:00:00Z: HTTP 503");
    EXPECT_EQ(lines[1], "No location for the activity of 2024-06-04T12:00:00Z: Connection refused");
    EXPECT_EQ(lines[3], "No location for the activity of 2024-06-02T12:00:00Z: Connection refused");
    EXPECT_EQ(lines[4], "Stopped after 3 activities in a row could not reach the geocoder: Connection refused");
    EXPECT_EQ(lines[5], "Geocoded 1 ride(s)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts.back(), std::make_pair(QStringLiteral("Geocoding Stopped"),
                                            QStringLiteral("Stopped \u2014 the geocoder cannot be reached (Connection refused).")));
    // The oldest activity was never tried; each unreachable one sent one request only.
    EXPECT_EQ(std::count_if(services.geocoder.calls.begin(), services.geocoder.calls.end(),
                            [](const geocoding::Coordinate& c) { return c.latitude < 15; }),
              3);
}
