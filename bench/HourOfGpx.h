#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cstdint>

#include "platform/time/Date.h"

namespace ridgeloom::bench {

// A GPX track of `hours` hours, a point a second from `start`, drifting north from a latitude `seed` varies.
inline QByteArray hoursOfGpx(Date start, uint64_t seed, int hours)
{
    QByteArray doc = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const qint64 t0 = qint64(start.timeIntervalSince1970());
    double lat = 47.1 + double(seed % 100) * 1e-3;
    for (int i = 0; i < 3600 * hours; ++i) {
        lat += 0.00002;
        doc += "<trkpt lat=\"" + QByteArray::number(lat, 'f', 6) + "\" lon=\"8.5\"><ele>" + QByteArray::number(400 + i % 50) +
               "</ele><time>" + QDateTime::fromSecsSinceEpoch(t0 + i, QTimeZone::utc()).toString(Qt::ISODate).toLatin1() +
               "</time></trkpt>\n";
    }
    return doc + "</trkseg></trk></gpx>\n";
}

// A one-hour GPX track, a point a second from `start`, drifting north from a latitude `seed` varies.
inline QByteArray hourOfGpx(Date start, uint64_t seed) { return hoursOfGpx(start, seed, 1); }

} // namespace ridgeloom::bench
