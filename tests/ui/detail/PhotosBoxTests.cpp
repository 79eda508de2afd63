// The "Photos" box of the detail pane: the photos section of the shown activity, and its location suggestion.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTest>

#include <gtest/gtest.h>

#include "interchange/ExifWriter.h"
#include "ui/components/RidePhotosSection.h"
#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/MacRideDetailView.h"
#include "ui/detail/PhotosBox.h"

namespace ridgeloom::test {
namespace {

class PhotosBoxTest : public DetailFixture {};

TEST_F(PhotosBoxTest, hostsTheSectionOfTheShownRideAndPassesOnAPhotosPosition)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(image));
    const QString path = dir.filePath(QStringLiteral("summit.jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Exif()
                .degrees(EXIF_TAG_GPS_LATITUDE, 46, 30, 0)
                .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "N")
                .degrees(EXIF_TAG_GPS_LONGITUDE, 8, 15, 0)
                .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "E")
                .insertInto(jpeg));
    f.close();

    const auto ride = addRide(); // no route
    MacRideDetailView pane(store.context(), options());
    pane.resize(1000, 900);
    pane.show();
    pane.setRide(ride);
    ASSERT_TRUE(pane.model().waitForLoad());
    QApplication::processEvents();

    auto* box = qobject_cast<PhotosBox*>(pane.box(DetailBox::photos));
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isVisible());
    std::vector<std::pair<double, double>> suggested;
    QObject::connect(box, &PhotosBox::locationSuggested,
                     [&](double lat, double lon) { suggested.emplace_back(lat, lon); });
    RidePhotosModel& photos = box->section()->model();
    EXPECT_EQ(photos.ride(), ride);
    photos.importPhotos({path});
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

} // namespace
} // namespace ridgeloom::test
