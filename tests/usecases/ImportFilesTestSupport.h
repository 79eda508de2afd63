#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interchange/FitEncoder.h"
#include "interchange/GzipSupport.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/time/Date.h"
#include "store/PersistedRide.h"

// Activity files and ZIP archives on disk, for the tests of the import run and of the Import menu.
namespace ridgeloom::test {

inline QByteArray utf8(const QString& s) { return s.toUtf8(); }

inline QString isoTime(Date d)
{
    return QDateTime::fromSecsSinceEpoch(qint64(d.timeIntervalSince1970()), QTimeZone::utc()).toString(Qt::ISODate);
}

// A GPX track starting at `start`, one point a minute for `minutes` minutes.
inline QByteArray gpxFile(Date start, int minutes = 30, double lat = 47.0)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                                 "<trk><trkseg>");
    for (int i = 0; i <= minutes; ++i)
        doc += QStringLiteral("<trkpt lat=\"") + QString::number(lat + i * 1e-3, 'f', 6) +
               QStringLiteral("\" lon=\"8.5\"><ele>400</ele><time>") + isoTime(start + i * 60.0) +
               QStringLiteral("</time></trkpt>");
    return utf8(doc + QStringLiteral("</trkseg></trk></gpx>\n"));
}

inline QByteArray tcxFile(Date start, int minutes = 30)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\"?><TrainingCenterDatabase "
                                 "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"><Activities>"
                                 "<Activity Sport=\"Running\"><Lap><Track>");
    for (int i = 0; i <= minutes; ++i)
        doc += QStringLiteral("<Trackpoint><Time>") + isoTime(start + i * 60.0) +
               QStringLiteral("</Time><Position><LatitudeDegrees>") + QString::number(46.0 + i * 1e-3, 'f', 6) +
               QStringLiteral("</LatitudeDegrees><LongitudeDegrees>7</LongitudeDegrees></Position></Trackpoint>");
    return utf8(doc + QStringLiteral("</Track></Lap></Activity></Activities></TrainingCenterDatabase>"));
}

inline QByteArray fitFile(Date start, int minutes = 30)
{
    using namespace testsupport;
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    const double toSemicircles = 2147483648.0 / 180.0;
    const auto fitStart = uint32_t(start.timeIntervalSince1970() - 631065600.0);
    for (int i = 0; i <= minutes; ++i)
        enc.data(0, {fitStart + uint32_t(i * 60), uint32_t(int32_t((45.0 + i * 1e-3) * toSemicircles)),
                     uint32_t(int32_t(7.0 * toSemicircles))});
    return enc.file();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
}

// A ZIP of everything under `folder` (symbolic links stored as links), made by the zip program.
inline void makeZip(const QString& folder, const QString& zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setStandardInputFile(QProcess::nullDevice());
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zipPath,
                                               QStringLiteral(".")});
    if (!zip.waitForFinished(30000) || zip.exitCode() != 0) ADD_FAILURE() << "zip failed for " << zipPath.toStdString();
}

// Writes `files` (name → bytes) and symbolic links (name → target) under a staging folder of their own in
// `root`, and zips it with the zip program to `name` in `root`; the archive's path.
inline QString zipFiles(const QDir& root, const QString& name, const std::vector<std::pair<QString, QByteArray>>& files,
                        const std::vector<std::pair<QString, QString>>& links = {})
{
    const QString staging = root.filePath(QStringLiteral("staging-") + QString(name).replace(QLatin1Char('/'), QLatin1Char('_')));
    QDir().mkpath(staging);
    for (const auto& [file, bytes] : files) writeFile(staging + QLatin1Char('/') + file, bytes);
    for (const auto& [link, target] : links) EXPECT_TRUE(QFile::link(target, staging + QLatin1Char('/') + link));
    const QString zip = root.filePath(name);
    QDir().mkpath(QFileInfo(zip).absolutePath());
    makeZip(staging, zip);
    return zip;
}

// `count` GPX files of twenty-minute rides two hours apart, named r0.gpx, r1.gpx, …, the first a little
// over five months before `anchor`.
inline std::vector<std::pair<QString, QByteArray>> manyRides(int count, Date anchor)
{
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < count; ++i)
        files.emplace_back(QStringLiteral("r") + QString::number(i) + QStringLiteral(".gpx"),
                           gpxFile(anchor + (i - 2000) * 7200.0, 20));
    return files;
}

// `count` rides of ten minutes an hour apart from `first`, in no context.
inline std::vector<std::shared_ptr<PersistedRide>> hourlyRides(int count, Date first)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < count; ++i) {
        auto r = std::make_shared<PersistedRide>();
        r->setDate(first + i * 3600.0);
        r->setDuration(600);
        rides.push_back(r);
    }
    return rides;
}

// An archive in "Ridgeloom Format" of `rides`.
inline QByteArray archiveOf(const std::vector<std::shared_ptr<PersistedRide>>& rides)
{
    return QByteArray::fromStdString(RideArchiveExporter::encode(RideArchiveExporter::makeArchive(rides)));
}

// A summarizedActivities file of a Garmin export: (start, Garmin's activity type, average heart rate) each,
// all of 500 calories.
inline QByteArray garminSummaries(const std::vector<std::tuple<Date, const char*, double>>& items)
{
    QString json = QStringLiteral("[{\"summarizedActivitiesExport\":[");
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& [start, type, hr] = items[i];
        if (i) json += QLatin1Char(',');
        json += QStringLiteral("{\"beginTimestamp\":") + QString::number(qint64(start.timeIntervalSince1970() * 1000)) +
                QStringLiteral(",\"activityType\":\"") + QString::fromLatin1(type) + QStringLiteral("\",\"avgHr\":") +
                QString::number(hr) + QStringLiteral(",\"calories\":500}");
    }
    return (json + QStringLiteral("]}]")).toUtf8();
}


} // namespace ridgeloom::test
