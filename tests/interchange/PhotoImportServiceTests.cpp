/*
 * Checks photo import. process decodes the bytes, scales the picture and a thumbnail by their
 * longer side, turns the picture upright by its EXIF orientation, re-encodes both as JPEG, and
 * reads the capture date and position from the source's EXIF. Test pictures are solid colours made
 * by filled, encoded by test::imageBytes and given EXIF by the Exif builder; decode reads the
 * results back to check sizes and pixels. captureDate and coordinate are also tested alone on
 * hand-built ImageProperties, and bytes that are not pictures must be refused with the notAnImage
 * kind.
 */
#include "interchange/PhotoImportService.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include "interchange/ExifWriter.h"
#include "support/ImageBytes.h"

using namespace ridgeloom;
using ridgeloom::test::Exif;
namespace P = ridgeloom::PhotoImportService;

namespace {

// Gives a null image when the bytes do not decode, so a later size check fails plainly instead of
// the test crashing.
QImage decode(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QImage filled(int w, int h, Qt::GlobalColor color = Qt::darkGreen)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(PhotoImportService, scalesToTheLongerSideLimits)
{
    // 4000 × 3000 scaled so its longer side is 2048 gives 2048 × 1536, and scaled to 256 gives 256
    // × 192; both keep the 4:3 ratio.
    const auto photo = P::process(test::imageBytes(filled(4000, 3000), "jpeg"));
    ASSERT_TRUE(photo);
    EXPECT_EQ(decode(photo->imageData).size(), QSize(2048, 1536));
    EXPECT_EQ(decode(photo->thumbnailData).size(), QSize(256, 192));
    EXPECT_FALSE(photo->captureDate);
    EXPECT_FALSE(photo->coordinate);
}

TEST(PhotoImportService, rotatedPortraitComesOutUpright)
{
    // Stored sideways (left half red, right half blue) with orientation 6: turn 90° clockwise to view.
    QImage raw = filled(400, 300, Qt::blue);
    QPainter(&raw).fillRect(0, 0, 200, 300, Qt::red);
    const auto photo = P::process(Exif().orientation(6).insertInto(test::imageBytes(raw, "jpeg")));
    ASSERT_TRUE(photo);
    const QImage image = decode(photo->imageData);
    // The stored 400 × 300 picture becomes 300 × 400, with its left (red) half moved to the top.
    // So the pixel at (150, 50) must be red and the one at (150, 350) blue.
    ASSERT_EQ(image.size(), QSize(300, 400));
    EXPECT_GT(qRed(image.pixel(150, 50)), 200);   // the red half is on top
    EXPECT_GT(qBlue(image.pixel(150, 350)), 200);
    // The thumbnail follows the upright size: 300 × 400 scaled to a longer side of 256 gives 192 ×
    // 256.
    EXPECT_EQ(decode(photo->thumbnailData).size(), QSize(192, 256));
    // The re-encoded image carries none of the source's metadata.
    EXPECT_FALSE(P::imageProperties(photo->imageData));
}

TEST(PhotoImportService, readsDateAndPositionFromExif)
{
    // Both the original date and the TIFF date are set, and the original must win. 33° 30′ with
    // reference S and 70° 15′ with reference W must give −33.5 and −70.25.
    const QByteArray jpeg = Exif()
                                .ascii(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:06:01 07:30:15")
                                .ascii(EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2024:06:02 08:00:00")
                                .degrees(EXIF_TAG_GPS_LATITUDE, 33, 30, 0)
                                .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "S")
                                .degrees(EXIF_TAG_GPS_LONGITUDE, 70, 15, 0)
                                .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "W")
                                .insertInto(test::imageBytes(filled(64, 48), "jpeg"));
    const auto photo = P::process(jpeg);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->captureDate, P::parseExifDate("2024:06:01 07:30:15"));
    EXPECT_EQ(photo->captureDate->timeIntervalSince1970(), 1717227015.0); // read as UTC
    ASSERT_TRUE(photo->coordinate);
    EXPECT_EQ(photo->coordinate->latitude, -33.5);
    EXPECT_EQ(photo->coordinate->longitude, -70.25);
}

TEST(PhotoImportService, captureDateFallsBackToTiffDateTime)
{
    struct Case {
        std::optional<std::string> original, tiff;
        std::optional<double> unixSeconds;
    };
    // A month of 13 or a date in another layout is refused, and the TIFF date is used instead;
    // 1717315200 is 2024-06-02 08:00:00 UTC. A TIFF date of 30 February gives no date, as does
    // having neither date.
    const Case cases[] = {
        {"2024:06:01 07:30:15", "2024:06:02 08:00:00", 1717227015.0},
        {"2024:13:01 07:30:15", "2024:06:02 08:00:00", 1717315200.0},
        {"01.06.2024 07:30", "2024:06:02 08:00:00", 1717315200.0},
        {std::nullopt, "2024:02:30 08:00:00", std::nullopt}, // not a day of the calendar
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        P::ImageProperties p;
        p.exifDateTimeOriginal = c.original;
        p.tiffDateTime = c.tiff;
        const auto date = P::captureDate(p);
        EXPECT_EQ(date ? std::optional(date->timeIntervalSince1970()) : std::nullopt, c.unixSeconds)
            << c.original.value_or("-");
    }
    // Having no properties at all gives no date.
    EXPECT_FALSE(P::captureDate(std::nullopt));
}

TEST(PhotoImportService, coordinateReferencesAndValidity)
{
    struct Case {
        std::optional<double> lat, lon;
        std::optional<std::string> latRef, lonRef;
        std::optional<std::pair<double, double>> expected;
    };
    // A missing reference or a missing value gives no coordinate, as does a latitude beyond ±90 or
    // a longitude beyond ±180.
    const Case cases[] = {
        {33.5, 70.25, "S", "W", std::pair(-33.5, -70.25)},
        {33.5, 70.25, "N", "E", std::pair(33.5, 70.25)},
        {33.5, 70.25, "s", "w", std::pair(33.5, 70.25)}, // only the exact upper-case references negate
        {33.5, 70.25, "N", std::nullopt, std::nullopt},
        {33.5, std::nullopt, "N", "E", std::nullopt},
        {95.0, 70.25, "N", "E", std::nullopt},
        {10.0, 180.5, "N", "W", std::nullopt},
    };
    for (const Case& c : cases) {
        P::ImageProperties p;
        p.gpsLatitude = c.lat;
        p.gpsLongitude = c.lon;
        p.gpsLatitudeRef = c.latRef;
        p.gpsLongitudeRef = c.lonRef;
        const auto got = P::coordinate(p);
        EXPECT_EQ(got ? std::optional(std::pair(got->latitude, got->longitude)) : std::nullopt, c.expected)
            << c.lat.value_or(-1) << " " << c.latRef.value_or("-") << c.lonRef.value_or("-");
    }
}

TEST(PhotoImportService, pngWithoutMetadataAndNonImages)
{
    // A PNG is re-encoded as JPEG, whose data starts with the FF D8 start-of-image marker. It
    // keeps its 300 × 100 size because it is under the limit. Its thumbnail is 256 wide, and 100 ×
    // 256 / 300 = 85.3 gives 85 rows.
    const auto png = P::process(test::imageBytes(filled(300, 100), "png"));
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->imageData.startsWith("\xFF\xD8")); // JPEG
    EXPECT_EQ(decode(png->imageData).size(), QSize(300, 100));
    EXPECT_EQ(decode(png->thumbnailData).size(), QSize(256, 85));
    EXPECT_FALSE(png->captureDate);
    EXPECT_FALSE(png->coordinate);

    // Text, no bytes at all, and a JPEG cut to its first 20 bytes must each be refused with
    // notAnImage rather than produce an empty photo.
    const std::pair<const char*, QByteArray> notImages[] = {
        {"text", QByteArray("just some text, not a picture\n")},
        {"no bytes", QByteArray()},
        {"a JPEG cut off after its header", test::imageBytes(filled(64, 64), "jpeg").left(20)},
    };
    for (const auto& [what, bytes] : notImages) {
        const auto refused = P::process(bytes);
        ASSERT_FALSE(refused) << what;
        EXPECT_EQ(refused.error().kind, P::PhotoRefusal::Kind::notAnImage) << what;
    }
}
