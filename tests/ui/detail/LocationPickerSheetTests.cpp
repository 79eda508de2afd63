// The location picker: a map under a fixed pin, a search answered by forward geocoding, and placing the
// shown activity at the committed centre.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "platform/geocoding/GeocodingCache.h"
#include "platform/ui/MapTileSource.h"
#include "ui/components/LocationPickerSheet.h"
#include "ui/detail/DetailLocationSheets.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"

namespace ridgeloom::test {
namespace {

class LocationPickerTest : public DetailFixture {
protected:
    LocationPickerTest()
    {
        // Finds "Boulder"; nothing for any other text; fails with 500 for "broken".
        nominatim.setHandler([](const LoopbackHttpServer::Request& r) -> LoopbackHttpServer::Response {
            const QString q = QUrlQuery(QUrl(QString::fromUtf8(r.target)).query()).queryItemValue(
                QStringLiteral("q"), QUrl::FullyDecoded);
            if (q == QStringLiteral("broken")) return {500, "busy"};
            if (q == QStringLiteral("Boulder"))
                return {200, R"([{"lat":"40.015","lon":"-105.27","name":"Boulder"},{"lat":"1","lon":"2","name":"Other"}])"};
            return {200, "[]"};
        });
        geocoding::NominatimGeocoder::Configuration c;
        c.baseUrl = nominatim.baseUrl();
        c.contactEmail = QStringLiteral("rides@example.org");
        service = std::make_unique<geocoding::NominatimGeocoder>(c, spacer);
        cached = std::make_unique<geocoding::CachingGeocoder>(*service, *service, cache, "test");
        cached->setForwardGeocoder(service.get());
        MapTileSource::Configuration t;
        t.urlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(LoopbackHttpServer::unusedPort());
        tiles = std::make_shared<MapTileSource>(t);
    }

    LoopbackHttpServer nominatim;
    std::unique_ptr<geocoding::NominatimGeocoder> service;
    geocoding::GeocodingCache cache{QStringLiteral(":memory:")};
    std::unique_ptr<geocoding::CachingGeocoder> cached;
    std::shared_ptr<MapTileSource> tiles;
};

TEST_F(LocationPickerTest, SearchMovesTheCameraOrSaysWhyNot)
{
    LocationPickerModel picker({0.0, 0.0}, *cached);
    picker.centerOnInitialCoordinate();
    EXPECT_EQ(picker.cameraPosition(), LocationPickerModel::regionAround({0.0, 0.0}));
    EXPECT_EQ(picker.commit(), (MapCoordinate{0.0, 0.0}));

    struct Step {
        QString text;
        std::optional<QString> error; // after the search
        std::optional<MapCoordinate> camera;
        size_t requests; // sent so far
    };
    const Step steps[] = {
        {QStringLiteral("  Nowhere \n"), QStringLiteral("No matches for \"Nowhere\"."), MapCoordinate{0.0, 0.0}, 1},
        {QStringLiteral("   "), QStringLiteral("No matches for \"Nowhere\"."), MapCoordinate{0.0, 0.0}, 1}, // no request
        {QStringLiteral("broken"), QString(), MapCoordinate{0.0, 0.0}, 2}, // the failure's description
        {QStringLiteral("Boulder"), std::nullopt, MapCoordinate{40.015, -105.27}, 3},
        {QStringLiteral(" Boulder"), std::nullopt, MapCoordinate{40.015, -105.27}, 3}, // the answer cache's
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text.toStdString());
        picker.setSearchText(s.text);
        bool done = false;
        const auto search = [&]() -> QCoro::Task<void> {
            co_await picker.search();
            done = true;
        };
        auto running = search();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
        if (s.error && s.error->isEmpty()) {
            ASSERT_TRUE(picker.searchError());
            EXPECT_FALSE(picker.searchError()->isEmpty());
            EXPECT_FALSE(picker.searchError()->startsWith(QStringLiteral("No matches")));
        } else {
            EXPECT_EQ(picker.searchError(), s.error);
        }
        ASSERT_TRUE(picker.cameraPosition());
        EXPECT_EQ(picker.cameraPosition()->center, s.camera);
        EXPECT_EQ(picker.cameraPosition()->latitudeSpan, 0.05);
        EXPECT_EQ(nominatim.requests().size(), s.requests);
    }
    // The centre follows the map once it has moved; the clear button leaves the camera alone.
    picker.cameraMoveEnded({{40.0151, -105.2702}, 0.05, 0.05});
    EXPECT_EQ(picker.commit(), (MapCoordinate{40.0151, -105.2702}));
    picker.setSearchText(QStringLiteral("broken"));
    auto failing = picker.search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.searchError().has_value(); }, 30000));
    picker.clearSearch();
    EXPECT_EQ(picker.searchText(), QString());
    EXPECT_FALSE(picker.searchError());
    EXPECT_EQ(picker.cameraPosition()->center, (MapCoordinate{40.015, -105.27}));
}

TEST_F(LocationPickerTest, ThePanePlacesAnIndoorActivityWhereThePinStands)
{
    const auto ride = addRide([](PersistedRide& r) {
        r.setActivityType(std::string("indoorCycling"));
        r.setCity(std::string("Gym"));
        r.setMapCenterLat(1.0);
        r.setMapCenterLon(2.0);
        r.setMapSpanLat(0.5);
        r.setMapSpanLon(0.5);
    });
    MacRideDetailView pane(store.context(), options(), tiles);
    pane.locationSheets()->setForwardGeocoder(cached.get());
    pane.resize(1000, 700);
    pane.show();
    pane.setRide(ride);
    ASSERT_TRUE(pane.model().waitForLoad());
    QApplication::processEvents();

    QPushButton* button = pane.map()->locationButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Set Location"));
    pane.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-set-location.png"));

    // "Cancel" hands nothing over.
    button->click();
    LocationPickerSheet* picker = pane.locationSheets()->locationPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->model().commit(), (MapCoordinate{0.0, 0.0}));
    picker->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(pane.model().showLocationEditor);
    EXPECT_FALSE(ride->routeData());

    // A search moves the map; the pin's place is handed over and becomes the activity's one point.
    button->click();
    picker = pane.locationSheets()->locationPicker();
    ASSERT_TRUE(picker);
    picker->searchField()->setFocus();
    QTest::keyClicks(picker->searchField(), QStringLiteral("nowhere"));
    EXPECT_TRUE(picker->clearButton()->isVisible());
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->errorLabel()->isVisible(); }, 30000));
    EXPECT_EQ(picker->errorLabel()->text(), QStringLiteral("No matches for \"nowhere\"."));
    EXPECT_TRUE(picker->isVisible()); // Return searched, it did not commit
    picker->clearButton()->click();
    EXPECT_FALSE(picker->errorLabel()->isVisible());
    QTest::keyClicks(picker->searchField(), QStringLiteral("Boulder"));
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(picker->model().commit().latitude - 40.015) < 1e-6; }, 30000));
    picker->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-location-picker.png"));
    picker->defaultButton()->click();
    QApplication::processEvents();

    const auto route = *ride->routePoints();
    ASSERT_EQ(route.size(), 1u);
    EXPECT_NEAR(route[0].coordinate.latitude, 40.015, 1e-6);
    EXPECT_NEAR(route[0].coordinate.longitude, -105.27, 1e-6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ride->city() == std::optional<std::string>("Boulder"); }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(button->text(), QStringLiteral("Move Pin"));
    EXPECT_FALSE(pane.model().showLocationEditor);
}

} // namespace
} // namespace ridgeloom::test
