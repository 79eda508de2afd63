#pragma once

// Archive files and an Overpass answer for the map-match debug tests: archives are written by the app's own
// exporter, tracks run east along the streets of the answer.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interchange/RideArchiveExporter.h"
#include "osm/OsmTestSupport.h"
#include "store/PersistedRide.h"
#include "store/StoreTestSupport.h"

namespace ridgeloom::test {

// Writes archives through the exporter; the rides live in a store of its own and are never saved.
class ArchiveWriter {
public:
    struct Activity {
        std::vector<RoutePoint> route;
        std::vector<TrailSegment> segments;
    };

    void write(const QString& path, const std::vector<Activity>& activities)
    {
        std::vector<std::shared_ptr<PersistedRide>> rides;
        for (const Activity& a : activities) {
            auto ride = std::make_shared<PersistedRide>();
            ASSERT_TRUE(store_.context().insert(ride));
            if (!a.route.empty()) ride->setDate(a.route.front().timestamp);
            EXPECT_TRUE(ride->setRoutePoints(a.route));
            if (!a.segments.empty()) {
                EXPECT_TRUE(ride->setSegments(a.segments));
            }
            rides.push_back(ride);
        }
        const std::string bytes = RideArchiveExporter::encode(RideArchiveExporter::makeArchive(rides));
        store_.context().rollback();
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

private:
    StoreFile store_;
};

// Two minutes east at 5 m/s along the street at `y` metres north of 47 N, 122 W.
inline std::vector<RoutePoint> debugRoute(double y) { return eastwardRoute(y, 0, 120, 5.0); }

// "Elm Street" at y = 0 and "Elm Street 3000" and "Elm Street 6000" further north.
inline QByteArray debugAnswer()
{
    return overpassAnswer({eastWestWay("Elm Street", 0, -100, 1000), eastWestWay("Elm Street 3000", 3000, -100, 1000),
                           eastWestWay("Elm Street 6000", 6000, -100, 1000)});
}

} // namespace ridgeloom::test
