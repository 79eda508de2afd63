/*
 * Helpers for the OSM tests. A process-wide temporary home is set up before any test runs, and a
 * fixture gives each test its own data folder. Local metre offsets are turned into degrees around
 * a fixed origin. Builders make ways, Overpass JSON answers, and eastbound routes.
 */
#include "osm/OsmTestSupport.h"

#include <QDir>

#include <cstdlib>

#include "platform/defaults/UserDefaults.h"
#include "platform/json/JsonWriter.h"

namespace ridgeloom::test {

namespace {

// Before anything reads them: settings and data of this test run live in a temporary folder.
struct TestHome {
    // A global object, so it is built at program start, before tests read settings or data paths.
    TestHome()
    {
        const QByteArray root = QDir::tempPath().toUtf8() + "/ridgeloom-osm-tests-XXXXXX";
        std::string path = root.toStdString();
        // mkdtemp replaces the XXXXXX in the buffer. If it fails, the environment and rootPath
        // stay unchanged and nothing is removed at exit.
        if (mkdtemp(path.data())) {
            setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
            rootPath = path;
        }
    }
    ~TestHome()
    {
        if (!rootPath.empty()) QDir(QString::fromStdString(rootPath)).removeRecursively();
    }
    std::string rootPath;
};
TestHome home;

} // namespace

void FreshDataHome::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    // Replaces the data home from TestHome with this test's folder. The folder is deleted along
    // with the fixture.
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
}

void FreshDataHome::useOverpassAt(const QUrl& url)
{
    UserDefaults::shared().setString(QStringLiteral("overpassBaseURL"), url.toString());
}

OSMWay::Coord localDegrees(double x, double y)
{
    // Northward metres are divided by metres per degree of latitude. Eastward metres are divided
    // by metres per degree of longitude at 47°.
    return {47.0 + y / Geo::metersPerDegreeLatitude, -122.0 + x / Geo::metersPerDegreeLongitude(47.0)};
}

OSMWay eastWestWay(const std::string& name, double y, double x0, double x1)
{
    OSMWay w;
    w.name = name;
    // The small tolerance keeps x1 despite floating-point drift. A 0 to 100 way gets nodes at 0,
    // 25, 50, 75 and 100.
    for (double x = x0; x <= x1 + 1e-9; x += 25.0) w.coords.push_back(localDegrees(x, y));
    return w;
}

QByteArray overpassAnswer(const std::vector<OSMWay>& ways)
{
    JsonWriter w;
    w.beginObject().key("version").value(0.6).key("elements").beginArray();
    // Ways get ids 1, 2, 3 … in list order.
    long long id = 1;
    for (const OSMWay& way : ways) {
        w.beginObject().key("type").value("way").key("id").value(id++);
        w.key("tags").beginObject().key("highway").value("residential");
        // An unnamed way gets no name tag.
        if (way.name) w.key("name").value(std::string_view(*way.name));
        w.endObject().key("geometry").beginArray();
        for (const auto& c : way.coords) w.beginObject().key("lat").value(c.lat).key("lon").value(c.lon).endObject();
        w.endArray().endObject();
    }
    w.endArray().endObject();
    return QByteArray::fromStdString(*std::move(w).finish());
}

std::vector<RoutePoint> eastwardRoute(double y, double x0, int seconds, double speed, double start)
{
    std::vector<RoutePoint> route;
    for (int t = 0; t < seconds; ++t) {
        const auto c = localDegrees(x0 + speed * t, y);
        // One point per second at speed × t metres east, with a random id and timestamps counting
        // up from start.
        route.push_back({Uuid::random(), {c.lat, c.lon}, 10.0, Date(start + t)});
    }
    return route;
}

} // namespace ridgeloom::test
