#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "places/ParkDetectionService.h"
#include "store/RoutePoint.h"
#include "platform/Expected.h"
#include "platform/data/ModelContext.h"
#include "store/RideHistoryQuery.h"
#include "usecases/ActionPause.h"
#include "usecases/RunState.h"
#include "usecases/TaskHandle.h"

namespace ridgeloom {

class PersistedRide;
class PersistentLogger;

// The fields of geocoding: what the status bar's geocoding row shows.
struct GeocodingFields {
    bool isGeocoding = false;
    QString geocodeProgress;
    int geocodeCurrent = 0;
    int geocodeTotal = 0;
    std::optional<TaskHandle> geocodeTask;
};
class GeocodingRun;
using GeocodingState = RunState<GeocodingFields, GeocodingRun>;

// Naming the place (a park or a city) of every activity without one, of every activity, or of one activity,
// without a window. The runs go on the main thread, one activity at a time, and show their progress in
// `state` (the status bar's row); cancelling the task in `geocodeTask` stops them at their next check.
//
// Every run carries a generation number. Only the newest run writes the geocoding fields, and only until it
// is aborted: an older run still stores the names it finds, logs and reloads the year summaries, but never
// overwrites the state of a newer one, and its delayed clearing never empties a newer text.
class GeocodingRun : public QObject {
    Q_OBJECT
public:
    // Why a lookup gave no name although a name may exist: a request failed. `connection` when the service
    // could not be reached at all (no connection, a time-out), as opposed to an answer it could not give.
    struct LookupFailure {
        QString reason;
        bool connection = false;
    };

    // The place lookups the actions use. A failed lookup is an answer without a name; the first request
    // failure since the last `takeFailure` tells why. Each lookup is a non-virtual function over the protected
    // virtual one a service implements, so that the build refuses a lookup called and never awaited (g++ 12
    // forgets `[[nodiscard]]` on a call through a virtual function).
    class PlaceNaming {
    public:
        virtual ~PlaceNaming() = default;
        [[nodiscard]] QCoro::Task<std::optional<std::string>> detectPark(std::vector<RoutePoint> route)
        {
            return doDetectPark(std::move(route));
        }
        [[nodiscard]] QCoro::Task<std::optional<std::string>> cityName(std::vector<RoutePoint> route)
        {
            return doCityName(std::move(route));
        }
        [[nodiscard]] QCoro::Task<std::optional<std::string>> bestLocationName(std::vector<RoutePoint> route)
        {
            return doBestLocationName(std::move(route));
        }
        // The first request failure since the last call, which clears it.
        virtual std::optional<LookupFailure> takeFailure() { return std::nullopt; }

    protected:
        [[nodiscard]] virtual QCoro::Task<std::optional<std::string>> doDetectPark(std::vector<RoutePoint> route) = 0;
        [[nodiscard]] virtual QCoro::Task<std::optional<std::string>> doCityName(std::vector<RoutePoint> route) = 0;
        [[nodiscard]] virtual QCoro::Task<std::optional<std::string>>
        doBestLocationName(std::vector<RoutePoint> route) = 0;
    };

    // Park detection and location naming over the given place services (the app's own when null).
    class PlaceNamingServices final : public PlaceNaming {
    public:
        explicit PlaceNamingServices(ParkDetectionService::Services* services = nullptr);
        ~PlaceNamingServices() override;
        std::optional<LookupFailure> takeFailure() override;

    protected:
        [[nodiscard]] QCoro::Task<std::optional<std::string>> doDetectPark(std::vector<RoutePoint> route) override;
        [[nodiscard]] QCoro::Task<std::optional<std::string>> doCityName(std::vector<RoutePoint> route) override;
        [[nodiscard]] QCoro::Task<std::optional<std::string>> doBestLocationName(std::vector<RoutePoint> route) override;

    private:
        class Recorder;
        ParkDetectionService::Services& services();
        ParkDetectionService::Services* services_;
        std::unique_ptr<Recorder> recorder_;
    };

    // A batch stops after this many activities in a row whose lookups could not reach the service.
    static constexpr int connectionFailuresToStop = 3;

    struct Options {
        PlaceNaming* naming = nullptr; // the app's place services when null
        ActionSleeper sleep;           // pauseUnlessCancelled when empty
    };

    enum class Mode { missing, all };

    static constexpr std::chrono::milliseconds pauseAfterRide{1000};
    static constexpr std::chrono::milliseconds doneMessageTime{3000};
    static constexpr std::chrono::milliseconds nothingMessageTime{2000};
    static constexpr std::chrono::milliseconds selectedResultTime{2000};

    GeocodingRun(data::ModelContext& context, PersistentLogger& log, GeocodingState& state, Options options,
                   QObject* parent = nullptr);
    ~GeocodingRun() override;

    // Replace the place lookups (the app's place services when null) or the pause. For a window whose actions
    // were made before the test could give them.
    void setPlaceNaming(PlaceNaming* naming);
    void setSleeper(ActionSleeper sleep) { sleep_ = std::move(sleep); }

    // "Geocode Missing" (false) and "Re-geocode All" (true): sets the start state and starts the batch;
    // returns at once.
    void startBatchGeocode(bool regeocodeAll);
    // "Re-geocode Selected": one lookup for `ride`; nothing when its route is empty.
    void regeocode(const PersistedRide& ride);
    // "Abort" in the status bar: cancels the task in `geocodeTask` and empties the geocoding fields at once; the
    // run stops at its next check and writes them no more.
    void abort();

    static QString startText(bool regeocodeAll);
    static QString progressText(int current, int total); // "Geocoding <i> of <n>…"
    // "Done — geocoded <n> ride(s).", and " <m> deleted meanwhile." when activities of the batch were deleted after
    // it began, before their turn or while their place was looked up.
    static QString doneText(int processed, int deletedMeanwhile = 0);
    static QString stoppedText(const QString& reason);   // "Stopped — the geocoder cannot be reached (<reason>)."
    static QString notSavedText(const QString& reason);  // "Stopped — the name found last is not saved yet: <reason> …"

signals:
    // Names were stored (or a batch ended): the year summaries are due for a reload.
    void namesChanged();
    // A batch stopped because the service could not be reached (stoppedText) or a name's save failed
    // (notSavedText: the name waits in the context for the next save that works); `text` says so, for an alert.
    void stopped(const QString& text);
    // A batch ended having left out activities the store could not read: `text` counts and names them after the
    // done text, for an alert. (A batch that stopped names them in its `stopped` text instead.)
    void activitiesLeftOut(const QString& text);
    // A batch ran its end step (also when it was aborted), or found nothing to do, or its fetch failed.
    void batchFinished();
    // The re-geocode of the selection has reset its state after showing its result.
    void selectedFinished();

private:
    [[nodiscard]] QCoro::Task<> runBatchGeocode(Mode mode, uint64_t generation, TaskHandle handle);
    [[nodiscard]] QCoro::Task<> runRegeocodeSelected(data::PersistentIdentifier ride, std::vector<RoutePoint> route,
                                                     uint64_t generation, TaskHandle handle);
    [[nodiscard]] QCoro::Task<> clearLater(std::chrono::milliseconds delay, uint64_t generation, TaskHandle handle);
    [[nodiscard]] QCoro::Task<void> pause(std::chrono::milliseconds duration, std::optional<TaskHandle> handle);

    // The run of this generation, with this handle, may still write the geocoding fields.
    bool owns(uint64_t generation, const TaskHandle& handle) const;
    void editIfOwner(uint64_t generation, const TaskHandle& handle, const std::function<void(GeocodingFields&)>& change);
    uint64_t begin(const QString& text, const TaskHandle& handle);

    // The activities a batch names, newest first, and those the store could not read.
    struct Batch {
        std::vector<RideHistoryQuery::RideIdentity> rides;
        QStringList leftOut;
    };
    data::Expected<Batch> ridesToGeocode(Mode mode);
    void reportNothingToGeocode(uint64_t generation, const TaskHandle& handle);
    void reportGeocodeProgress(uint64_t generation, const TaskHandle& handle, int processed, int total);
    // Saves the name as the ride's place: true once saved, false when the ride is gone (deleted while its place was
    // looked up), which has nothing to save. The error says why it could not be saved ("The disk is full."), the
    // name left in the context for a later save.
    [[nodiscard]] Expected<bool, QString> storeName(const data::PersistentIdentifier& id, const std::string& name,
                                                    const char* label);
    // `named` counts the activities whose name was saved, `deletedMeanwhile` those deleted before it could be.
    void finishBatchGeocode(uint64_t generation, const TaskHandle& handle, int named, int deletedMeanwhile,
                            const std::optional<QString>& stopText, const QStringList& leftOut);
    void showSelectedResult(uint64_t generation, const TaskHandle& handle, const std::optional<std::string>& name,
                            const Expected<void, QString>& stored);
    void finishSelected(uint64_t generation, const TaskHandle& handle);

    data::ModelContext& context_;
    PersistentLogger& log_;
    GeocodingState& state_;
    PlaceNaming* naming_;
    std::unique_ptr<PlaceNamingServices> ownNaming_;
    ActionSleeper sleep_;
    uint64_t generation_ = 0;
};

} // namespace ridgeloom
