/*
 * Finds parks along a route in two ways. The first reverse geocodes a few lookup points and takes
 * their park-like areas of interest. The second runs local searches near the centroid and scores
 * the results by the share of sampled route points lying near them. Names are compared through
 * placenames::comparisonKey and filtered by the isParkLike keywords. prepareLookups runs before
 * the per-point lookups so the geocoder can batch its area queries.
 */
#include "places/ParkDetectionService.h"

#include "places/ParkAreaGeocoder.h"

#include <QString>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <set>

#include "places/LocationCandidate.h"
#include "analysis/RideAnalysis.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/geocoding/CachingGeocoder.h"

namespace ridgeloom::ParkDetectionService {

namespace {

// Matched as substrings of the lowercased name. "Briones Regional Park" matches "regional park",
// but a name whose only keyword would be a plain "park" is not park-like.
constexpr const char* parkKeywords[] = {"preserve", "open space", "county park", "regional park", "state park",
                                        "national park", "wilderness", "forest", "recreation area"};
// Run one after another; results are kept in this order, and duplicates across queries are left
// for the callers to drop.
constexpr const char* searchQueries[] = {"park", "preserve", "open space"};

// Names seen within one call, compared as canonically equivalent texts.
class NameSet {
public:
    // Keys are comparison keys, so case still matters: "Mission Peak" and "mission peak" count as
    // two names.
    bool contains(const std::string& name) const { return keys_.count(placenames::comparisonKey(name)) > 0; }
    // False when the name was there already.
    bool insert(const std::string& name) { return keys_.insert(placenames::comparisonKey(name)).second; }

private:
    std::set<std::string> keys_;
};

struct Candidate {
    std::string name;
    double score = 0.0;
};

// The fraction of samples within nearRadiusMeters of the item's point; for example, 7 of 20
// samples near gives 0.35. No samples give 0.
double share(const geocoding::MapItem& item, const std::vector<RoutePoint>& samples)
{
    if (samples.empty()) return 0.0;
    const CodableCoordinate at{item.coordinate.latitude, item.coordinate.longitude};
    size_t near = 0;
    for (const RoutePoint& s : samples)
        if (RideAnalysis::distance(s.coordinate, at) <= nearRadiusMeters) ++near;
    return static_cast<double>(near) / static_cast<double>(samples.size());
}

[[nodiscard]] QCoro::Task<std::vector<geocoding::MapItem>> searchAll(CodableCoordinate center, Services& services)
{
    std::vector<geocoding::MapItem> all;
    // A failed search adds nothing, since localSearch turns a failure into an empty list; no pause
    // is taken between the three searches.
    for (const char* query : searchQueries) {
        std::vector<geocoding::MapItem> items = co_await localSearch(query, center, services);
        all.insert(all.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    co_return all;
}

// Tells the geocoder every lookup point first, so it can ask for their areas together.
[[nodiscard]] QCoro::Task<void> prepareLookups(const std::vector<CodableCoordinate>& points, Services& services)
{
    std::vector<geocoding::Coordinate> coordinates;
    for (const CodableCoordinate& p : points) coordinates.push_back({p.latitude, p.longitude});
    co_await services.geocoder.prepare(std::move(coordinates));
}

} // namespace

Services& Services::standard()
{
    // Built once, on the first call. Both geocoders get the same failure report, which logs a
    // warning under "Geocode".
    static Services services = [] {
        const geocoding::FailureReport logFailure = [](const std::string& request, const geocoding::GeocodingError& e) {
            PersistentLogger::shared().log(PersistentLogger::Level::warn, "Geocode", request + " failed: " + e.message);
        };
        geocoding::CachingGeocoder& places = geocoding::CachingGeocoder::shared();
        places.setFailureReport(logFailure);
        ParkAreaGeocoder& parks = ParkAreaGeocoder::shared();
        parks.setFailureReport(logFailure);
        // The pause is driven by the combined count of place requests and area queries.
        const auto requestsSent = [&places, &parks] { return places.requestsSent() + parks.queriesSent(); };
        const geocoding::Pause sleep = [](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(wait);
        };
        return Services{parks, places, geocoding::pauseAfterRequests(requestsSent, sleep), &places};
    }();
    return services;
}

bool isParkLike(const std::string& name)
{
    if (name.empty()) return false;
    const std::string lower = QString::fromStdString(name).toLower().toStdString();
    for (const char* keyword : parkKeywords)
        if (lower.find(keyword) != std::string::npos) return true;
    return false;
}

CodableCoordinate centroid(const std::vector<RoutePoint>& route)
{
    // A plain average of latitudes and longitudes; it expects a non-empty route.
    double lat = 0.0;
    double lon = 0.0;
    for (const RoutePoint& p : route) {
        lat += p.coordinate.latitude;
        lon += p.coordinate.longitude;
    }
    const auto n = static_cast<double>(route.size());
    return {lat / n, lon / n};
}

std::vector<CodableCoordinate> lookupPoints(const std::vector<RoutePoint>& route)
{
    std::vector<CodableCoordinate> points;
    if (route.empty()) return points;
    points.push_back(centroid(route));

    const CodableCoordinate first = route.front().coordinate;
    // Ties keep the earliest farthest point, since only a strictly greater distance replaces it.
    const RoutePoint* farthest = &route.front();
    double farthestDistance = 0.0;
    for (size_t i = 1; i < route.size(); ++i) {
        const double d = RideAnalysis::distance(first, route[i].coordinate);
        if (farthestDistance < d) {
            farthest = &route[i];
            farthestDistance = d;
        }
    }
    points.push_back(farthest->coordinate);

    std::vector<const RoutePoint*> byAltitude;
    for (const RoutePoint& p : route) byAltitude.push_back(&p);
    // Stable, so points of equal altitude keep route order, and with fewer than three points all
    // of them are taken. Up to five points result, and they can repeat: a one-point route gives
    // its centroid, then that point twice.
    std::stable_sort(byAltitude.begin(), byAltitude.end(),
                     [](const RoutePoint* a, const RoutePoint* b) { return a->altitude > b->altitude; });
    for (size_t i = 0; i < std::min<size_t>(3, byAltitude.size()); ++i) points.push_back(byAltitude[i]->coordinate);
    return points;
}

std::vector<RoutePoint> evenlySample(const std::vector<RoutePoint>& route, size_t n)
{
    if (n >= route.size()) return route;
    if (n == 0) return {};
    // Picks index floor(i * size / n). For 10 points and n = 4 the step is 2.5, so indices 0, 2, 5
    // and 7 are kept; the min keeps the index inside the route despite rounding.
    const double step = static_cast<double>(route.size()) / static_cast<double>(n);
    std::vector<RoutePoint> samples;
    samples.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto index = static_cast<size_t>(step * static_cast<double>(i));
        samples.push_back(route[std::min(route.size() - 1, index)]);
    }
    return samples;
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> parkArea(double latitude, double longitude, Services& services)
{
    const geocoding::Coordinate coordinate{latitude, longitude};
    const geocoding::PlacemarksOutcome answer = co_await services.geocoder.reverseGeocode(coordinate);
    if (!answer || answer->empty()) co_return std::nullopt;
    // Only the first placemark's areas are read, in their order; with ParkAreaGeocoder the place
    // service's own areas come before the Overpass ones.
    const auto& areas = answer->front().areasOfInterest;
    if (!areas) co_return std::nullopt;
    for (const std::string& area : *areas)
        if (isParkLike(area)) co_return area;
    co_return std::nullopt;
}

[[nodiscard]] QCoro::Task<std::vector<geocoding::MapItem>> localSearch(std::string query, CodableCoordinate center,
                                                                       Services& services)
{
    // The region is centred on center, with searchRegionMeters for both of its extents.
    const geocoding::Region region{{center.latitude, center.longitude}, searchRegionMeters, searchRegionMeters};
    geocoding::MapItemsOutcome answer = co_await services.search.search(std::move(query), region);
    if (!answer) co_return std::vector<geocoding::MapItem>{};
    co_return answer.value();
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> detectParkByGeocoding(std::vector<RoutePoint> route,
                                                                            Services& services)
{
    const std::vector<CodableCoordinate> points = lookupPoints(route);
    co_await prepareLookups(points, services);
    for (const CodableCoordinate& point : points) {
        std::optional<std::string> name = co_await parkArea(point.latitude, point.longitude, services);
        // The first point with a park-like area ends the loop without a pause; every miss, the
        // last one included, is followed by lookupPause.
        if (name) co_return name;
        co_await services.pause(lookupPause);
    }
    co_return std::nullopt;
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> detectParkBySearch(std::vector<RoutePoint> route,
                                                                         Services& services)
{
    const std::vector<geocoding::MapItem> items = co_await searchAll(centroid(route), services);

    NameSet seen;
    std::vector<const geocoding::MapItem*> parks;
    for (const geocoding::MapItem& item : items) {
        // The name is marked seen before the park-like test, so only the first result of each name
        // is considered.
        if (!item.name || !seen.insert(*item.name)) continue;
        if (isParkLike(*item.name)) parks.push_back(&item);
    }
    if (parks.empty()) co_return std::nullopt;

    const std::vector<RoutePoint> samples = evenlySample(route, scoringSamples);
    std::optional<std::string> best;
    double bestShare = 0.0;
    for (const geocoding::MapItem* item : parks) {
        const double s = share(*item, samples);
        // A later park replaces the best only with a strictly higher share, so ties keep the
        // earlier result; shares below minimumShare never win.
        if (s > bestShare && s >= minimumShare) {
            bestShare = s;
            best = *item->name;
        }
    }
    co_return best;
}

[[nodiscard]] QCoro::Task<std::optional<std::string>> detectPark(std::vector<RoutePoint> route, Services& services)
{
    // Short routes are neither geocoded nor searched. The route is copied into the geocoding step
    // and moved into the search.
    if (route.size() < minimumRoutePoints) co_return std::nullopt;
    std::optional<std::string> name = co_await detectParkByGeocoding(route, services);
    if (name) co_return name;
    co_return co_await detectParkBySearch(std::move(route), services);
}

[[nodiscard]] QCoro::Task<std::optional<std::vector<std::string>>> allParkAreas(std::vector<RoutePoint> route,
                                                                                Services& services)
{
    std::vector<std::string> names;
    NameSet seen;
    const std::vector<CodableCoordinate> points = lookupPoints(route);
    co_await prepareLookups(points, services);
    // Unlike detectParkByGeocoding, this asks every lookup point and collects names across all of
    // them.
    for (const CodableCoordinate& point : points) {
        const geocoding::Coordinate coordinate{point.latitude, point.longitude};
        const geocoding::PlacemarksOutcome answer = co_await services.geocoder.reverseGeocode(coordinate);
        if (answer && !answer->empty() && answer->front().areasOfInterest) {
            for (const std::string& area : *answer->front().areasOfInterest)
                if (isParkLike(area) && seen.insert(area)) names.push_back(area);
        }
        co_await services.pause(lookupPause);
    }
    // Gives nothing, rather than an empty list, when no park-like area was found.
    if (names.empty()) co_return std::nullopt;
    co_return names;
}

[[nodiscard]] QCoro::Task<std::vector<std::string>> parkCandidates(std::vector<RoutePoint> route, Services& services)
{
    if (route.size() < minimumRoutePoints) co_return std::vector<std::string>{};

    NameSet seen;
    std::vector<Candidate> candidates;

    const std::optional<std::vector<std::string>> areas = co_await allParkAreas(route, services);
    if (areas) {
        for (const std::string& name : *areas)
            if (seen.insert(name)) candidates.push_back({name, 1.0});
    }

    const std::vector<geocoding::MapItem> items = co_await searchAll(centroid(route), services);
    const std::vector<RoutePoint> samples = evenlySample(route, scoringSamples);
    for (const geocoding::MapItem& item : items) {
        if (!item.name || !isParkLike(*item.name)) continue;
        // A name whose first result falls short stays seen, so a later result of that name is not scored.
        if (!seen.insert(*item.name)) continue;
        const double s = share(item, samples);
        if (s >= minimumShare) candidates.push_back({*item.name, s});
    }

    // Highest score first: areas A and B at 1.0 with search results C at 0.4 and D at 0.7 come out
    // as A, B, D, C.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<std::string> names;
    for (Candidate& c : candidates) names.push_back(std::move(c.name));
    co_return names;
}

} // namespace ridgeloom::ParkDetectionService
