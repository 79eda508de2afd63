#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ModelContext.h"
#include "platform/data/PersistentModel.h"
#include "platform/data/Predicate.h"
#include "store/ActivityType.h"
#include "store/RoutePoint.h"
#include "store/TrailSegment.h"
#include "store/WeatherSnapshot.h"

namespace ridgeloom {

class RidePhoto;
using data::Blob;

// A decoded series, shared without copying between every reader of the same stored bytes.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// Decoded series of one ride, each kept with the exact blob bytes it came from. A slot is valid exactly as
// long as the stored bytes are equal to its key; an unreadable blob caches the empty list under its bytes.
class BlobDecodeCache {
public:
    template <class T>
    struct Slot {
        std::optional<Blob> key;
        SharedList<T> value;
    };

    Slot<RoutePoint> route;
    Slot<HeartRateSample> heartRate;
    Slot<PowerSample> power;
    Slot<CadenceSample> cadence;
    Slot<TrailSegment> segments;
    Slot<CodableCoordinate> coordinates;

    // The list for `blob`, computing it with `compute` when the slot does not hold these bytes.
    template <class T, class Compute>
    static SharedList<T> value(Slot<T>& slot, const std::optional<Blob>& blob, Compute compute)
    {
        if (!blob) {
            slot = {};
            return std::make_shared<const std::vector<T>>();
        }
        if (slot.key && slot.value && *slot.key == *blob) return slot.value;
        std::optional<std::vector<T>> computed = compute(*blob);
        slot.key = *blob;
        slot.value = std::make_shared<const std::vector<T>>(computed ? std::move(*computed) : std::vector<T>{});
        return slot.value;
    }
};

// A stored activity: a ride, run, walk or any other kind. Its series are kept as blobs (plain JSON arrays, or
// the marker byte 0x00 and raw DEFLATE) and read through a per-object decode cache.
class PersistedRide final : public data::PersistentModel {
public:
    enum Property {
        P_rideID, P_date, P_duration, P_distance, P_elevationGain, P_averageHeartRate, P_maxHeartRate, P_calories,
        P_activeTime, P_routeData, P_heartRateData, P_healthKitUUID, P_activityType, P_importSource, P_deletedAt,
        P_stravaActivityId, P_startWeatherData, P_endWeatherData, P_city, P_startElevation, P_notes, P_averagePower,
        P_maxPower, P_averageCadence, P_averageStepCadence, P_maxStepCadence, P_powerData, P_cadenceData,
        P_segmentsData, P_preRegeocodeSegmentsData, P_mapCenterLat, P_mapCenterLon, P_mapSpanLat, P_mapSpanLon,
        P_trimmedAt, P_preTrimBackup, P_appVersion, propertyCount
    };

    // Typed handles for predicates and sort orders.
    struct Attr {
        template <class T>
        using K = data::Key<PersistedRide, T>;
        static constexpr K<Uuid> rideID{P_rideID};
        static constexpr K<Date> date{P_date};
        static constexpr K<double> duration{P_duration};
        static constexpr K<double> distance{P_distance};
        static constexpr K<std::string> activityType{P_activityType};
        static constexpr K<std::string> importSource{P_importSource};
        static constexpr K<Date> deletedAt{P_deletedAt};
        static constexpr K<std::string> stravaActivityId{P_stravaActivityId};
        static constexpr K<std::string> city{P_city};
        static constexpr K<Date> trimmedAt{P_trimmedAt};
        static constexpr K<Blob> routeData{P_routeData}; // for presence tests: a query never loads it
    };

    static const data::EntityDescriptor& entity();
    const data::EntityDescriptor& entityDescriptor() const override { return entity(); }

    // Every property at its initial value: a fresh rideID, `date` now, numbers 0, the rest absent.
    PersistedRide();
    // The twenty-value initialiser; every other property keeps its initial value.
    PersistedRide(Uuid rideID, Date date, double duration, double distance, double elevationGain,
                  double averageHeartRate, double maxHeartRate, double calories, double activeTime,
                  std::optional<Blob> routeData, std::optional<Blob> heartRateData, std::optional<Uuid> healthKitUUID,
                  std::optional<std::string> activityType, std::optional<std::string> importSource,
                  std::optional<Date> deletedAt, std::optional<std::string> stravaActivityId,
                  std::optional<Blob> startWeatherData, std::optional<Blob> endWeatherData,
                  std::optional<std::string> city, std::optional<double> startElevation);

    RIDGELOOM_PROPERTY(Uuid, rideID, setRideID, P_rideID);
    RIDGELOOM_PROPERTY(Date, date, setDate, P_date);
    RIDGELOOM_PROPERTY(double, duration, setDuration, P_duration) = 0.0;
    RIDGELOOM_PROPERTY(double, distance, setDistance, P_distance) = 0.0;
    RIDGELOOM_PROPERTY(double, elevationGain, setElevationGain, P_elevationGain) = 0.0;
    RIDGELOOM_PROPERTY(double, averageHeartRate, setAverageHeartRate, P_averageHeartRate) = 0.0;
    RIDGELOOM_PROPERTY(double, maxHeartRate, setMaxHeartRate, P_maxHeartRate) = 0.0;
    RIDGELOOM_PROPERTY(double, calories, setCalories, P_calories) = 0.0;
    RIDGELOOM_PROPERTY(double, activeTime, setActiveTime, P_activeTime) = 0.0;
    RIDGELOOM_BLOB_PROPERTY(routeData, setRouteData, P_routeData);
    RIDGELOOM_BLOB_PROPERTY(heartRateData, setHeartRateData, P_heartRateData);
    RIDGELOOM_PROPERTY(std::optional<Uuid>, healthKitUUID, setHealthKitUUID, P_healthKitUUID);
    RIDGELOOM_PROPERTY(std::optional<std::string>, activityType, setActivityType, P_activityType);
    RIDGELOOM_PROPERTY(std::optional<std::string>, importSource, setImportSource, P_importSource);
    RIDGELOOM_PROPERTY(std::optional<Date>, deletedAt, setDeletedAt, P_deletedAt);
    RIDGELOOM_PROPERTY(std::optional<std::string>, stravaActivityId, setStravaActivityId, P_stravaActivityId);
    RIDGELOOM_BLOB_PROPERTY(startWeatherData, setStartWeatherData, P_startWeatherData);
    RIDGELOOM_BLOB_PROPERTY(endWeatherData, setEndWeatherData, P_endWeatherData);
    RIDGELOOM_PROPERTY(std::optional<std::string>, city, setCity, P_city);
    RIDGELOOM_PROPERTY(std::optional<double>, startElevation, setStartElevation, P_startElevation);
    RIDGELOOM_PROPERTY(std::optional<std::string>, notes, setNotes, P_notes);
    RIDGELOOM_PROPERTY(double, averagePower, setAveragePower, P_averagePower) = 0.0;
    RIDGELOOM_PROPERTY(double, maxPower, setMaxPower, P_maxPower) = 0.0;
    RIDGELOOM_PROPERTY(double, averageCadence, setAverageCadence, P_averageCadence) = 0.0;
    RIDGELOOM_PROPERTY(double, averageStepCadence, setAverageStepCadence, P_averageStepCadence) = 0.0;
    RIDGELOOM_PROPERTY(double, maxStepCadence, setMaxStepCadence, P_maxStepCadence) = 0.0;
    RIDGELOOM_BLOB_PROPERTY(powerData, setPowerData, P_powerData);
    RIDGELOOM_BLOB_PROPERTY(cadenceData, setCadenceData, P_cadenceData);
    RIDGELOOM_BLOB_PROPERTY(segmentsData, setSegmentsData, P_segmentsData);
    RIDGELOOM_BLOB_PROPERTY(preRegeocodeSegmentsData, setPreRegeocodeSegmentsData, P_preRegeocodeSegmentsData);
    RIDGELOOM_PROPERTY(std::optional<double>, mapCenterLat, setMapCenterLat, P_mapCenterLat);
    RIDGELOOM_PROPERTY(std::optional<double>, mapCenterLon, setMapCenterLon, P_mapCenterLon);
    RIDGELOOM_PROPERTY(std::optional<double>, mapSpanLat, setMapSpanLat, P_mapSpanLat);
    RIDGELOOM_PROPERTY(std::optional<double>, mapSpanLon, setMapSpanLon, P_mapSpanLon);
    RIDGELOOM_PROPERTY(std::optional<Date>, trimmedAt, setTrimmedAt, P_trimmedAt);
    RIDGELOOM_BLOB_PROPERTY(preTrimBackup, setPreTrimBackup, P_preTrimBackup);
    RIDGELOOM_PROPERTY(std::optional<std::string>, appVersion, setAppVersion, P_appVersion);

public:
    // Whether the activity is in the history. A person's delete (the sidebar's, an archive's deleted activity)
    // sets `deletedAt` and keeps the row; Delete All and a replacing import take the row from the store. Either
    // way the activity is gone: every run, count and list asks this, each time it looks an activity up.
    bool isLive() const { return !isDeleted() && !deletedAt(); }
    // The same test for a query: the store's rows of live activities (the context leaves out those it deleted).
    static data::Predicate<PersistedRide> live() { return Attr::deletedAt.isNull(); }
    // The same as an SQL condition, for the statements that read the store file without the context.
    static constexpr const char* liveCondition = "\"deletedAt\" IS NULL";

    // The activity type named by `activityType`, exactly; nothing when absent or unknown.
    std::optional<ActivityType> activity() const;

    // Decoded series (empty when the blob is absent, empty or unreadable), cached by blob bytes.
    SharedList<RoutePoint> routePoints() const;
    SharedList<HeartRateSample> heartRateSamples() const;
    SharedList<PowerSample> powerSamples() const;
    SharedList<CadenceSample> cadenceSamples() const;
    SharedList<TrailSegment> segments() const;
    SharedList<CodableCoordinate> coordinates() const;

    std::optional<WeatherSnapshot> startWeather() const;
    std::optional<WeatherSnapshot> endWeather() const;

    // Encode, compress and store a series; an empty list leaves the blob absent. A list that cannot be
    // encoded (a non-finite number) keeps the stored blob, logs the failure and returns false.
    bool setRoutePoints(const std::vector<RoutePoint>& points);
    bool setHeartRateSamples(const std::vector<HeartRateSample>& samples);
    bool setPowerSamples(const std::vector<PowerSample>& samples);
    bool setSegments(const std::vector<TrailSegment>& segments);

    bool hasPreRegeocodeSegments() const { return preRegeocodeSegmentsData().has_value(); }
    // Puts the segment list kept from before the last re-geocode back, bytes unchanged, and clears it.
    void restorePreRegeocodeSegments();

    // The ride's photos, from its context (none when it is not in one).
    std::vector<std::shared_ptr<RidePhoto>> photos() const;
    // The photos by ascending sortOrder; equal orders keep the relationship's order.
    std::vector<std::shared_ptr<RidePhoto>> sortedPhotos() const;

    // Uncached decoders.
    template <class T>
    static std::optional<std::vector<T>> decodeBlob(const std::optional<Blob>& blob);

private:
    template <class T>
    bool storeSeries(const std::vector<T>& list, void (PersistedRide::*setter)(std::optional<Blob>),
                     BlobDecodeCache::Slot<T>& slot, const char* what);

    mutable BlobDecodeCache decodeCache_;
};

// Sorts photos by ascending sortOrder, keeping the order of equal ones.
void sortPhotosBySortOrder(std::vector<std::shared_ptr<RidePhoto>>& photos);

} // namespace ridgeloom
