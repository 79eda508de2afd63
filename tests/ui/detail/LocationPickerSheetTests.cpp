// The location picker: a map under a fixed pin, a search answered by forward geocoding, and placing the
// shown activity at the committed centre.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
            if (q == QStringLiteral("portal")) return {200, "<html><body>Sign in to continue</body></html>"};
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

    // A picker over `host` (800 × 600, shown), open and exposed; it deletes itself when closed.
    LocationPickerSheet* openSheet(QWidget& host)
    {
        host.resize(800, 600);
        host.show();
        auto* sheet = new LocationPickerSheet({40.0, -105.0}, [](MapCoordinate) {}, *cached, tiles, &host);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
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
        // A page where JSON was due: a sentence for the person, not the reader's detail.
        {QStringLiteral("portal"), QStringLiteral("The geocoder sent an answer that could not be read."),
         MapCoordinate{0.0, 0.0}, 3},
        {QStringLiteral("Boulder"), std::nullopt, MapCoordinate{40.015, -105.27}, 4},
        {QStringLiteral(" Boulder"), std::nullopt, MapCoordinate{40.015, -105.27}, 4}, // the answer cache's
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
    // A "+" reaches a form-decoding server as a plus, not a space.
    picker.setSearchText(QStringLiteral("Rock+Roll Hall"));
    bool sent = false;
    const auto plus = [&]() -> QCoro::Task<void> {
        co_await picker.search();
        sent = true;
    };
    auto plusSearch = plus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent; }, 5000));
    const QByteArray target = nominatim.requests().back().target;
    EXPECT_TRUE(target.contains("q=Rock%2BRoll%20Hall")) << target.toStdString();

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

// The map cannot centre beyond 85.05°: a start further north stays what an untouched pin hands back, and only a
// move of the user's own makes the pin follow the map.
TEST_F(LocationPickerTest, AnUntouchedPinHandsBackTheStartBeyondTheMapsEdge)
{
    QWidget host;
    host.resize(800, 600);
    host.show();
    std::optional<MapCoordinate> committed;
    auto* sheet = new LocationPickerSheet({89.5, 10.0}, [&](MapCoordinate c) { committed = c; }, *cached, tiles, &host);
    QSignalSpy ended(sheet->map(), &MapCanvas::cameraChangeEnded);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(!ended.isEmpty() || ended.wait(30000)); // the first end may come while the window is exposed
    EXPECT_LT(ended.last().at(0).value<MapRegion>().center.latitude, 85.06); // where the map could go
    EXPECT_EQ(sheet->model().commit(), (MapCoordinate{89.5, 10.0}));

    // A drag downwards moves the map south under the pin.
    MapCanvas* map = sheet->map();
    const QPoint from = map->rect().center();
    QTest::mousePress(map, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 20 * step)), map->mapToGlobal(QPointF(from + QPoint(0, 20 * step))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map, &move);
    }
    const qsizetype before = ended.size();
    QTest::mouseRelease(map, Qt::LeftButton, {}, from + QPoint(0, 80));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() > before; }, 30000));
    const MapCoordinate moved = sheet->model().commit();
    EXPECT_LT(moved.latitude, 85.06);
    EXPECT_NEAR(moved.latitude, ended.last().at(0).value<MapRegion>().center.latitude, 1e-9);

    sheet->defaultButton()->click();
    ASSERT_TRUE(committed);
    EXPECT_EQ(*committed, moved);
}

// The contrast of two colours as the accessibility guidelines measure it: 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Under a dark palette the search text stays readable: the bar is filled in the palette's dark base, and the
// typed text, in the palette's light text colour, stands out from it.
TEST_F(LocationPickerTest, TheSearchTextIsReadableInADarkPalette)
{
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
    QApplication::setPalette(dark);
    {
        QWidget host;
        auto* sheet = openSheet(host);
        QLineEdit* field = sheet->searchField();
        field->setText(QStringLiteral("Boulder"));
        const QImage shot = sheet->grab().toImage();
        shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/location-picker-dark.png"));

        // The fill just after the typed text, and the text's own pixels inside the field.
        const QRect inField(field->mapTo(sheet, QPoint(0, 0)), field->size());
        const int textEnd = inField.left() + field->fontMetrics().horizontalAdvance(field->text()) + 12;
        const QColor fill = shot.pixelColor(std::min(textEnd, inField.right() - 2), inField.center().y());
        const QColor text = field->palette().color(QPalette::Text);
        EXPECT_GE(contrast(fill, text), 4.5) << fill.name().toStdString() << " behind " << text.name().toStdString();
        int textPixels = 0;
        for (int x = inField.left(); x < textEnd; ++x)
            for (int y = inField.top(); y <= inField.bottom(); ++y)
                if (contrast(shot.pixelColor(x, y), fill) >= 4.5) ++textPixels;
        EXPECT_GT(textPixels, 20) << "the typed text is drawn in a colour that stands out from the fill";
        sheet->close();
    }
    QApplication::setPalette(before);
}

// A search's message stands on a fill of its own under the search bar, never on the tiles, and the map's scale
// and compass move down below it while it shows.
TEST_F(LocationPickerTest, TheSearchMessageHasItsOwnFillAndPushesTheMapsControlsDown)
{
    QWidget host;
    auto* sheet = openSheet(host);
    QLabel* error = sheet->errorLabel();
    const auto errorBottomOnMap = [&] {
        return error->mapTo(sheet, QPoint(0, error->height())).y() - sheet->map()->mapTo(sheet, QPoint(0, 0)).y();
    };
    const double insetWithout = sheet->map()->controlsTopInset();

    sheet->searchField()->setFocus();
    QTest::keyClicks(sheet->searchField(), QStringLiteral("portal"));
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 30000));
    EXPECT_EQ(error->text(), QStringLiteral("The geocoder sent an answer that could not be read."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->map()->controlsTopInset() >= errorBottomOnMap(); }, 5000));
    const QImage shot = sheet->grab().toImage();
    shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/location-picker-error.png"));

    // The message's padding, left of its text, is drawn in the same fill as the search bar.
    const QPoint padding = error->mapTo(sheet, QPoint(3, error->height() / 2));
    EXPECT_EQ(shot.pixelColor(padding), sheet->palette().color(QPalette::Base)) << shot.pixelColor(padding).name().toStdString();

    sheet->clearButton()->click();
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->map()->controlsTopInset() == insetWithout; }, 5000))
        << sheet->map()->controlsTopInset() << " " << insetWithout;
    sheet->close();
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
    EXPECT_FALSE(pane.model().showLocationEditor());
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
    EXPECT_FALSE(pane.model().showLocationEditor());
}

} // namespace
} // namespace ridgeloom::test
