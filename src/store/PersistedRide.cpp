/*
 * Builds the stored descriptions of PersistedRide and RidePhoto, plus the ride's access to its
 * series and photos. A series setter encodes the list to JSON, compresses it with compressBlob,
 * stores the bytes and seeds the matching BlobDecodeCache slot with the list. A series getter
 * returns the slot's list while the stored blob still equals the slot's key, and otherwise decodes
 * through decodeSeriesBlob. A photo links to its ride by the ride's model id: the ride finds its
 * photos by querying its context on that id, and the photo resolves its ride through the same
 * context.
 */
#include "store/PersistedRide.h"

#include <algorithm>
#include <cassert>

#include "diagnostics/PersistentLogger.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"

namespace ridgeloom {

using data::PropertyKind;

const data::EntityDescriptor& PersistedRide::entity()
{
    // Built once, on the first call; a function-local static is initialised exactly once even when
    // threads race to it.
    static const data::EntityDescriptor descriptor = [] {
        using R = PersistedRide;
        data::EntityDescriptor d;
        d.name = "PersistedRide";
        // Each property is added with its enum index, and the assert checks that the index equals
        // its position, so this list must follow the Property enum order. The index goes unused
        // when asserts are compiled out.
        auto add = [&d]([[maybe_unused]] int index, data::PropertyDescriptor p) {
            assert(index == static_cast<int>(d.properties.size()));
            d.properties.push_back(std::move(p));
        };
        add(P_rideID, data::property<&R::rideID_>("rideID", PropertyKind::uuid));
        add(P_date, data::property<&R::date_>("date", PropertyKind::date));
        add(P_duration, data::property<&R::duration_>("duration", PropertyKind::real));
        add(P_distance, data::property<&R::distance_>("distance", PropertyKind::real));
        add(P_elevationGain, data::property<&R::elevationGain_>("elevationGain", PropertyKind::real));
        add(P_averageHeartRate, data::property<&R::averageHeartRate_>("averageHeartRate", PropertyKind::real));
        add(P_maxHeartRate, data::property<&R::maxHeartRate_>("maxHeartRate", PropertyKind::real));
        add(P_calories, data::property<&R::calories_>("calories", PropertyKind::real));
        add(P_activeTime, data::property<&R::activeTime_>("activeTime", PropertyKind::real));
        add(P_routeData, data::property<&R::routeData_>("routeData", PropertyKind::blob));
        add(P_heartRateData, data::property<&R::heartRateData_>("heartRateData", PropertyKind::blob));
        add(P_healthKitUUID, data::property<&R::healthKitUUID_>("healthKitUUID", PropertyKind::uuid));
        add(P_activityType, data::property<&R::activityType_>("activityType", PropertyKind::text));
        add(P_importSource, data::property<&R::importSource_>("importSource", PropertyKind::text));
        add(P_deletedAt, data::property<&R::deletedAt_>("deletedAt", PropertyKind::date));
        add(P_stravaActivityId, data::property<&R::stravaActivityId_>("stravaActivityId", PropertyKind::text));
        add(P_startWeatherData, data::property<&R::startWeatherData_>("startWeatherData", PropertyKind::blob));
        add(P_endWeatherData, data::property<&R::endWeatherData_>("endWeatherData", PropertyKind::blob));
        add(P_city, data::property<&R::city_>("city", PropertyKind::text));
        add(P_startElevation, data::property<&R::startElevation_>("startElevation", PropertyKind::real));
        add(P_notes, data::property<&R::notes_>("notes", PropertyKind::text));
        add(P_averagePower, data::property<&R::averagePower_>("averagePower", PropertyKind::real));
        add(P_maxPower, data::property<&R::maxPower_>("maxPower", PropertyKind::real));
        add(P_averageCadence, data::property<&R::averageCadence_>("averageCadence", PropertyKind::real));
        add(P_averageStepCadence, data::property<&R::averageStepCadence_>("averageStepCadence", PropertyKind::real));
        add(P_maxStepCadence, data::property<&R::maxStepCadence_>("maxStepCadence", PropertyKind::real));
        add(P_powerData, data::property<&R::powerData_>("powerData", PropertyKind::blob));
        add(P_cadenceData, data::property<&R::cadenceData_>("cadenceData", PropertyKind::blob));
        add(P_segmentsData, data::property<&R::segmentsData_>("segmentsData", PropertyKind::blob));
        add(P_preRegeocodeSegmentsData,
            data::property<&R::preRegeocodeSegmentsData_>("preRegeocodeSegmentsData", PropertyKind::blob));
        add(P_mapCenterLat, data::property<&R::mapCenterLat_>("mapCenterLat", PropertyKind::real));
        add(P_mapCenterLon, data::property<&R::mapCenterLon_>("mapCenterLon", PropertyKind::real));
        add(P_mapSpanLat, data::property<&R::mapSpanLat_>("mapSpanLat", PropertyKind::real));
        add(P_mapSpanLon, data::property<&R::mapSpanLon_>("mapSpanLon", PropertyKind::real));
        add(P_trimmedAt, data::property<&R::trimmedAt_>("trimmedAt", PropertyKind::date));
        add(P_preTrimBackup, data::property<&R::preTrimBackup_>("preTrimBackup", PropertyKind::blob));
        add(P_appVersion, data::property<&R::appVersion_>("appVersion", PropertyKind::text));
        // Lists deletedAt and date by their property names, so renaming either property means
        // changing it here too.
        d.indexes = {{"deletedAt", "date"}};
        // Rows are made through the default constructor, which gives a fresh random rideID and the
        // current date.
        d.make = [] { return std::make_shared<PersistedRide>(); };
        return d;
    }();
    return descriptor;
}

PersistedRide::PersistedRide() : rideID_(Uuid::random()), date_(Date::now()) {}

PersistedRide::PersistedRide(Uuid rideID, Date date, double duration, double distance, double elevationGain,
                             double averageHeartRate, double maxHeartRate, double calories, double activeTime,
                             std::optional<Blob> routeData, std::optional<Blob> heartRateData,
                             std::optional<Uuid> healthKitUUID, std::optional<std::string> activityType,
                             std::optional<std::string> importSource, std::optional<Date> deletedAt,
                             std::optional<std::string> stravaActivityId, std::optional<Blob> startWeatherData,
                             std::optional<Blob> endWeatherData, std::optional<std::string> city,
                             std::optional<double> startElevation)
    : rideID_(rideID), date_(date), duration_(duration), distance_(distance), elevationGain_(elevationGain),
      averageHeartRate_(averageHeartRate), maxHeartRate_(maxHeartRate), calories_(calories), activeTime_(activeTime),
      routeData_(std::move(routeData)), heartRateData_(std::move(heartRateData)), healthKitUUID_(healthKitUUID),
      activityType_(std::move(activityType)), importSource_(std::move(importSource)), deletedAt_(deletedAt),
      stravaActivityId_(std::move(stravaActivityId)), startWeatherData_(std::move(startWeatherData)),
      endWeatherData_(std::move(endWeatherData)), city_(std::move(city)), startElevation_(startElevation)
{
}

std::optional<ActivityType> PersistedRide::activity() const
{
    // Absent text gives nothing without consulting ActivityType; a present but unknown raw value
    // is left to fromRawValue.
    if (!activityType_) return std::nullopt;
    return ActivityType::fromRawValue(*activityType_);
}

template <class T>
std::optional<std::vector<T>> PersistedRide::decodeBlob(const std::optional<Blob>& blob)
{
    // An absent blob and a zero-length one both give nothing, so the codec never sees empty input.
    // Other bytes go to decodeSeriesBlob, which reads plain JSON directly and first inflates
    // marker-prefixed bytes within blobReadLimit.
    if (!blob || blob->empty()) return std::nullopt;
    return decodeSeriesBlob<T>(blob->view());
}

SharedList<RoutePoint> PersistedRide::routePoints() const
{
    // Each call compares the whole stored blob with the slot's key. Once the bytes change, the
    // next call decodes once and later calls share that same vector.
    return BlobDecodeCache::value(decodeCache_.route, routeData(), decodeBlob<RoutePoint>);
}

SharedList<HeartRateSample> PersistedRide::heartRateSamples() const
{
    return BlobDecodeCache::value(decodeCache_.heartRate, heartRateData(), decodeBlob<HeartRateSample>);
}

SharedList<PowerSample> PersistedRide::powerSamples() const
{
    return BlobDecodeCache::value(decodeCache_.power, powerData(), decodeBlob<PowerSample>);
}

SharedList<CadenceSample> PersistedRide::cadenceSamples() const
{
    return BlobDecodeCache::value(decodeCache_.cadence, cadenceData(), decodeBlob<CadenceSample>);
}

SharedList<TrailSegment> PersistedRide::segments() const
{
    return BlobDecodeCache::value(decodeCache_.segments, segmentsData(), decodeBlob<TrailSegment>);
}

SharedList<CodableCoordinate> PersistedRide::coordinates() const
{
    // Keyed on the route blob like routePoints, but built from routePoints' cached list rather
    // than from the bytes passed in, so one decode serves both. An unreadable route also yields an
    // empty coordinate list.
    return BlobDecodeCache::value(decodeCache_.coordinates, routeData(), [this](const Blob&) {
        const auto route = routePoints();
        std::vector<CodableCoordinate> coords;
        coords.reserve(route->size());
        for (const RoutePoint& p : *route) coords.push_back(p.coordinate);
        return std::optional<std::vector<CodableCoordinate>>(std::move(coords));
    });
}

namespace {

// No caching here: each startWeather or endWeather call parses the stored JSON again.
std::optional<WeatherSnapshot> weather(const std::optional<Blob>& blob)
{
    if (!blob) return std::nullopt;
    return WeatherSnapshot::fromJSON(blob->view());
}

} // namespace

std::optional<WeatherSnapshot> PersistedRide::startWeather() const { return weather(startWeatherData()); }
std::optional<WeatherSnapshot> PersistedRide::endWeather() const { return weather(endWeatherData()); }

template <class T>
bool PersistedRide::storeSeries(const std::vector<T>& list, void (PersistedRide::*setter)(std::optional<Blob>),
                                BlobDecodeCache::Slot<T>& slot, const char* what)
{
    // An empty list clears the blob and leaves the slot alone; the next read sees an absent blob
    // and resets the slot itself.
    if (list.empty()) {
        (this->*setter)(std::nullopt);
        return true;
    }
    // The JSON lives in the encoder's per-thread buffer, so it has to be consumed, which
    // compressBlob does by copying it, before anything else on this thread encodes.
    const auto json = series::encodeToThreadBuffer(std::span<const T>(list));
    if (!json) {
        // Never replace a stored series with nothing because one value could not be written.
        PersistentLogger::shared().log(PersistentLogger::Level::error, "Persistence",
                                       std::string("Could not encode the ") + what +
                                           " of activity " + rideID_.uuidString() + "; the stored series is kept");
        return false;
    }
    // compressBlob returns the JSON unchanged when it is below blobCompressionThreshold, when no
    // compressor could be made or when compression writes nothing, so the stored bytes may be
    // plain JSON.
    Blob blob(compressBlob(*json));
    // The list is exactly what these bytes decode to, so the cache can start with it.
    slot.key = blob;
    // Copies the caller's list, so later changes to that list do not reach the cache.
    slot.value = std::make_shared<const std::vector<T>>(list);
    (this->*setter)(std::move(blob));
    return true;
}

bool PersistedRide::setRoutePoints(const std::vector<RoutePoint>& points)
{
    // The label only names the series in the failure log.
    return storeSeries(points, &PersistedRide::setRouteData, decodeCache_.route, "route");
}

bool PersistedRide::setHeartRateSamples(const std::vector<HeartRateSample>& samples)
{
    return storeSeries(samples, &PersistedRide::setHeartRateData, decodeCache_.heartRate, "heart-rate series");
}

bool PersistedRide::setPowerSamples(const std::vector<PowerSample>& samples)
{
    return storeSeries(samples, &PersistedRide::setPowerData, decodeCache_.power, "power series");
}

bool PersistedRide::setSegments(const std::vector<TrailSegment>& segments)
{
    return storeSeries(segments, &PersistedRide::setSegmentsData, decodeCache_.segments, "segments");
}

void PersistedRide::restorePreRegeocodeSegments()
{
    // The kept bytes move back untouched, without decoding; if they differ from the slot's key,
    // the segments getter decodes them on its next read.
    auto kept = preRegeocodeSegmentsData();
    if (!kept) return;
    setSegmentsData(std::move(kept));
    // Clearing afterwards makes hasPreRegeocodeSegments false, so a second call does nothing.
    setPreRegeocodeSegmentsData(std::nullopt);
}

std::vector<std::shared_ptr<RidePhoto>> PersistedRide::photos() const
{
    // A ride outside any context has no photos to find. A failed fetch also gives an empty list,
    // so callers cannot tell either case from having no photos.
    data::ModelContext* context = modelContext();
    if (context == nullptr) return {};
    data::FetchDescriptor<RidePhoto> d;
    // Matches photos whose ride reference holds this ride's model id, which is the value
    // RidePhoto::setRide stores.
    d.predicate = RidePhoto::Attr::ride == persistentModelID().id;
    auto r = context->fetch(d);
    if (!r) return {};
    return std::move(*r);
}

std::vector<std::shared_ptr<RidePhoto>> PersistedRide::sortedPhotos() const
{
    auto list = photos();
    // Sorts the fetched copy; for example, sortOrders 2, 1, 2 come back as 1, then the two 2s in
    // their fetched order.
    sortPhotosBySortOrder(list);
    return list;
}

void sortPhotosBySortOrder(std::vector<std::shared_ptr<RidePhoto>>& photos)
{
    std::stable_sort(photos.begin(), photos.end(),
                     [](const auto& a, const auto& b) { return a->sortOrder() < b->sortOrder(); });
}

// ---- RidePhoto ----

const data::EntityDescriptor& RidePhoto::entity()
{
    // Unlike PersistedRide's descriptor, only the total is asserted here, so the order of this
    // list must match RidePhoto's property indexes by hand; setRide, for one, reports its write by
    // P_ride.
    static const data::EntityDescriptor descriptor = [] {
        using P = RidePhoto;
        data::EntityDescriptor d;
        d.name = "RidePhoto";
        // The ride reference names its target through a function returning PersistedRide's
        // descriptor, not through the descriptor itself.
        d.properties = {
            data::property<&P::photoID_>("photoID", PropertyKind::uuid),
            data::property<&P::imageData_>("imageData", PropertyKind::blob),
            data::property<&P::thumbnailData_>("thumbnailData", PropertyKind::blob),
            data::property<&P::caption_>("caption", PropertyKind::text),
            data::property<&P::captureDate_>("captureDate", PropertyKind::date),
            data::property<&P::latitude_>("latitude", PropertyKind::real),
            data::property<&P::longitude_>("longitude", PropertyKind::real),
            data::property<&P::sortOrder_>("sortOrder", PropertyKind::integer),
            data::property<&P::ride_>("ride", PropertyKind::reference,
                                      +[]() -> const data::EntityDescriptor* { return &PersistedRide::entity(); }),
        };
        assert(d.properties.size() == propertyCount);
        d.make = [] { return std::make_shared<RidePhoto>(); };
        return d;
    }();
    return descriptor;
}

// Each photo gets a fresh random photoID and no ride; setRide links it.
RidePhoto::RidePhoto(std::optional<Blob> imageData, std::optional<Blob> thumbnailData, std::optional<std::string> caption,
                     std::optional<Date> captureDate, std::optional<double> latitude, std::optional<double> longitude,
                     int64_t sortOrder)
    : photoID_(Uuid::random()), imageData_(std::move(imageData)), thumbnailData_(std::move(thumbnailData)),
      caption_(std::move(caption)), captureDate_(captureDate), latitude_(latitude), longitude_(longitude),
      sortOrder_(sortOrder)
{
}

std::shared_ptr<PersistedRide> RidePhoto::ride() const
{
    // Without a stored ride id or a context there is nothing to resolve; otherwise the context
    // looks the ride up by entity and id.
    if (!ride_ || modelContext() == nullptr) return nullptr;
    return modelContext()->model<PersistedRide>({&PersistedRide::entity(), *ride_});
}

void RidePhoto::setRide(const std::shared_ptr<PersistedRide>& ride)
{
    // A ride whose model id is not valid clears the link instead of storing it, so a photo linked
    // before its ride has a valid id ends up with no ride.
    if (ride && ride->persistentModelID().isValid()) ride_ = ride->persistentModelID().id;
    else ride_.reset();
    // The write is reported either way, including when the link is cleared.
    didWrite(P_ride);
}

} // namespace ridgeloom
