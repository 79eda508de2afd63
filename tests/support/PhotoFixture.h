#pragma once

// Photos on disk and activities in a real store file, for the tests of the photo import and of the strip.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "diagnostics/PersistentLogger.h"
#include "interchange/ExifWriter.h"
#include "store/StoreTestSupport.h"
#include "support/ImageBytes.h"

namespace ridgeloom::test {

class PhotoFixture : public ::testing::Test {
protected:
    PhotoFixture() : logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}) {}

    std::shared_ptr<PersistedRide> addRide(bool withRoute = false)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(818867045.0));
        if (withRoute) ride->setRoutePoints({RoutePoint{Uuid::random(), 47.5, 7.6, 300.0, Date(818867045.0)}});
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    // Stores photos with the given orders.
    void addStoredPhotos(const std::shared_ptr<PersistedRide>& ride, std::vector<int64_t> orders)
    {
        for (int64_t order : orders) {
            auto photo = std::make_shared<RidePhoto>(data::Blob(jpeg(Qt::gray).toStdString()),
                                                     data::Blob(jpeg(Qt::gray, 32, 24).toStdString()), std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, order);
            ASSERT_TRUE(store.context().insert(photo));
            photo->setRide(ride);
        }
        EXPECT_TRUE(store.context().save());
    }

    static QByteArray jpeg(QColor color, int w = 320, int h = 240)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return test::imageBytes(image, "jpeg");
    }
    static QByteArray png(QColor color, int w = 200, int h = 300)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return test::imageBytes(image, "png");
    }
    // A JPEG placed at 33°30' S, 70°15' W (or north-east when `north`).
    static QByteArray jpegAt(QColor color, bool north = false)
    {
        return Exif()
            .degrees(EXIF_TAG_GPS_LATITUDE, 33, 30, 0)
            .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, north ? "N" : "S")
            .degrees(EXIF_TAG_GPS_LONGITUDE, 70, 15, 0)
            .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, north ? "E" : "W")
            .insertInto(jpeg(color));
    }
    // A PNG that claims 30000 × 30000 pixels: 3.4 GB once decoded, a few hundred bytes on disk.
    static QByteArray decompressionBomb()
    {
        const auto chunk = [](const char* type, const QByteArray& data) {
            QByteArray c;
            const quint32 n = quint32(data.size());
            c.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
            const QByteArray body = QByteArray(type, 4) + data;
            c.append(body);
            const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
            c.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
            return c;
        };
        QByteArray ihdr;
        for (quint32 side : {30000u, 30000u})
            ihdr.append(char(side >> 24)).append(char(side >> 16)).append(char(side >> 8)).append(char(side));
        ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGB
        QByteArray zeros(4096, '\0');
        QByteArray idat(int(compressBound(uLong(zeros.size()))), '\0');
        uLongf size = uLongf(idat.size());
        compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(zeros.constData()),
                 uLong(zeros.size()));
        idat.truncate(int(size));
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString fifo(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QString folder(const QString& name)
    {
        EXPECT_TRUE(QDir(dir.path()).mkdir(name));
        return dir.filePath(name);
    }

    // The photos of the ride as stored, read through a freshly opened store.
    std::vector<std::shared_ptr<RidePhoto>> storedPhotos(const std::shared_ptr<PersistedRide>& ride)
    {
        const Uuid rideID = ride->rideID();
        store.open();
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = PersistedRide::Attr::rideID == rideID;
        auto rides = store.context().fetch(d);
        EXPECT_TRUE(rides && rides->size() == 1);
        return rides && !rides->empty() ? (*rides)[0]->sortedPhotos() : std::vector<std::shared_ptr<RidePhoto>>{};
    }

    static QColor centreColour(const QByteArray& jpegBytes)
    {
        QImage image;
        image.loadFromData(jpegBytes);
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger;
};

} // namespace ridgeloom::test
