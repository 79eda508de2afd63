// The "Photos" box of the detail pane: the photos section of the shown activity, and its location suggestion.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTest>

#include <gtest/gtest.h>

#include "interchange/ExifWriter.h"
#include "platform/diagnostics/DetachedTask.h"
#include "support/HeldDecodePool.h"
#include "ui/components/RidePhotosSection.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/PhotosBox.h"

namespace ridgeloom::test {
namespace {

class PhotosBoxTest : public DetailFixture {
protected:
    // A JPEG taken at 46°30'N 8°15'E (in Fiesch).
    QString gpsPhoto()
    {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&buffer, "jpeg").write(image));
        const QString path = dir.filePath(QStringLiteral("summit.jpg"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Exif()
                    .degrees(EXIF_TAG_GPS_LATITUDE, 46, 30, 0)
                    .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "N")
                    .degrees(EXIF_TAG_GPS_LONGITUDE, 8, 15, 0)
                    .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "E")
                    .insertInto(jpeg));
        return path;
    }
};

TEST_F(PhotosBoxTest, hostsTheSectionOfTheShownRideAndPassesOnAPhotosPosition)
{
    const QString path = gpsPhoto();
    const auto ride = addRide(); // no route
    auto pane = shownPane(ride);
    auto* box = qobject_cast<PhotosBox*>(pane->box(DetailBox::photos));
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isVisible());
    std::vector<std::pair<double, double>> suggested;
    QObject::connect(box, &PhotosBox::locationSuggested,
                     [&](const data::PersistentIdentifier&, double lat, double lon) { suggested.emplace_back(lat, lon); });
    RidePhotosModel& photos = box->section()->model();
    EXPECT_EQ(photos.ride(), ride);
    runDetached(photos.importPhotos({path}), "Photo import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !photos.importing() && photos.photoCount() == 1; }, 30000));
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_DOUBLE_EQ(suggested[0].first, 46.5);
    EXPECT_DOUBLE_EQ(suggested[0].second, 8.25);
    EXPECT_EQ(box->section()->strip()->tileCount(), 1);
    // The pane places the activity there and names its town.
    const auto route = *ride->routePoints();
    ASSERT_EQ(route.size(), 1u);
    EXPECT_DOUBLE_EQ(route[0].coordinate.latitude, 46.5);
    EXPECT_EQ(route[0].timestamp, ride->date());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ride->city() == std::optional<std::string>("Fiesch"); }, 30000));
    QApplication::processEvents();
    box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/detail-photos-box.png"));
}

TEST_F(PhotosBoxTest, APhotoImportThatOutlivesASelectionChangePlacesOnlyItsOwnActivity)
{
    const QString path = gpsPhoto();
    const auto gym = [](PersistedRide& r) {
        r.setActivityType(std::string("indoorCycling"));
        r.setCity(std::string("Gym"));
    };
    const auto a = addRide(gym); // no route
    const auto b = addRide(gym, Date(818967045.0));
    auto pane = shownPane(a);
    RidePhotosModel& photos = qobject_cast<PhotosBox*>(pane->box(DetailBox::photos))->section()->model();

    // Every photo worker waits until B is shown, so the photo is prepared only after the switch.
    HeldDecodePool decoders;
    runDetached(photos.importPhotos({path}), "Photo import");
    pane->setRide(b);
    ASSERT_TRUE(pane->model().waitForLoad());
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.ride() == b; }, 5000));
    decoders.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !photos.importing(); }, 10000));

    // B, shown all along, is untouched, and so is the pane's map.
    EXPECT_TRUE(b->photos().empty());
    EXPECT_FALSE(b->routeData());
    EXPECT_EQ(b->city(), std::optional<std::string>("Gym"));
    EXPECT_TRUE(pane->model().coordinates().empty());
    EXPECT_TRUE(pane->model().mapPosition().isAutomatic());
    // A got the photo, the point and, once looked up, its town.
    EXPECT_EQ(a->photos().size(), 1u);
    const auto route = a->routePoints();
    ASSERT_EQ(route->size(), 1u);
    EXPECT_DOUBLE_EQ(route->front().coordinate.latitude, 46.5);
    EXPECT_EQ(route->front().timestamp, a->date());
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->city() == std::optional<std::string>("Fiesch"); }, 5000));
    EXPECT_FALSE(store.context().hasChanges());
}

} // namespace
} // namespace ridgeloom::test
