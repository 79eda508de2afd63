/*
 * Tests for reading ride export archives and for the map-match debug model. ExportDecoderTest
 * writes archives through the test ArchiveWriter or by hand, then checks ExportDecoder::decode
 * against RideArchiveImporter::readFile: same points, same refusals, same wording.
 * MapMatchDebugTest points Overpass at a loopback server that answers with three east-west
 * streets, and backs the vote cache with a temporary store. Its tests scan an export folder first,
 * then run single rides, build the offline cache or cancel, awaiting each coroutine with
 * QCoro::waitFor. A last test checks that the matcher settings are clamped to their bounds.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "interchange/RideArchiveExporter.h"
#include "interchange/RideArchiveImporter.h"
#include "osm/OSMCacheStore.h"
#include "osm/OsmTestSupport.h"
#include "store/OSMTileName.h"
#include "store/RideBlobCodec.h"
#include "store/StoreTestSupport.h"
#include "support/HeldWorker.h"
#include "support/StopAtEachCheck.h"
#include "ui/tools/ExportDecoder.h"
#include "ui/tools/MapMatchDebugModel.h"
#include "ui/tools/MapMatchDebugTestSupport.h"

using namespace ridgeloom;
using ridgeloom::test::LoopbackHttpServer;
using Ride = MapMatchDebugModel::Ride;

namespace {

// Parent folders are created first. An ASSERT failure here returns only from this helper.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ExportDecoderTest : public ::testing::Test {
protected:
    test::StoreFile store;
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ExportDecoderTest, ArchiveFromTheExporterYieldsItsFirstActivity)
{
    test::ArchiveWriter writer;
    // The second activity is shorter, lies 500 m further north and has its own start time. It must
    // not show up in the result.
    const auto first = test::eastwardRoute(0, 0, 60, 5.0);
    const auto second = test::eastwardRoute(500, 0, 10, 5.0, 800000000.0);
    // The stored segments split the first route at points 40 and 41, so the second segment's start
    // can be compared exactly.
    const std::vector<TrailSegment> stored = {
        TrailSegment(Uuid::random(), "Elm Street", first[0].timestamp, first[40].timestamp, 200.0),
        TrailSegment(Uuid::random(), "Oak Lane", first[41].timestamp, first[59].timestamp, 90.0)};
    writer.write(path("Ridgeloom_2024.json"), {{first, stored}, {second, {}}});

    const auto loaded = ExportDecoder::decode(path("Ridgeloom_2024.json"));
    ASSERT_TRUE(loaded) << loaded.error().description;
    // Coordinates and timestamps are compared for exact equality: the round trip through the
    // archive must not change them.
    ASSERT_EQ(loaded->points.size(), first.size());
    EXPECT_EQ(loaded->points[7].coordinate.latitude, first[7].coordinate.latitude);
    EXPECT_EQ(loaded->points[7].coordinate.longitude, first[7].coordinate.longitude);
    EXPECT_EQ(loaded->points[7].timestamp, first[7].timestamp);
    ASSERT_EQ(loaded->productionSegments.size(), 2u);
    EXPECT_EQ(loaded->productionSegments[1].name, "Oak Lane");
    EXPECT_EQ(loaded->productionSegments[1].start, first[41].timestamp);
    // Production segments carry a name and times, but no coordinates.
    EXPECT_TRUE(loaded->productionSegments[1].coordinates.empty());
    // The decoded date is the first fix's time, because the writer dates each ride from its first
    // route point.
    EXPECT_EQ(loaded->date, first[0].timestamp);
}

// The window's run hands the decode its token, which the quit cancels: the decode asks it between the pieces of the
// file and between rides, and at whichever check it is told to stop it answers that it was stopped.
TEST_F(ExportDecoderTest, ADecodeToldToStopAnswersStopped)
{
    test::ArchiveWriter writer;
    writer.write(path("Ridgeloom_2024.json"),
                 {{test::eastwardRoute(0, 0, 60, 5.0), {}}, {test::eastwardRoute(500, 0, 10, 5.0, 800000000.0), {}}});
    // The helper runs the decode once for each check, with the stop raised at that check, and
    // returns how many checks there were. Each run must end as "stopped".
    const int checks = test::checksThatEachStop([&](const Stop& stop) {
        const auto decoded = ExportDecoder::decode(path("Ridgeloom_2024.json"), stop);
        return !decoded && decoded.error().kind == ExportDecoder::Error::Kind::stopped;
    });
    // At least two checks: one between pieces of the file and one between the two rides.
    EXPECT_GE(checks, 2);
}

// The window reads an archive through the import's reader: it shows the first activity as an import would store
// it, and an archive the import refuses is refused with the import's own reason.
TEST_F(ExportDecoderTest, ShowsWhatTheImportReadsAndRefusesWithItsReason)
{
    using Kind = ExportDecoder::Error::Kind;
    // Every ride gets the same id and date. Only routeData varies between cases.
    const auto ride = [](std::optional<std::string> routeData) {
        RideArchiveExporter::ArchivedRide r;
        r.rideID = Uuid::fromString("00000000-0000-4000-8000-00000000000A").value();
        r.date = Date(738'919'815.0);
        r.routeData = std::move(routeData);
        return r;
    };
    const auto archive = [](std::vector<RideArchiveExporter::ArchivedRide> rides) {
        RideArchiveExporter::Archive a;
        a.exportDate = Date(738'920'000.0);
        a.rides = std::move(rides);
        return QByteArray::fromStdString(RideArchiveExporter::encode(a));
    };
    // A single point, as the exporter stores it, which is then Base64-encoded into routeData.
    const std::string points = "["
                               R"({"id":"00000000-0000-4000-8000-00000000000C",)"
                               R"("coordinate":{"latitude":47,"longitude":-122.5},"altitude":3,"timestamp":738919815})"
                               "]";
    // A readable first activity, then a ride the import refuses.
    QByteArray damagedSecond = archive({ride(RideArchiveExporter::base64(points)), ride({})});
    // Both rides share the id, so the last occurrence belongs to the second ride. The ASSERT_GT
    // makes sure it is not the first one.
    const qsizetype second = damagedSecond.lastIndexOf("00000000-0000-4000-8000-00000000000A");
    ASSERT_GT(second, damagedSecond.indexOf("00000000-0000-4000-8000-00000000000A"));
    // The 36 characters of the id are replaced, which damages only the second ride.
    damagedSecond.replace(second, 36, "not a UUID");
    // Twenty million spaces compress to under 100000 bytes, and the decode must refuse the route
    // rather than expand it.
    const std::string bomb = compressBlob("[" + std::string(20'000'000, ' ') + "]");
    ASSERT_LT(bomb.size(), 100'000u);

    struct Case {
        const char* what;
        QByteArray file;
        // An empty error means the activity is expected to be shown with the given number of
        // points.
        std::optional<Kind> error; // none: shown
        size_t points = 0;
    };
    const std::vector<Case> cases = {
        {"a route", archive({ride(RideArchiveExporter::base64(points))}), {}, 1},
        {"no route: no GPS", archive({ride({})}), {}, 0},
        {"route text that is not Base64, which the import drops", archive({ride("%%%")}), {}, 0},
        {"a route that is no series", archive({ride(RideArchiveExporter::base64("{}"))}), Kind::unreadableRoute},
        {"a route built to expand", archive({ride(RideArchiveExporter::base64(bomb))}), Kind::unreadableRoute},
        {"no activity", archive({}), Kind::noActivity},
        {"a damaged ride after a readable first", damagedSecond, Kind::refused},
        {"a ride without the keys the import needs",
         R"({"appName":"Ridgeloom","exportDate":"2024-06-01T08:30:15Z","rides":[{"date":"2024-06-01T07:30:15Z"}],"version":1})",
         Kind::refused},
        {"not JSON", "{\"rides\":[", Kind::refused},
    };
    for (const Case& c : cases) {
        writeFile(path("case.json"), c.file);
        const auto result = ExportDecoder::decode(path("case.json"));
        // Shown cases are checked for their point count and for the ride's stored date.
        if (!c.error) {
            ASSERT_TRUE(result) << c.what << ": " << result.error().description;
            EXPECT_EQ(result->points.size(), c.points) << c.what;
            EXPECT_EQ(result->date, Date(738'919'815.0)) << c.what;
            continue;
        }
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind, *c.error) << c.what;
        const auto imported = RideArchiveImporter::readFile(path("case.json"));
        // The importer accepts every file the decoder failed on for its own reasons, and rejects
        // exactly the refused ones. For those, both give the same description.
        EXPECT_EQ(bool(imported), *c.error != Kind::refused) << c.what;
        if (!imported) {
            EXPECT_EQ(result.error().description, imported.error()) << c.what;
        }
    }

    // A file the import does not read is refused in its words, a pipe without waiting on it.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("Ridgeloom_pipe.json")).constData(), 0600), 0);
    // A missing file and the pipe are both refused with the importer's own message.
    for (const QString& name : {QStringLiteral("missing.json"), QStringLiteral("Ridgeloom_pipe.json")}) {
        const auto result = ExportDecoder::decode(path(name));
        ASSERT_FALSE(result) << name.toStdString();
        EXPECT_EQ(result.error().kind, Kind::refused);
        EXPECT_EQ(result.error().description, RideArchiveImporter::readFile(path(name)).error());
    }
}

// ---------------------------------------------------------------------------------------------------------------

class MapMatchDebugTest : public test::FreshDataHome {
protected:
    void SetUp() override
    {
        // The base fixture is set up before anything here uses the data home.
        FreshDataHome::SetUp();
        useOverpassAt(server.baseUrl());
        votes.setContext(&store.context());
        // The handler records when each request arrived and answers with the current `answer`,
        // always with status 200.
        server.setHandler([this](const LoopbackHttpServer::Request&) {
            requestTimes.push_back(clock.elapsed());
            return LoopbackHttpServer::Response{200, answer};
        });
        clock.start();
    }

    QString exportPath(const QString& relative) const { return exports.filePath(relative); }
    void writeArchive(const QString& relative, const std::vector<test::ArchiveWriter::Activity>& rides)
    {
        test::ArchiveWriter().write(exportPath(relative), rides);
    }
    // waitFor runs the event loop until the coroutine finishes.
    void scan() { QCoro::waitFor(model.scan(exports.path())); }
    void run(const Ride& ride) { QCoro::waitFor(model.run(ride)); }

    // A failed fetch is reported as a test failure and treated as no rows.
    std::vector<std::shared_ptr<OSMTileName>> records()
    {
        auto r = store.context().fetch(data::FetchDescriptor<OSMTileName>{});
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::shared_ptr<OSMTileName>>{};
    }

    LoopbackHttpServer server;
    QByteArray answer = test::debugAnswer();
    QElapsedTimer clock;
    std::vector<qint64> requestTimes;
    test::StoreFile store;
    QTemporaryDir legacyDir;
    // legacyDir is declared before votes because votes' initialiser uses its path.
    OSMCacheStore votes{legacyDir.filePath("osm-match-cache.json")};
    QTemporaryDir exports;
    // The model keeps a pointer to votes. Since votes is declared earlier, it is destroyed later
    // and outlives the model.
    MapMatchDebugModel model{&votes};
    // Test connections append each status here, so the whole sequence can be compared.
    QStringList statuses;
};

TEST_F(MapMatchDebugTest, ScanListsArchivesAndLinkedArchivesButEntersNoLinkedFolder)
{
    EXPECT_EQ(model.status(), "Choose an export folder to begin.");
    EXPECT_EQ(model.cacheInfo(), "No offline cache yet.");
    // Expected listing: the two year folders, the hidden folder's archive, and the two top-level
    // archives. Not listed: the lower-case prefix, the upper-case extension and the text file.
    for (const char* name : {"Ridgeloom_2024.json", "ridgeloom_2023.json", "Ridgeloom_2022.JSON",
                             "Ridgeloom_notes.txt", "b/2024/Ridgeloom_2024.json", "a/2024/Ridgeloom_2024.json",
                             ".hidden/deep/er/Ridgeloom_h.json"})
        writeFile(exportPath(name), "{}");
    // A cycle back to the top and a link to a folder of archives: neither is entered. A link to a real
    // archive elsewhere is listed, and replays as the archive it names.
    ASSERT_EQ(symlink(exports.path().toUtf8().constData(), exportPath("a/loop").toUtf8().constData()), 0);
    // A pipe under an archive's name is not listed (opening it would block), and the scan finishes.
    ASSERT_EQ(mkfifo(QFile::encodeName(exportPath("Ridgeloom_x.json")).constData(), 0600), 0);
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath("more/Ridgeloom_more.json"), "{}");
    // A link to a folder of archives is not entered, so Ridgeloom_more.json is never listed.
    ASSERT_EQ(symlink(elsewhere.filePath("more").toUtf8().constData(), exportPath("linked").toUtf8().constData()), 0);
    test::ArchiveWriter writer;
    const auto far = test::eastwardRoute(0, 0, 60, 5.0);
    writer.write(elsewhere.filePath("Ridgeloom_far.json"), {{far, {}}});
    // A link to an archive file is listed under its own name, and its id resolves to the real
    // archive.
    ASSERT_EQ(symlink(elsewhere.filePath("Ridgeloom_far.json").toUtf8().constData(),
                      exportPath("Ridgeloom_link.json").toUtf8().constData()),
              0);

    QSignalSpy ridesSpy(&model, &MapMatchDebugModel::ridesChanged);
    scan();
    QStringList names, ids;
    for (const Ride& r : model.rides()) {
        names << r.name;
        ids << QDir(exports.path()).relativeFilePath(r.id);
    }
    // Names are "parent folder / file", so top-level archives carry the export folder's own name.
    const QString top = QFileInfo(exports.path()).fileName();
    EXPECT_EQ(names, QStringList({"2024 / Ridgeloom_2024.json", "2024 / Ridgeloom_2024.json",
                                  "er / Ridgeloom_h.json", top + " / Ridgeloom_2024.json",
                                  top + " / Ridgeloom_link.json"}));
    // The two archives with equal names are told apart by their ids, a before b.
    EXPECT_EQ(ids.mid(0, 2), QStringList({"a/2024/Ridgeloom_2024.json", "b/2024/Ridgeloom_2024.json"}));
    EXPECT_EQ(ids.back(), "Ridgeloom_link.json");
    EXPECT_EQ(model.status(), "5 rides found. Pick one to map-match.");
    const auto linked = ExportDecoder::decode(model.rides().back().id);
    ASSERT_TRUE(linked) << linked.error().description;
    EXPECT_EQ(linked->points.size(), far.size());
    EXPECT_EQ(model.exportRoot(), exports.path());
    // One scan emits one change. Rescanning to an identical list emits nothing.
    EXPECT_EQ(ridesSpy.count(), 1);
    scan(); // the same list again: no notification
    EXPECT_EQ(ridesSpy.count(), 1);

    // The depth bound: a file two levels down is out of reach of a walk one level deep.
    EXPECT_EQ(MapMatchDebugModel::findArchives(exportPath("a"), 1).size(), 1u);
    EXPECT_EQ(MapMatchDebugModel::findArchives(exportPath("a"), 0).size(), 0u);

    QTemporaryDir empty;
    QCoro::waitFor(model.scan(empty.path()));
    EXPECT_TRUE(model.rides().empty());
    EXPECT_EQ(model.status(), "No Ridgeloom_*.json exports under that folder.");
    EXPECT_EQ(model.cacheInfo(), "No offline cache yet.");
    // A scan hydrates the vote cache even though this test never asked for it.
    EXPECT_TRUE(votes.isHydrated());
}

TEST_F(MapMatchDebugTest, ReplayShowsTheThreeNamings)
{
    const auto route = test::debugRoute(0);
    // The production naming stops at point 90 and uses a different spelling, so it is told apart
    // from the live match.
    writeArchive("2024/Ridgeloom_2024.json",
                 {{route, {TrailSegment(Uuid::random(), "Elm St", route[0].timestamp, route[90].timestamp, 450.0)}}});
    // The vote cache already knows the street from an earlier match.
    votes.hydrate();
    // A vote spanning the whole route gives a cache-only naming with some coverage.
    votes.cache().record({{"Elm Street (votes)", route[0].timestamp, route[119].timestamp,
                           {{route[0].coordinate.latitude, route[0].coordinate.longitude},
                            {route[119].coordinate.latitude, route[119].coordinate.longitude}}}});
    scan();
    EXPECT_EQ(model.cacheInfo(), "Cache: " + QString::number(votes.cache().tiles().size()) + " tiles persisted.");
    ASSERT_EQ(model.rides().size(), 1u);

    QObject::connect(&model, &MapMatchDebugModel::statusChanged, [this] { statuses << model.status(); });
    // Loading switches on and then off: exactly two changes.
    QSignalSpy loading(&model, &MapMatchDebugModel::loadingChanged);
    run(model.rides()[0]);

    ASSERT_TRUE(model.result());
    const auto& r = *model.result();
    EXPECT_EQ(r.routePoints.size(), route.size());
    ASSERT_EQ(r.production.size(), 1u);
    EXPECT_EQ(r.production[0].name, "Elm St");
    ASSERT_EQ(r.live.size(), 1u);
    EXPECT_EQ(r.live[0].name, "Elm Street");
    ASSERT_FALSE(r.cacheOnly.empty());
    EXPECT_EQ(r.cacheOnly[0].name, "Elm Street (votes)");
    EXPECT_GT(r.cacheCoverage, 0.0);
    EXPECT_EQ(r.osmSource, "Overpass (fetched)");
    EXPECT_GT(r.graphEdges, 0);
    EXPECT_GE(r.matchSeconds, 0.0);
    EXPECT_EQ(r.coordinates().size(), route.size());
    EXPECT_EQ(model.selected(), model.rides()[0]);
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(loading.count(), 2);
    // 120 fixes is the route's two minutes at one per second. The three ways are the three streets
    // in the answer.
    EXPECT_EQ(statuses, QStringList({"Loading 2024 / Ridgeloom_2024.json\u2026", "Fetching OSM road network\u2026",
                                     "Map-matching 120 fixes against 3 ways\u2026",
                                     "Done \u2014 OSM-first 1 segs vs Ridgeloom 1. OSM: Overpass (fetched)."}));

    // The same file again comes from the area cache, without a request.
    run(model.rides()[0]);
    // The second run reuses the stored area, so the server still has seen only one request.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(model.result()->osmSource, "app cache");
}

// Each failure is told in the status line, with why, and in the headline, with what failed.
TEST_F(MapMatchDebugTest, FailuresLeaveNoResult)
{
    writeArchive("Ridgeloom_ok.json", {{test::debugRoute(0), {}}});
    writeArchive("Ridgeloom_empty.json", {{{}, {}}}); // an activity without GPS
    writeFile(exportPath("Ridgeloom_broken.json"), "{\"rides\": [}");
    // A whole archive that ends inside its first route.
    QFile whole(exportPath("Ridgeloom_ok.json"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // The cut keeps 30 characters after the opening quote of routeData, so the file ends inside
    // the first route string.
    const qsizetype route = bytes.indexOf("\"routeData\":\"");
    ASSERT_GT(route, 0);
    writeFile(exportPath("Ridgeloom_cut.json"), bytes.left(route + 30));
    scan();
    ASSERT_EQ(model.rides().size(), 4u);
    // Scan lists the four archives in name order: broken, cut, empty, ok.
    const Ride broken = model.rides()[0], cut = model.rides()[1], empty = model.rides()[2], ok = model.rides()[3];

    // Case holds references to the local Ride copies above, which outlive the loop.
    struct Case {
        const Ride& ride;
        int status;
        QString line;
        QString headline;
    };
    // Only the readable ride reaches Overpass, so only its case depends on the HTTP status.
    const std::vector<Case> cases = {
        {broken, 200, "Failed: The archive could not be read: it is not valid JSON.", "The archive could not be read"},
        {cut, 200, "Failed: The archive could not be read: it ends early, inside \"routeData\" of ride 1.",
         "The archive could not be read"},
        {empty, 200, "Skipped " + empty.name + ": its first activity has no GPS points.", "Select a ride"},
        {ok, 500, "Failed: Overpass HTTP 500", "The road network could not be fetched"},
    };
    for (const Case& c : cases) {
        // The status set here applies to the run that follows.
        server.respondWith({c.status, answer});
        run(c.ride);
        EXPECT_TRUE(model.status().startsWith(c.line)) << model.status().toStdString();
        EXPECT_EQ(model.headline(), c.headline) << c.line.toStdString();
        EXPECT_FALSE(model.result());
        // A failed ride stays selected, with no result.
        EXPECT_EQ(model.selected(), c.ride);
        EXPECT_FALSE(model.isLoading());
    }
    // A new scan's status replaces the failure.
    scan();
    EXPECT_EQ(model.headline(), "Select a ride");
    // Only the replayed file reached the network.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(MapMatchDebugTest, CacheBuildUpsertsVotesAndSpacesItsFetches)
{
    // Three rides on three different streets each need a fetch. The empty ride and the broken file
    // must be skipped.
    writeArchive("Ridgeloom_a.json", {{test::debugRoute(0), {}}});
    writeArchive("Ridgeloom_b.json", {{test::debugRoute(3000), {}}});
    writeArchive("Ridgeloom_c.json", {{test::debugRoute(6000), {}}});
    writeArchive("Ridgeloom_d_empty.json", {{{}, {}}}); // an activity without GPS
    writeFile(exportPath("Ridgeloom_e_broken.json"), "not json");
    scan();
    ASSERT_EQ(model.rides().size(), 5u);
    // The spacing is the model's own rule, start to start: judged on its clock, not on when a busy machine lets
    // the requests reach the server.
    std::vector<std::chrono::steady_clock::time_point> fetchStarts;
    // The same fetch time can be seen on several status changes, so it is recorded only when it
    // changes.
    const auto noteStart = [&] {
        const auto last = model.lastNetworkFetch();
        if (last && (fetchStarts.empty() || fetchStarts.back() != *last)) fetchStarts.push_back(*last);
    };
    QObject::connect(&model, &MapMatchDebugModel::statusChanged, [&] {
        statuses << model.status();
        noteStart();
    });

    QCoro::waitFor(model.buildOfflineCache());
    // A final check catches a fetch that happened after the last status change.
    noteStart();

    ASSERT_EQ(requestTimes.size(), 3u);
    ASSERT_EQ(fetchStarts.size(), 3u);
    for (size_t i = 1; i < fetchStarts.size(); ++i)
        EXPECT_GE(fetchStarts[i] - fetchStarts[i - 1], MapMatchDebugModel::fetchSpacing) << "fetch " << i;
    // "added 3 rides" counts the three rides on streets. The empty ride is reported as skipped;
    // the broken file is not mentioned in the status.
    const QString info = "Cache: " + QString::number(votes.cache().tiles().size()) + " tiles persisted (added 3 rides).";
    EXPECT_EQ(model.cacheInfo(), info);
    EXPECT_EQ(model.status().toStdString(), (info + " Skipped 1 without GPS points.").toStdString());
    EXPECT_EQ(statuses.first(), "Building cache 1/5: " + model.rides()[0].name + "\u2026");
    EXPECT_FALSE(model.isLoading());
    // Building the cache selects no ride, so it leaves no result.
    EXPECT_FALSE(model.result()); // nothing was selected: no run

    const auto stored = records();
    EXPECT_EQ(stored.size(), votes.cache().tiles().size());
    std::set<std::string> names;
    for (const auto& r : stored) names.insert(r->displayName());
    EXPECT_EQ(names, (std::set<std::string>{"Elm Street", "Elm Street 3000", "Elm Street 6000"}));

    // A second build adds votes to the same rows, from the area cache, with no request.
    const int64_t before = stored.front()->votes();
    QCoro::waitFor(model.buildOfflineCache());
    EXPECT_EQ(requestTimes.size(), 3u);
    EXPECT_EQ(records().size(), stored.size());
    EXPECT_EQ(stored.front()->votes(), before * 2);
}

TEST_F(MapMatchDebugTest, CancelledBuildWritesNothingAndANewRunReplacesTheOld)
{
    writeArchive("Ridgeloom_a.json", {{test::debugRoute(0), {}}});
    writeArchive("Ridgeloom_b.json", {{test::debugRoute(3000), {}}});
    scan();
    QObject::connect(&model, &MapMatchDebugModel::statusChanged, [this] {
        // Cancelling as soon as the second ride starts tests that the votes from the first ride
        // are not kept either.
        if (model.status().startsWith("Building cache 2/")) model.cancel();
    });
    QCoro::waitFor(model.buildOfflineCache());
    EXPECT_EQ(model.status(), "Cancelled.");
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(votes.cache().tiles().empty());
    EXPECT_EQ(model.cacheInfo(), "No offline cache yet.");

    // A second choice while the first still runs: the first gives up, the second leaves its outcome. The worker
    // pool is held while the runs are chosen, so that each still waits for its archive's reading: a run whose every
    // step is done before it is awaited would end before the next choice.
    auto worker = std::make_unique<test::HeldWorker>();
    // Holding the worker pool keeps each run waiting on its archive read, so the second choice
    // arrives while the first is still running.
    worker->hold();
    auto first = model.run(model.rides()[0]);
    auto second = model.run(model.rides()[1]);
    EXPECT_TRUE(model.isLoading());
    // Releasing the pool lets both runs go on. The first must then see it was replaced and leave
    // the outcome to the second.
    worker.reset(); // let go
    QCoro::waitFor(second);
    QCoro::waitFor(first);
    EXPECT_EQ(model.selected(), model.rides()[1]);
    ASSERT_TRUE(model.result());
    // The second ride lies at 3000 m north, so its live match names that street.
    EXPECT_EQ(model.result()->live.at(0).name, "Elm Street 3000");
    EXPECT_FALSE(model.isLoading());

    // Cancelling a run before it has read its archive leaves no result behind.
    worker = std::make_unique<test::HeldWorker>();
    worker->hold();
    auto third = model.run(model.rides()[0]);
    EXPECT_TRUE(model.isLoading());
    // Cancelling turns loading off at once, before the held read has finished.
    model.cancel();
    EXPECT_FALSE(model.isLoading());
    worker.reset();
    QCoro::waitFor(third);
    EXPECT_EQ(model.status(), "Cancelled.");
    // Once released, the cancelled run keeps "Cancelled." and sets no result.
    EXPECT_FALSE(model.result());
}

TEST(MapMatchDebugSettings, SteppersStopAtTheirBounds)
{
    MapMatchDebugModel model;
    EXPECT_EQ(model.config().sigmaZ, 3.0);
    EXPECT_EQ(model.config().minSegmentSeconds, 12.0);
    EXPECT_EQ(model.config().beta, 3.0);
    EXPECT_EQ(model.config().searchRadius, 40.0);
    struct Case {
        double in, sigma, beta, minSegment;
    };
    // 0 is raised to each lower bound (1, 0.5, 0). 100 is cut to each upper bound (8, 6, 60). 4.5
    // lies inside all three ranges and is kept.
    for (const Case& c : std::vector<Case>{{0.0, 1.0, 0.5, 0.0}, {100.0, 8.0, 6.0, 60.0}, {4.5, 4.5, 4.5, 4.5}}) {
        model.setSigmaZ(c.in);
        model.setBeta(c.in);
        model.setMinSegmentSeconds(c.in);
        EXPECT_EQ(model.config().sigmaZ, c.sigma) << c.in;
        EXPECT_EQ(model.config().beta, c.beta) << c.in;
        EXPECT_EQ(model.config().minSegmentSeconds, c.minSegment) << c.in;
    }
}

} // namespace
