#pragma once

// The store of 10,000 one-hour rides over 15 years (3,600-point routes, about 1.8 GB) that the store benchmarks
// share. Built once under bench-data/ in the working folder; later runs reuse the file.
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/data/ModelContainer.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"
#include "store/RideHistoryQuery.h"
#include "store/RidePhoto.h"

namespace ridgeloom::bench::tenThousandRides {

constexpr int rideCount = 10000;
constexpr int busyYear = 2024;
constexpr int busyYearRides = 1000;
inline const RideHistoryQuery::Calendar calendar{QTimeZone::utc(), Date::fromTimeIntervalSince1970(1780000000)}; // 2026

inline std::vector<const data::EntityDescriptor*> schema()
{
    return {&PersistedRide::entity(), &RidePhoto::entity(), &TileNameHistory::entity(), &OSMTileName::entity()};
}

inline data::Blob routeBlob(std::mt19937_64& rng)
{
    std::normal_distribution<double> step(0.0, 0.00004);
    std::vector<RoutePoint> route;
    double lat = 46.9, lon = 7.4;
    for (int i = 0; i < 3600; ++i) {
        lat += step(rng);
        lon += step(rng);
        route.push_back({Uuid::random(), {lat, lon}, 540.0 + step(rng) * 1e5, Date(7e8 + i)});
    }
    return data::Blob(*encodeSeriesBlob(route));
}

// The store file's absolute path, built first when it is not there yet.
inline std::string storePath()
{
    const QString dir = QDir::currentPath() + QStringLiteral("/bench-data");
    QDir().mkpath(dir);
    const std::string path = (dir + QStringLiteral("/store-10k.sqlite")).toStdString();
    if (QFileInfo::exists(QString::fromStdString(path))) return path;
    std::fprintf(stderr, "building %s (once)…\n", path.c_str());
    auto container = data::ModelContainer::make(schema(), data::ModelConfiguration::onDisk(path));
    data::ModelContext& ctx = container.value()->mainContext();
    std::mt19937_64 rng(7);
    std::vector<data::Blob> routes;
    for (int i = 0; i < 8; ++i) routes.push_back(routeBlob(rng));
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (int i = 0; i < rideCount; ++i) {
        // 1,000 rides in the busy year, the rest over the other 14 years from 2011 on.
        int year = busyYear;
        if (i >= busyYearRides) {
            year = 2011 + (i % 14);
            if (year >= busyYear) ++year;
        }
        const Date start = RideHistoryQuery::yearStart(year, calendar);
        const Date end = RideHistoryQuery::yearStart(year + 1, calendar);
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(start + within(rng) * (end - start));
        ride->setDistance(20000 + within(rng) * 60000);
        ride->setDuration(3600);
        ride->setActivityType("cycling");
        ride->setCity("Bern");
        ride->setRouteData(routes[static_cast<size_t>(i) % routes.size()]);
        if (i % 97 == 0) ride->setDeletedAt(start);
        if (!ctx.insert(ride)) std::abort();
        if (i % 500 == 499 && !ctx.save()) std::abort();
    }
    if (!ctx.save()) std::abort();
    return path;
}

} // namespace ridgeloom::bench::tenThousandRides
