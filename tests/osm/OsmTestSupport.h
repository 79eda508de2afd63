#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "matching/Geo.h"
#include "matching/OSMWay.h"
#include "store/PersistedRide.h"
#include "support/LoopbackHttpServer.h"

namespace ridgeloom::test {

// Gives each test its own data folder ($XDG_DATA_HOME), so cache and legacy files never leak between tests.
class FreshDataHome : public ::testing::Test {
protected:
    void SetUp() override;
    QString dataHome() const { return dir_.path(); }
    // Points the Overpass base URL setting at `url`.
    static void useOverpassAt(const QUrl& url);

private:
    QTemporaryDir dir_;
};

// Positions metres east (x) and north (y) of 47 N, 122 W.
OSMWay::Coord localDegrees(double x, double y);

// A way along y = const from x0 to x1 with a node every 25 m.
OSMWay eastWestWay(const std::string& name, double y, double x0, double x1);

// An Overpass answer ("elements" of type way with tags.name and geometry) for the ways.
QByteArray overpassAnswer(const std::vector<OSMWay>& ways);

// Route points going east along y from x0 at `speed` m/s, one per second, starting at `start`.
std::vector<RoutePoint> eastwardRoute(double y, double x0, int seconds, double speed, double start = 700000000.0);

} // namespace ridgeloom::test
