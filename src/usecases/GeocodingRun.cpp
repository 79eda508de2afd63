/*
 * Names activities by place, either in a batch run over every activity with route data (or only
 * those without a city) or for the one selected activity, and saves the name found as the ride's
 * city. Each run takes a new generation in begin, and only the newest run whose handle is not
 * cancelled may edit the shared geocoding fields, so a newer run or abort quietly takes the card
 * from an older one. Lookups go through a PlaceNaming, which defaults to a PlaceNamingServices
 * whose Recorder notes the first failure of each activity and answers at once once the service
 * could not be reached. The batch loop reads each activity at its turn, looks for a park and then
 * a city, saves, and pauses between activities. It stops early on a save that fails or after
 * connectionFailuresToStop unreachable activities in a row, and ends in finishBatchGeocode, which
 * logs, shows the done text, schedules its clearing and emits the signals.
 */
#include "usecases/GeocodingRun.h"

#include <QPointer>
#include <QTimer>

#include "places/LocationNamingService.h"
#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/EventLoopTurn.h"
#include "platform/RunBoundary.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/PersistedRide.h"
#include "usecases/LeftOut.h"

namespace ridgeloom {

namespace {

// The labels given to saveLogged, so the log tells which action a failed save belonged to.
constexpr const char* batchSaveLabel = "batch geocode";
constexpr const char* selectedSaveLabel = "re-geocode selected";

} // namespace

// ---- place services ----

// Sits between the naming services and the geocoder and search: notes the first failed request, and once a
// request could not reach the service, answers the rest of that activity's requests with the same failure
// at once instead of waiting for each to time out.
class GeocodingRun::PlaceNamingServices::Recorder final : public geocoding::ReverseGeocoder,
                                                             public geocoding::PlaceSearch {
public:
    // `services` is built with this Recorder as both geocoder and search, keeping the inner pause,
    // so every lookup through it passes doReverseGeocode or doSearch.
    explicit Recorder(ParkDetectionService::Services& inner) : inner_(inner), services{*this, *this, inner.pause} {}

    // Hands out the first failure noted since the last take and forgets both it and the
    // unreachable state, so the next activity tries the service again. An empty message gets a
    // default by kind: a timedOut error with no message becomes "no connection" with connection
    // true.
    std::optional<LookupFailure> take()
    {
        std::optional<LookupFailure> failure;
        if (first_) {
            const bool connection = isConnectionFailure(*first_);
            QString reason = QString::fromStdString(first_->message);
            if (reason.isEmpty()) reason = connection ? QStringLiteral("no connection") : QStringLiteral("no answer");
            failure = LookupFailure{reason, connection};
        }
        first_.reset();
        unreachable_.reset();
        return failure;
    }

protected:
    [[nodiscard]] QCoro::Task<geocoding::PlacemarksOutcome> doReverseGeocode(geocoding::Coordinate coordinate) override
    {
        // Once a connection failure was seen, the same failure is returned without calling the
        // inner geocoder, which saves the time a timeout would take.
        if (unreachable_) co_return *unreachable_;
        geocoding::PlacemarksOutcome outcome = co_await inner_.geocoder.reverseGeocode(coordinate);
        // Only failed outcomes are noted; a success leaves the noted state as it is.
        if (!outcome) note(outcome.error());
        co_return outcome;
    }

    [[nodiscard]] QCoro::Task<geocoding::MapItemsOutcome> doSearch(std::string query, geocoding::Region region) override
    {
        if (unreachable_) co_return *unreachable_;
        geocoding::MapItemsOutcome outcome = co_await inner_.search.search(std::move(query), region);
        if (!outcome) note(outcome.error());
        co_return outcome;
    }

private:
    // Transfer and timeout errors mean the service was not reached; other kinds mean it answered,
    // and they never cut the later requests short.
    static bool isConnectionFailure(const geocoding::GeocodingError& e)
    {
        using Kind = geocoding::GeocodingError::Kind;
        return e.kind == Kind::transfer || e.kind == Kind::timedOut;
    }
    void note(const geocoding::GeocodingError& error)
    {
        // The reason told is that of the first error, but a later connection error still makes the
        // rest of the requests answer at once.
        if (!first_) first_ = error;
        if (isConnectionFailure(error)) unreachable_ = error;
    }

    ParkDetectionService::Services& inner_;
    std::optional<geocoding::GeocodingError> first_;
    std::optional<geocoding::GeocodingError> unreachable_;

public:
    // Public so that PlaceNamingServices::services() can hand it to the naming services.
    ParkDetectionService::Services services;
};

GeocodingRun::PlaceNamingServices::PlaceNamingServices(ParkDetectionService::Services* services)
    : services_(services)
{
}

GeocodingRun::PlaceNamingServices::~PlaceNamingServices() = default;

ParkDetectionService::Services& GeocodingRun::PlaceNamingServices::services()
{
    // The recorder is made at the first lookup, around the services given or the standard ones,
    // and then serves every later lookup, so takeFailure sees the failures of all three kinds of
    // lookup.
    if (!recorder_)
        recorder_ = std::make_unique<Recorder>(services_ ? *services_ : ParkDetectionService::Services::standard());
    return recorder_->services;
}

QCoro::Task<std::optional<std::string>> GeocodingRun::PlaceNamingServices::doDetectPark(std::vector<RoutePoint> route)
{
    return ParkDetectionService::detectPark(std::move(route), services());
}

QCoro::Task<std::optional<std::string>> GeocodingRun::PlaceNamingServices::doCityName(std::vector<RoutePoint> route)
{
    return LocationNamingService::cityName(std::move(route), services());
}

QCoro::Task<std::optional<std::string>> GeocodingRun::PlaceNamingServices::doBestLocationName(std::vector<RoutePoint> route)
{
    return LocationNamingService::bestLocationName(std::move(route), services());
}

std::optional<GeocodingRun::LookupFailure> GeocodingRun::PlaceNamingServices::takeFailure()
{
    // Before any lookup there is no recorder, and so no failure to tell.
    return recorder_ ? recorder_->take() : std::nullopt;
}

// ---- the actions ----

GeocodingRun::GeocodingRun(data::ModelContext& context, PersistentLogger& log, GeocodingState& state,
                               Options options, QObject* parent)
    : QObject(parent), context_(context), log_(log), state_(state), sleep_(std::move(options.sleep))
{
    // options.naming may be null; setPlaceNaming then falls back on a naming owned here.
    setPlaceNaming(options.naming);
}

GeocodingRun::~GeocodingRun() = default;

void GeocodingRun::setPlaceNaming(PlaceNaming* naming)
{
    // The owned naming is made at most once; after a later call that passes a naming it stays
    // allocated but unused.
    if (!naming && !ownNaming_) ownNaming_ = std::make_unique<PlaceNamingServices>();
    naming_ = naming ? naming : ownNaming_.get();
}

QString GeocodingRun::startText(bool regeocodeAll)
{
    return regeocodeAll ? QStringLiteral("Re-geocoding all activities\u2026")
                        : QStringLiteral("Scanning for activities without location\u2026");
}

QString GeocodingRun::progressText(int current, int total)
{
    return QStringLiteral("Geocoding ") + QString::number(current) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral("\u2026");
}

QString GeocodingRun::doneText(int processed, int deletedMeanwhile)
{
    // For example doneText(1, 0) gives "Done — geocoded 1 ride." and doneText(3, 2) gives "Done —
    // geocoded 3 rides. 2 deleted meanwhile."
    return QStringLiteral("Done \u2014 geocoded ") + QString::number(processed) + QStringLiteral(" ride") +
           (processed == 1 ? QString() : QStringLiteral("s")) + QLatin1Char('.') +
           (deletedMeanwhile > 0 ? QLatin1Char(' ') + QString::number(deletedMeanwhile) + QStringLiteral(" deleted meanwhile.")
                                 : QString());
}

QString GeocodingRun::stoppedText(const QString& reason)
{
    return QStringLiteral("Stopped \u2014 the geocoder cannot be reached (") + reason + QStringLiteral(").");
}

QString GeocodingRun::notSavedText(const QString& reason)
{
    return QStringLiteral("Stopped \u2014 ") + notSavedYetText(QStringLiteral("the name found last"), reason);
}

bool GeocodingRun::owns(uint64_t generation, const TaskHandle& handle) const
{
    // After a newer begin or an abort (which cancels the handle) this is false, and every later
    // edit of the older run is dropped.
    return generation == generation_ && !handle.isCancelled();
}

void GeocodingRun::editIfOwner(uint64_t generation, const TaskHandle& handle,
                                 const std::function<void(GeocodingFields&)>& change)
{
    if (owns(generation, handle)) state_.edit(change);
}

// A new run: it alone writes the geocoding fields from now on.
uint64_t GeocodingRun::begin(const QString& text, const TaskHandle& handle)
{
    // The increment comes before the edit: a run started while run 1 goes gets generation 2, and
    // from then on run 1 fails owns.
    const uint64_t generation = ++generation_;
    state_.edit([&](GeocodingFields& a) {
        a.isGeocoding = true;
        a.geocodeCurrent = 0;
        a.geocodeTotal = 0;
        a.geocodeProgress = text;
        a.geocodeTask = handle;
    });
    return generation;
}

void GeocodingRun::abort()
{
    // The generation is left alone: cancelling the handle the card holds is what makes owns false
    // for the running task, which shares that handle.
    state_.edit([](GeocodingFields& g) {
        if (g.geocodeTask) g.geocodeTask->cancel();
        g.geocodeTask.reset();
        g.isGeocoding = false;
        g.geocodeProgress.clear();
        g.geocodeCurrent = 0;
        g.geocodeTotal = 0;
    });
}

QCoro::Task<void> GeocodingRun::pause(std::chrono::milliseconds duration, std::optional<TaskHandle> handle)
{
    // An injected sleep replaces pauseUnlessCancelled, for every pause of the run.
    if (sleep_) return sleep_(duration, std::move(handle));
    return pauseUnlessCancelled(duration, std::move(handle));
}

// ---- batch ----

void GeocodingRun::startBatchGeocode(bool regeocodeAll)
{
    TaskHandle handle;
    // The same handle goes into the card, the task and the stop handler, so a cancel through the
    // card is seen by both of the others.
    const uint64_t generation = begin(startText(regeocodeAll), handle);
    // Runs on by itself.
    runDetached(guardRun(this, runBatchGeocode(regeocodeAll ? Mode::all : Mode::missing, generation, handle),
                         [this, generation, handle](const QString& reason) {
                             // Given to guardRun with the reason as text: it logs the reason,
                             // clears the card only if this run still owns it, and emits
                             // batchFinished either way, so a listener waiting for the end hears
                             // it.
                             log_.log(PersistentLogger::Level::error, QStringLiteral("Geocode"),
                                      QStringLiteral("Geocoding stopped: ") + reason);
                             const bool owner = owns(generation, handle);
                             editIfOwner(generation, handle, [](GeocodingFields& a) {
                                 a.isGeocoding = false;
                                 a.geocodeProgress.clear();
                             });
                             if (owner) emit stopped(QStringLiteral("Geocoding stopped: ") + reason);
                             emit batchFinished();
                         }),
                "Batch geocoding", handle.token());
}

// The activities of the mode, newest first, that have route data. The query tests the route's presence: no
// route is loaded, let alone decoded. A row of the table the store cannot read fails that query as a whole: the
// live activities are then listed from the date index and read as far as they can be, those of the mode kept, and
// each one's route is looked for at its turn.
data::Expected<GeocodingRun::Batch> GeocodingRun::ridesToGeocode(Mode mode)
{
    using R = PersistedRide::Attr;
    data::FetchDescriptor<PersistedRide> d;
    const auto live = PersistedRide::live() && R::routeData.isNotNull();
    // In Mode::missing only the live activities with route data and no city are listed; in
    // Mode::all every live activity with route data is listed.
    d.predicate = mode == Mode::missing ? R::city.isNull() && live : live;
    d.sortBy = {R::date.descending()};
    Batch batch;
    // The fast path: identities only, with no activity held past this loop.
    if (const auto fetched = context_.fetch(d)) {
        for (const auto& ride : *fetched) batch.rides.push_back({ride->persistentModelID(), ride->date()});
        return batch;
    }
    // The fallback reads what it can; an error here ends the batch, and the unreadable rows become
    // left-out texts. Route presence is not filtered here, so the loop skips an empty route
    // itself.
    const auto read = RideHistoryQuery::allRides(context_);
    if (!read) return read.error();
    for (const auto& ride : read->rides)
        if (mode == Mode::all || !ride->city()) batch.rides.push_back({ride->persistentModelID(), ride->date()});
    batch.leftOut = LeftOut::unreadableTexts(read->unreadable);
    return batch;
}

QCoro::Task<> GeocodingRun::runBatchGeocode(Mode mode, uint64_t generation, TaskHandle handle)
{
    // Each co_await below may resume after this object is gone; every resume checks `self` before
    // touching a member.
    QPointer<GeocodingRun> self(this);
    // Like any task started from a menu item, the batch begins once the click has been handled.
    co_await nextEventLoopTurn();
    if (!self) co_return;

    data::Expected<Batch> batch = ridesToGeocode(mode);
    // The activities could not be listed at all: the run ends with the stop text, and
    // batchFinished is still emitted.
    if (!batch) {
        const QString text = QStringLiteral("Geocoding stopped: ") + LeftOut::unlistedText(batch.error());
        log_.log(PersistentLogger::Level::error, QStringLiteral("Geocode"),
                 text + QStringLiteral(" (") + QString::fromStdString(batch.error().localizedDescription()) +
                     QLatin1Char(')'));
        const bool owner = owns(generation, handle);
        editIfOwner(generation, handle, [](GeocodingFields& a) {
            a.isGeocoding = false;
            a.geocodeProgress.clear();
        });
        if (owner) emit stopped(text);
        emit batchFinished();
        co_return;
    }
    const std::vector<RideHistoryQuery::RideIdentity>& rides = batch->rides;
    QStringList& leftOut = batch->leftOut;
    const int total = static_cast<int>(rides.size());
    // With no activity to name but some left out, the run goes on to finishBatchGeocode so that
    // those are reported.
    if (total == 0 && leftOut.isEmpty()) {
        reportNothingToGeocode(generation, handle);
        co_return;
    }
    editIfOwner(generation, handle, [total](GeocodingFields& a) { a.geocodeTotal = total; });

    int processed = 0, named = 0, deletedMeanwhile = 0, unreachableInARow = 0;
    std::optional<QString> stopText;
    for (const RideHistoryQuery::RideIdentity& which : rides) {
        if (handle.isCancelled()) break;
        const data::PersistentIdentifier& id = which.id;
        // Looked up at its turn: it may have been deleted meanwhile.
        const auto read = context_.existingModel(id);
        // An activity the store cannot read at its turn is named among those left out; it is not
        // counted as processed.
        if (!read) {
            leftOut << LeftOut::unreadableText(which);
            continue;
        }
        const std::shared_ptr<PersistedRide> ride = std::static_pointer_cast<PersistedRide>(*read);
        // Deleted meanwhile (one by one, or by Delete All): counted in the done text.
        if (!ride || !ride->isLive()) {
            ++deletedMeanwhile;
            continue;
        }
        std::vector<RoutePoint> route = *ride->routePoints();
        // An activity whose route turns out empty is skipped without a progress step or a count.
        if (route.empty()) continue;
        // The progress shows processed + 1, so the first activity looked up shows "Geocoding 1 of
        // 40…"; since skipped activities do not advance it, the last count shown can stay below
        // the total.
        reportGeocodeProgress(generation, handle, processed, total);
        const Date date = ride->date();

        // Clears what the previous activity left, so the failure taken below belongs to this
        // activity alone.
        naming_->takeFailure(); // only this activity's failures count
        std::optional<std::string> name = co_await naming_->detectPark(route);
        if (!self) co_return;
        if (!name) {
            // The city is looked for only when no park was found, and it takes the route that the
            // park lookup did not consume.
            name = co_await naming_->cityName(std::move(route));
            if (!self) co_return;
        }
        const std::optional<LookupFailure> failure = naming_->takeFailure();
        ++processed;
        if (name) {
            // False means the activity was deleted during the lookup; an error means the save
            // failed, and then the whole run stops.
            const auto stored = storeName(id, *name, batchSaveLabel);
            if (!stored) {
                stopText = notSavedText(stored.error());
                break;
            }
            // Only a name saved counts: the activity may have been deleted while its place was looked up.
            if (*stored) ++named;
            else ++deletedMeanwhile;
        } else if (failure && !handle.isCancelled()) { // a lookup the cancel ended found nothing to tell
            log_.log(PersistentLogger::Level::warn, QStringLiteral("Geocode"),
                             QStringLiteral("No location for the activity of ") +
                                 QString::fromStdString(time::iso8601(date)) + QStringLiteral(": ") + failure->reason);
        }
        // Counts the activities in a row that found no name because of a connection failure; a
        // name found, or a failure of another kind, sets it back to 0. Fail, fail, name, fail ends
        // at 1.
        unreachableInARow = !name && failure && failure->connection ? unreachableInARow + 1 : 0;
        if (unreachableInARow >= connectionFailuresToStop) {
            log_.log(PersistentLogger::Level::error, QStringLiteral("Geocode"),
                     QStringLiteral("Stopped after ") + QString::number(connectionFailuresToStop) +
                         QStringLiteral(" activities in a row could not reach the geocoder: ") + failure->reason);
            stopText = stoppedText(failure->reason);
            break;
        }

        // The pause between activities is given the handle, so a cancel need not wait it out; the
        // loop's cancel check follows.
        co_await pause(pauseAfterRide, handle);
        if (!self) co_return;
    }
    // Reached on a cancel and on an early stop alike, with what was done so far.
    finishBatchGeocode(generation, handle, named, deletedMeanwhile, stopText, leftOut);
}

void GeocodingRun::reportNothingToGeocode(uint64_t generation, const TaskHandle& handle)
{
    const bool owner = owns(generation, handle);
    editIfOwner(generation, handle, [](GeocodingFields& a) {
        a.geocodeProgress = QStringLiteral("All activities already have locations.");
        a.isGeocoding = false;
    });
    // Only the owner schedules clearing the message; a newer run's text is not its to clear.
    if (owner) runDetached(clearLater(nothingMessageTime, generation, handle), "Geocoding message clearing");
    emit batchFinished();
}

void GeocodingRun::reportGeocodeProgress(uint64_t generation, const TaskHandle& handle, int processed, int total)
{
    editIfOwner(generation, handle, [&](GeocodingFields& a) {
        a.geocodeCurrent = processed + 1;
        a.geocodeProgress = progressText(processed + 1, total);
    });
}

// Replaces the ride's place with the name and saves. The ride is looked up again: the lookup took a while.
Expected<bool, QString> GeocodingRun::storeName(const data::PersistentIdentifier& id, const std::string& name,
                                                  const char* label)
{
    // Looked up again by id: the ride held before the lookup may have been deleted since.
    const std::shared_ptr<PersistedRide> ride = context_.model<PersistedRide>(id);
    if (!ride || !ride->isLive()) return false;
    ride->setCity(name);
    // The error text of a failed save is returned, and the caller shows it in its stop text.
    const auto saved = saveLogged(context_, label, log_);
    if (saved) return true;
    return QString::fromStdString(saved.error().reason());
}

// `named` counts only the activities that got a name.
void GeocodingRun::finishBatchGeocode(uint64_t generation, const TaskHandle& handle, int named, int deletedMeanwhile,
                                        const std::optional<QString>& stopText, const QStringList& leftOut)
{
    // The log line is written whether or not this run still owns the card.
    log_.log(PersistentLogger::Level::info, QStringLiteral("Geocode"),
             QStringLiteral("Geocoded ") + QString::number(named) + QStringLiteral(" ride(s)") +
                 (deletedMeanwhile > 0 ? QStringLiteral(", ") + QString::number(deletedMeanwhile) +
                                             QStringLiteral(" deleted meanwhile")
                                       : QString()));
    // One line names them all: every line of the log reaches the disk on its own.
    if (!leftOut.isEmpty())
        log_.log(PersistentLogger::Level::error, QStringLiteral("Geocode"), LeftOut::text(leftOut, leftOut.size()));
    // Taken before the edits below, which do not change ownership.
    const bool owner = owns(generation, handle);
    const QString done = doneText(named, deletedMeanwhile);
    editIfOwner(generation, handle, [&done](GeocodingFields& a) {
        a.geocodeProgress = done;
        a.isGeocoding = false;
    });
    // Emitted even when another run owns the card, since names may have been saved.
    emit namesChanged();
    if (owner) runDetached(clearLater(doneMessageTime, generation, handle), "Geocoding message clearing");
    // A stop is said where it cannot be missed.
    const QString leftOutText = leftOut.isEmpty() ? QString() : QLatin1Char(' ') + LeftOut::text(leftOut);
    if (stopText && owner) {
        const QString text = *stopText + leftOutText;
        // Posting with a zero delay lets the signal come after this call's edit and its
        // batchFinished; a stop is told in place of the left-out notice, never with it.
        QTimer::singleShot(0, this, [this, text] { emit stopped(text); });
    } else if (!leftOut.isEmpty() && owner) {
        const QString text = done + leftOutText;
        QTimer::singleShot(0, this, [this, text] { emit activitiesLeftOut(text); });
    }
    emit batchFinished();
}

QCoro::Task<> GeocodingRun::clearLater(std::chrono::milliseconds delay, uint64_t generation, TaskHandle handle)
{
    QPointer<GeocodingRun> self(this);
    // Paused without a handle: an abort does not cut the wait short, but editIfOwner below then
    // drops the clearing.
    co_await pause(delay, std::nullopt);
    if (!self) co_return;
    editIfOwner(generation, handle, [](GeocodingFields& a) { a.geocodeProgress.clear(); });
}

// ---- the selected activity ----

void GeocodingRun::regeocode(const PersistedRide& ride)
{
    std::vector<RoutePoint> route = *ride.routePoints();
    // With an empty route nothing starts: no generation is taken, and the card is left as it was.
    if (route.empty()) return;
    TaskHandle handle;
    const uint64_t generation = begin(QStringLiteral("Geocoding selected activity\u2026"), handle);
    runDetached(runRegeocodeSelected(ride.persistentModelID(), std::move(route), generation, handle),
                "Geocoding of the selected activity", handle.token());
}

QCoro::Task<> GeocodingRun::runRegeocodeSelected(data::PersistentIdentifier ride, std::vector<RoutePoint> route,
                                                   uint64_t generation, TaskHandle handle)
{
    QPointer<GeocodingRun> self(this);
    const std::optional<std::string> name = co_await naming_->bestLocationName(std::move(route));
    if (!self) co_return;
    // An activity deleted meanwhile has nothing to keep; the name found is shown all the same.
    Expected<void, QString> stored;
    // A ride deleted meanwhile leaves `stored` without an error, so the name found is still shown.
    if (name)
        if (const auto saved = storeName(ride, *name, selectedSaveLabel); !saved) stored = saved.error();
    showSelectedResult(generation, handle, name, stored);
    // "Abort" ends the showing of the result at once.
    co_await pause(selectedResultTime, handle);
    if (!self) co_return;
    finishSelected(generation, handle);
}

void GeocodingRun::showSelectedResult(uint64_t generation, const TaskHandle& handle,
                                        const std::optional<std::string>& name, const Expected<void, QString>& stored)
{
    editIfOwner(generation, handle, [&](GeocodingFields& a) {
        // A failed save is told first, then the name found, and "No location found" only when
        // neither applies.
        a.geocodeProgress = !stored ? notSavedYetText(QStringLiteral("The location found"), stored.error())
                            : name   ? QStringLiteral("Location: ") + QString::fromStdString(*name)
                                     : QStringLiteral("No location found");
    });
}

void GeocodingRun::finishSelected(uint64_t generation, const TaskHandle& handle)
{
    editIfOwner(generation, handle, [](GeocodingFields& a) {
        a.isGeocoding = false;
        a.geocodeProgress.clear();
    });
    // Emitted whether or not this run still owns the card, followed by selectedFinished for those
    // waiting on the end of the run.
    emit namesChanged();
    emit selectedFinished();
}

} // namespace ridgeloom
