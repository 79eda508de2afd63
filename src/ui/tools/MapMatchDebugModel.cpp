/*
 * Holds the map-match debug window's state on the GUI thread, while the folder walk, archive
 * decoding, road-graph building and matching run on the worker pool as QtConcurrent futures that
 * the coroutines await. scan fills rides_ from a walk of a folder. run decodes one archive,
 * fetches roads for its bounding box, replays the matcher and assembles a Result.
 * buildOfflineCache repeats that for every listed ride into a fresh vote cache, merges and upserts
 * it, then runs the selection again. After each await, every coroutine checks a QPointer to itself
 * and its own copy of a token, so a destroyed model or a cancelled or superseded job returns
 * without touching fields; runs_ and building_ count the work, and loadingChanged fires only when
 * isLoading flips.
 */
#include "ui/tools/MapMatchDebugModel.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

#include "diagnostics/SaveLogged.h"
#include "matching/HMMMapMatcher.h"
#include "matching/RoadGraph.h"
#include "osm/OSMCacheStore.h"
#include "osm/OverpassClient.h"
#include "platform/diagnostics/RunsInProgress.h"
#include "ui/tools/ExportDecoder.h"

namespace ridgeloom {

namespace {

using Clock = std::chrono::steady_clock;

// Appended to every progress status, e.g. "Loading <name>…".
const QString ellipsis = QStringLiteral("\u2026");

QString number(int64_t n) { return QString::number(n); }

// What a match of one track gives.
struct Replay {
    // The segments the matcher produced for the track.
    std::vector<MatchedSegment> live;
    // Edge count of the RoadGraph built from the fetched ways, shown in the summary line.
    int64_t graphEdges = 0;
    // Wall time of the match call alone: graph building is not timed.
    double matchSeconds = 0.0;
};

// The window's headline after a decode that failed.
QString decodeFailureHeadline(ExportDecoder::Error::Kind kind)
{
    // One fixed headline for each decode error kind; the reason text goes to the status line
    // instead.
    switch (kind) {
    case ExportDecoder::Error::Kind::refused: return QStringLiteral("The archive could not be read");
    case ExportDecoder::Error::Kind::noActivity: return QStringLiteral("The archive holds no activity");
    case ExportDecoder::Error::Kind::unreadableRoute: return QStringLiteral("The route could not be read");
    case ExportDecoder::Error::Kind::stopped: return QStringLiteral("The archive's reading was stopped");
    }
    // Reached only by a value outside the enumerators, which gets the same text as refused.
    return QStringLiteral("The archive could not be read");
}

// The work below runs on the worker pool over its own copies. (Started outside the coroutines: g++ 12 destroys
// the captures of a lambda built inside a coroutine frame twice.)
// The decode of an archive of up to 1 GB asks `token` between the pieces of the file and between rides.
QFuture<ExportDecoder::Result> startDecode(const QString& path, const CancellationToken& token)
{
    // path and token are captured by value, so the worker keeps its own copies while the awaiting
    // coroutine is suspended; cancelling the run's token is what the decoder polls.
    return QtConcurrent::run([path, token] { return ExportDecoder::decode(path, token); });
}

// The road network of `box`, its fetch and the parse of its answer ended by `token`.
[[nodiscard]] QCoro::Task<OverpassClient::FetchOutcome> fetchRoads(OverpassClient::Box box, CancellationToken token)
{
    // Starts from the current configuration and swaps in only the token, so every other fetch
    // setting stays as configured.
    OverpassClient::Configuration configuration = OverpassClient::Configuration::current();
    configuration.cancellation = token;
    co_return co_await OverpassClient::fetchWays(box, configuration);
}

QFuture<Replay> startReplay(std::vector<OSMWay> ways, std::vector<GPSPoint> points, MatcherConfig config)
{
    // ways and points are moved into the lambda and config is copied, so stepper edits made during
    // a match do not reach it.
    return QtConcurrent::run([ways = std::move(ways), points = std::move(points), config] {
        Replay out;
        RoadGraph graph(ways);
        out.graphEdges = static_cast<int64_t>(graph.edges().size());
        HMMMapMatcher matcher(graph, config);
        // The clock starts after the graph is built, so matchSeconds covers matching only.
        const auto started = Clock::now();
        out.live = matcher.match(points);
        out.matchSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        return out;
    });
}

QFuture<std::vector<MapMatchDebugModel::Ride>> startFind(const QString& folder)
{
    // The directory walk can be slow on large trees, so it runs off the GUI thread.
    return QtConcurrent::run([folder] { return MapMatchDebugModel::findArchives(folder); });
}

// Converts fixes to (latitude, longitude) pairs and lets bbox pad the box by boxMargin metres;
// callers have already returned on an empty track.
OverpassClient::Box boxOf(const std::vector<GPSPoint>& points)
{
    std::vector<std::pair<double, double>> coordinates;
    coordinates.reserve(points.size());
    for (const GPSPoint& p : points) coordinates.emplace_back(p.coordinate.latitude, p.coordinate.longitude);
    return OverpassClient::bbox(coordinates, MapMatchDebugModel::boxMargin);
}

// A failed fetch counts as having reached the network, so it also starts the spacing interval; a
// success counts only when its source is the network label, so answers served from elsewhere do
// not delay the next fetch.
bool reachedNetwork(const OverpassClient::FetchOutcome& outcome)
{
    return !outcome.ok() || outcome.value().source == OverpassClient::networkSourceLabel;
}

// depth is 0 for the chosen folder, and a subfolder is entered only while depth < maximumDepth, so
// with 32 the deepest folder listed sits 32 levels below the chosen one. Entries come sorted by
// name, hidden and system ones included.
void walk(const QString& folder, int depth, int maximumDepth, std::vector<MapMatchDebugModel::Ride>& out)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link is listed like any entry (a linked archive reads as the file it names), but a linked folder is
        // never entered: it could lead back up the tree.
        const QString name = entry.fileName();
        // Only regular files: a pipe or a device under an archive's name would block the worker that opens it.
        if (name.startsWith(QLatin1String("Ridgeloom_")) && entry.suffix() == QLatin1String("json") &&
            entry.isFile()) {
            const QString path = entry.filePath();
            // id and url are both the path. For "rides/Ridgeloom_a.json", name becomes "rides /
            // Ridgeloom_a.json".
            out.push_back({path, entry.dir().dirName() + QStringLiteral(" / ") + name, path});
        }
        if (entry.isDir() && !entry.isSymLink() && depth < maximumDepth) walk(entry.filePath(), depth + 1, maximumDepth, out);
    }
}

} // namespace

// Same points in the same order, without timestamps; the view uses this for the grey route line
// and the camera.
std::vector<LocationCoordinate2D> MapMatchDebugModel::Result::coordinates() const
{
    std::vector<LocationCoordinate2D> out;
    out.reserve(routePoints.size());
    for (const GPSPoint& p : routePoints) out.push_back(p.coordinate);
    return out;
}

// Only sigmaZ and minSegmentSeconds are set; beta and any other fields keep MatcherConfig's
// defaults.
MatcherConfig MapMatchDebugModel::initialConfig()
{
    MatcherConfig c;
    c.sigmaZ = 3.0;
    c.minSegmentSeconds = 12.0;
    return c;
}

// A null store means the shared one. Only a reference is kept, so the store must outlive the
// model.
MapMatchDebugModel::MapMatchDebugModel(OSMCacheStore* store, QObject* parent)
    : QObject(parent),
      store_(store ? *store : OSMCacheStore::shared()),
      status_(QStringLiteral("Choose an export folder to begin.")),
      cacheInfo_(QStringLiteral("No offline cache yet.")),
      config_(initialConfig())
{
}

// Cancelling both tokens tells any decode or fetch still running on the pool to stop; the
// coroutines then return at their QPointer checks.
MapMatchDebugModel::~MapMatchDebugModel()
{
    runToken_.cancel();
    buildToken_.cancel();
}

// Clamped before comparing, e.g. 8.5 becomes 8.0, and if sigmaZ is already 8.0 no signal is sent.
// The two setters below follow the same pattern.
void MapMatchDebugModel::setSigmaZ(double value)
{
    value = std::clamp(value, sigmaZMinimum, sigmaZMaximum);
    if (value == config_.sigmaZ) return;
    config_.sigmaZ = value;
    emit configChanged();
}

void MapMatchDebugModel::setBeta(double value)
{
    value = std::clamp(value, betaMinimum, betaMaximum);
    if (value == config_.beta) return;
    config_.beta = value;
    emit configChanged();
}

void MapMatchDebugModel::setMinSegmentSeconds(double value)
{
    value = std::clamp(value, minSegmentMinimum, minSegmentMaximum);
    if (value == config_.minSegmentSeconds) return;
    config_.minSegmentSeconds = value;
    emit configChanged();
}

void MapMatchDebugModel::setStatus(const QString& status)
{
    if (status == status_) return;
    status_ = status;
    emit statusChanged();
}

// Loading wins over a recorded failure, so "Working…" shows even while failure_ is still set.
QString MapMatchDebugModel::headline() const
{
    if (isLoading()) return QStringLiteral("Working\u2026");
    return failure_.value_or(QStringLiteral("Select a ride"));
}

// Ends the run by taking one off runs_; the caller returns straight afterwards.
void MapMatchDebugModel::failRun(const QString& headline, const QString& reason)
{
    failure_ = headline;
    setStatus(QStringLiteral("Failed: ") + reason);
    changeLoading(-1, std::nullopt);
}

void MapMatchDebugModel::setCacheInfo(const QString& info)
{
    if (info == cacheInfo_) return;
    cacheInfo_ = info;
    emit cacheInfoChanged();
}

void MapMatchDebugModel::setSelected(const std::optional<Ride>& ride)
{
    if (ride == selected_) return;
    selected_ = ride;
    emit selectedChanged();
}

// Clearing an already empty result is silent; every assignment of a result emits, since Result has
// no comparison.
void MapMatchDebugModel::setResult(std::optional<Result> result)
{
    if (!result && !result_) return;
    result_ = std::move(result);
    emit resultChanged();
}

// Delta and building flag are applied together so one signal covers both. Starting a run from idle
// takes runs_ from 0 to 1 and emits; ending it takes 1 to 0 and emits again.
void MapMatchDebugModel::changeLoading(int runsDelta, std::optional<bool> building)
{
    const bool before = isLoading();
    runs_ += runsDelta;
    if (building) building_ = *building;
    if (isLoading() != before) emit loadingChanged();
}

QString MapMatchDebugModel::tileCountText() const { return number(static_cast<int64_t>(store_.cache().tiles().size())); }

// An empty folder name gives no rides rather than walking the current directory, which QDir takes
// an empty path for.
std::vector<MapMatchDebugModel::Ride> MapMatchDebugModel::findArchives(const QString& folder, int maximumDepth)
{
    std::vector<Ride> out;
    if (!folder.isEmpty()) walk(folder, 0, maximumDepth, out);
    return out;
}

// stable_sort keeps walk order among rides with equal names, which arise when folders of the same
// name at different depths hold files of the same name.
void MapMatchDebugModel::sortByName(std::vector<Ride>& rides)
{
    // UTF-8 bytes order as code points do.
    std::vector<std::pair<QByteArray, Ride>> keyed;
    keyed.reserve(rides.size());
    for (Ride& r : rides) keyed.emplace_back(r.name.toUtf8(), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rides.clear();
    for (auto& [key, ride] : keyed) rides.push_back(std::move(ride));
}

// Each scan takes a new generation number; only the latest one to finish writes its result.
QCoro::Task<void> MapMatchDebugModel::scan(QString folder)
{
    const QPointer<MapMatchDebugModel> self(this);
    const uint64_t generation = ++scanGeneration_;
    // exportRoot_ is set at once, before the walk finishes, even if a later scan supersedes this
    // one.
    exportRoot_ = folder;
    QFuture<std::vector<Ride>> finding = startFind(folder);
    std::vector<Ride> found = co_await finding;
    if (!self || generation != scanGeneration_) co_return; // a later scan answers instead

    sortByName(found);
    failure_.reset(); // the status now tells the scan
    // ridesChanged fires only when the sorted list differs, so an identical rescan leaves the
    // view's list and selection alone.
    if (found != rides_) {
        rides_ = std::move(found);
        emit ridesChanged();
    }
    setStatus(rides_.empty() ? QStringLiteral("No Ridgeloom_*.json exports under that folder.")
                             : number(static_cast<int64_t>(rides_.size())) +
                                   QStringLiteral(" rides found. Pick one to map-match."));
    // Loads the persisted votes before their tiles are counted.
    store_.hydrate();
    setCacheInfo(store_.cache().tiles().empty() ? QStringLiteral("No offline cache yet.")
                                                : QStringLiteral("Cache: ") + tileCountText() +
                                                      QStringLiteral(" tiles persisted."));
}

// runs_ is zeroed rather than decremented: the cancelled coroutines return at their token checks
// without calling changeLoading, so nothing counts down twice. isLoading was true and is now
// false, so loadingChanged is emitted directly.
void MapMatchDebugModel::cancel()
{
    if (!isLoading()) return;
    runToken_.cancel();
    buildToken_.cancel();
    runs_ = 0;
    building_ = false;
    emit loadingChanged();
    setStatus(QStringLiteral("Cancelled."));
}

// Returns at once before the first network fetch. Otherwise it waits until fetchSpacing after that
// fetch's start: a fetch begun at t, checked at t+300 ms, sleeps 701 ms and then rechecks the
// clock.
QCoro::Task<void> MapMatchDebugModel::waitForFetchTurn(CancellationToken token)
{
    if (!lastNetworkFetch_) co_return;
    const auto due = *lastNetworkFetch_ + fetchSpacing;
    // A timer may fire a little early: the turn comes only once the clock says so. The quit ends the wait (the
    // closed window has cancelled the run by then).
    RunsInProgress& runs = RunsInProgress::shared();
    for (auto now = Clock::now(); now < due && !token.isCancelled() && !runs.isStopping(); now = Clock::now())
        co_await runs.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                            std::chrono::milliseconds(1));
}

// Fetches answered without the network leave the spacing as it was.
void MapMatchDebugModel::noteFetch(bool network, Clock::time_point started)
{
    if (network) lastNetworkFetch_ = started;
}

// A stale run (cancelled, or replaced by a newer one) leaves every field to whoever replaced it.
QCoro::Task<void> MapMatchDebugModel::run(Ride ride)
{
    // wasRunning is read before the earlier run's token is cancelled: that run will return without
    // decrementing, so this run inherits its count instead of adding another.
    const QPointer<MapMatchDebugModel> self(this);
    const bool wasRunning = runs_ > 0;
    runToken_.cancel();
    runToken_ = CancellationToken();
    const CancellationToken token = runToken_;
    // Matcher settings are fixed at the start; edits during the run apply only to the next one.
    const MatcherConfig config = config_;

    setSelected(ride);
    failure_.reset();
    if (!wasRunning) changeLoading(+1, std::nullopt);
    // Clearing the result sends the view back to its placeholder, which shows "Working…" and the
    // status.
    setResult(std::nullopt);
    setStatus(QStringLiteral("Loading ") + ride.name + ellipsis);

    QFuture<ExportDecoder::Result> decoding = startDecode(ride.url, token);
    ExportDecoder::Result decoded = co_await decoding;
    if (!self || token.isCancelled()) co_return;
    if (!decoded) {
        failRun(decodeFailureHeadline(decoded.error().kind), QString::fromStdString(decoded.error().description));
        co_return;
    }
    ExportDecoder::Loaded loaded = std::move(*decoded);
    // A track without fixes is skipped, not failed: failure_ is already reset, so the headline
    // falls back to "Select a ride".
    if (loaded.points.empty()) {
        setStatus(QStringLiteral("Skipped ") + ride.name + QStringLiteral(": its first activity has no GPS points."));
        changeLoading(-1, std::nullopt);
        co_return;
    }

    setStatus(QStringLiteral("Fetching OSM road network") + ellipsis);
    const OverpassClient::Box box = boxOf(loaded.points);
    const auto started = Clock::now();
    OverpassClient::FetchOutcome fetched = co_await fetchRoads(box, token);
    if (!self) co_return;
    // The fetch time is recorded before the cancellation check, so a fetch that did reach the
    // network still spaces the next one; only a destroyed model skips it.
    noteFetch(reachedNetwork(fetched), started);
    if (token.isCancelled()) co_return;
    if (!fetched) {
        failRun(QStringLiteral("The road network could not be fetched"),
                QString::fromStdString(fetched.error().localizedDescription()));
        co_return;
    }
    std::vector<OSMWay> ways = std::move(fetched.value().ways);
    const QString source = QString::fromStdString(fetched.value().source);

    setStatus(QStringLiteral("Map-matching ") + number(static_cast<int64_t>(loaded.points.size())) +
              QStringLiteral(" fixes against ") + number(static_cast<int64_t>(ways.size())) + QStringLiteral(" ways") +
              ellipsis);
    // Points are copied, not moved, since the cache naming and routePoints below still need them.
    QFuture<Replay> replaying = startReplay(std::move(ways), loaded.points, config);
    Replay replay = co_await replaying;
    if (!self || token.isCancelled()) co_return;

    store_.hydrate();
    Result result;
    // The vote cache is read only after hydrate, and it uses the run's own minSegmentSeconds, so
    // all three namings come from the same settings.
    result.cacheOnly = store_.cache().segments(loaded.points, config.minSegmentSeconds);
    result.cacheCoverage = store_.cache().coverage(loaded.points);
    result.routePoints = std::move(loaded.points);
    result.production = std::move(loaded.productionSegments);
    result.live = std::move(replay.live);
    result.osmSource = source;
    result.graphEdges = replay.graphEdges;
    result.matchSeconds = replay.matchSeconds;
    // The status text is built before result is moved into setResult.
    const QString done = QStringLiteral("Done \u2014 OSM-first ") + number(static_cast<int64_t>(result.live.size())) +
                         QStringLiteral(" segs vs Ridgeloom ") +
                         number(static_cast<int64_t>(result.production.size())) + QStringLiteral(". OSM: ") + source +
                         QStringLiteral(".");
    setResult(std::move(result));
    setStatus(done);
    changeLoading(-1, std::nullopt);
}

// A second build while one is under way does nothing; otherwise it takes a fresh token before its
// first await, as the header requires.
QCoro::Task<void> MapMatchDebugModel::buildOfflineCache()
{
    if (building_) co_return;
    const QPointer<MapMatchDebugModel> self(this);
    buildToken_ = CancellationToken();
    const CancellationToken token = buildToken_;
    // Rides and config are copied so a rescan or a stepper change during the build does not alter
    // its loop.
    const std::vector<Ride> rides = rides_;
    const MatcherConfig config = config_;
    changeLoading(0, true);

    OSMMatchCache fresh;
    int64_t added = 0;
    int64_t withoutPoints = 0;
    const QString total = number(static_cast<int64_t>(rides.size()));
    for (size_t i = 0; i < rides.size(); ++i) {
        const Ride& ride = rides[i];
        setStatus(QStringLiteral("Building cache ") + number(static_cast<int64_t>(i + 1)) + QStringLiteral("/") +
                  total + QStringLiteral(": ") + ride.name + ellipsis);
        QFuture<ExportDecoder::Result> decoding = startDecode(ride.url, token);
        ExportDecoder::Result decoded = co_await decoding;
        if (!self || token.isCancelled()) co_return;
        // Unreadable archives are skipped without being counted; only tracks without fixes are
        // reported.
        if (!decoded) continue;
        ExportDecoder::Loaded* loaded = &decoded.value();
        if (loaded->points.empty()) {
            ++withoutPoints;
            continue;
        }

        // Between files, each network fetch waits for its turn; the first run of the loop only
        // waits if an earlier fetch was recorded.
        co_await waitForFetchTurn(token);
        if (!self || token.isCancelled()) co_return;
        const OverpassClient::Box box = boxOf(loaded->points);
        const auto started = Clock::now();
        OverpassClient::FetchOutcome fetched = co_await fetchRoads(box, token);
        if (!self) co_return;
        noteFetch(reachedNetwork(fetched), started);
        if (token.isCancelled()) co_return;
        if (!fetched) continue;

        QFuture<Replay> replaying = startReplay(std::move(fetched.value().ways), std::move(loaded->points), config);
        Replay replay = co_await replaying;
        if (!self || token.isCancelled()) co_return;
        // Votes go only into `fresh`; the store is untouched until the loop ends, so a cancelled
        // build writes no votes.
        fresh.record(replay.live);
        ++added;
    }

    // Merged into the in-memory cache, then the same rows are upserted; a failed save only adds a
    // sentence to the status line.
    store_.hydrate();
    store_.cache().merge(fresh);
    const bool saved = store_.upsert(fresh.rows());
    const QString info = QStringLiteral("Cache: ") + tileCountText() + QStringLiteral(" tiles persisted (added ") +
                         number(added) + QStringLiteral(" rides).");
    setCacheInfo(info);
    QString line = info;
    if (!saved)
        line += QLatin1Char(' ') + notSavedYetText(QStringLiteral("The new votes"),
                                                   QStringLiteral("The log in the Diagnostics window says why."), true);
    if (withoutPoints > 0) line += QStringLiteral(" Skipped ") + number(withoutPoints) + QStringLiteral(" without GPS points.");
    setStatus(line);
    changeLoading(0, false);

    // The selected ride is matched again so its cache-only naming reflects the new votes;
    // building_ is already false, so that run counts itself as usual.
    if (selected_) {
        Ride again = *selected_;
        co_await run(std::move(again));
    }
}

} // namespace ridgeloom
