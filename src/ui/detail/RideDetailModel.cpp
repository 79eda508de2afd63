/*
 * Keeps the state of one ride's detail pane. It loads a ride, derives the display data on a worker
 * thread, holds view and presentation state, reads the user's settings, and saves edits to the
 * ride. The generation_ and derivation_ counters let results that arrive late from a replaced load
 * or derivation be dropped. Store saves and remote changes feed storeChanged, which derives again
 * only when the ride's stored series differ from derivedFrom_. Each change is reported through a
 * narrow signal, such as rideChanged, derivedDataChanged, splitsChanged or presentationChanged.
 */
#include "ui/detail/RideDetailModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "analysis/RideTrimService.h"
#include "diagnostics/PersistentLogger.h"
#include "diagnostics/SaveLogged.h"
#include "platform/defaults/UserDefaults.h"
#include "store/RideBlobCodec.h"
#include "store/RidePhoto.h"
#include "ui/detail/RideDetailSettings.h"
#include "platform/time/DateText.h"

namespace ridgeloom {

namespace {

// What the derived data is made from, copied off the ride so it can be derived on another thread.
struct DerivationInput {
    std::optional<data::Blob> route, heartRate, power, cadence;
    Date date;
    double duration = 0.0, activeTime = 0.0, distance = 0.0;
    bool hasStravaActivity = false;
    bool metric = false;
    bool unreadable = false; // the store failed to read a series
    SplitDistance splitDistance = SplitDistance::mile;

    // Copies everything derive needs, so the worker never touches the ride object itself. The
    // blobs are held by value in the returned input.
    static DerivationInput of(const PersistedRide& ride, bool metric, SplitDistance splitDistance)
    {
        DerivationInput in;
        in.route = ride.routeData();
        in.heartRate = ride.heartRateData();
        in.power = ride.powerData();
        in.cadence = ride.cadenceData();
        in.unreadable = ride.hasUnreadableData();
        in.date = ride.date();
        in.duration = ride.duration();
        in.activeTime = ride.activeTime();
        in.distance = ride.distance();
        in.hasStravaActivity = ride.stravaActivityId().has_value();
        in.metric = metric;
        in.splitDistance = splitDistance;
        return in;
    }
};

// The series of a blob; a blob that does not decode counts as unreadable rather than as an empty series.
template <class T>
std::vector<T> decoded(const std::optional<data::Blob>& blob, bool& unreadable)
{
    // A missing or empty blob gives an empty series and leaves the unreadable flag alone.
    if (!blob || blob->empty()) return {};
    auto series = decodeSeriesBlob<T>(blob->view());
    if (!series) unreadable = true;
    return series ? std::move(*series) : std::vector<T>{};
}

// Runs on the worker. It decodes the four series, builds the display data for the unit system and
// split distance, and marks the result unreadable if the store flagged it or any decode failed.
RideDetailData derive(const DerivationInput& in)
{
    bool unreadable = in.unreadable;
    const auto route = decoded<RoutePoint>(in.route, unreadable);
    const auto heartRate = decoded<HeartRateSample>(in.heartRate, unreadable);
    const auto power = decoded<PowerSample>(in.power, unreadable);
    const auto cadence = decoded<CadenceSample>(in.cadence, unreadable);
    RideDetailData::Source source;
    source.route = route;
    source.heartRate = heartRate;
    source.power = power;
    source.cadence = cadence;
    source.date = in.date;
    source.duration = in.duration;
    source.activeTime = in.activeTime;
    source.distance = in.distance;
    source.hasStravaActivity = in.hasStravaActivity;
    RideDetailData data = RideDetailData::make(source, in.metric, in.splitDistance);
    // Set after make, so the flag covers the store's own read failure as well as a decode failure
    // here.
    data.seriesUnreadable = unreadable;
    return data;
}

// A snapshot of the four stored series. It is compared with derivedFrom_ to tell whether the data
// shown was derived from what the ride holds now.
std::array<std::optional<data::Blob>, 4> seriesOf(const PersistedRide& ride)
{
    return {ride.routeData(), ride.heartRateData(), ride.powerData(), ride.cadenceData()};
}

} // namespace

// Every option may be left empty. A null defaults or logger falls back to the shared instance, and
// a null clock, map guard or derivation starter falls back to the real clock, a timer and the
// thread pool.
RideDetailModel::RideDetailModel(data::ModelContext& context, Options options, QObject* parent)
    : QObject(parent), context_(context), defaults_(options.defaults ? options.defaults : &UserDefaults::shared()),
      logger_(options.logger ? options.logger : &PersistentLogger::shared()), now_(std::move(options.now)),
      startMapReadyGuard_(std::move(options.startMapReadyGuard)), startDerivation_(std::move(options.startDerivation)),
      timeZone_(options.timeZone.value_or(QTimeZone::systemTimeZone())), placeServices_(options.placeServices)
{
    detailWidth_ = options.detailWidth;
    connect(&context_, &data::ModelContext::didSave, this, [this](const QStringList& entities) {
        // The pane's own notes saves are skipped, since the notes feed no derived data and the
        // notes box already shows them.
        if (savingNotes_) return;
        if (entities.contains(QString::fromStdString(PersistedRide::entity().name)) ||
            entities.contains(QString::fromStdString(RidePhoto::entity().name)))
            storeChanged();
    });
    connect(defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        // Only the three keys the pane reads raise settingsChanged. Any other change to the user
        // defaults is ignored.
        static const QString read[] = {
            QString::fromUtf8(UnitSystem::defaultsKey.data(), qsizetype(UnitSystem::defaultsKey.size())),
            QStringLiteral("showCadenceOnChart"), QStringLiteral("hideCalloutOnSegmentTap")};
        if (std::find(std::begin(read), std::end(read), key) != std::end(read)) emit settingsChanged();
    });
    connect(&context_, &data::ModelContext::remoteChange, this, [this] {
        // Objects the context already holds take another process's values on their next fetch.
        if (ride_ && !loading_) {
            data::FetchDescriptor<PersistedRide> d;
            d.predicate = PersistedRide::Attr::rideID == ride_->rideID();
            d.fetchLimit = 1;
            (void)context_.fetch(d);
        }
        storeChanged();
    });
}

RideDetailModel::RideDetailModel(data::ModelContext& context, QObject* parent)
    : RideDetailModel(context, Options{}, parent)
{
}

RideDetailModel::~RideDetailModel() = default;

Date RideDetailModel::now() const { return now_ ? now_() : Date::now(); }

ParkDetectionService::Services& RideDetailModel::placeServices()
{
    // With no services passed in, the standard ones are used.
    return placeServices_ ? *placeServices_ : ParkDetectionService::Services::standard();
}

// ---- settings ----

QString RideDetailModel::unitSystemRaw() const
{
    // An unset unit system reads as "imperial".
    return defaults_->stringValue(QString::fromUtf8(UnitSystem::defaultsKey.data(), UnitSystem::defaultsKey.size()),
                                  QStringLiteral("imperial"));
}

bool RideDetailModel::showCadenceOnChart() const
{
    return defaults_->boolValue(QStringLiteral("showCadenceOnChart"), false);
}

bool RideDetailModel::hideCalloutOnSegmentTap() const
{
    return defaults_->boolValue(QStringLiteral("hideCalloutOnSegmentTap"), true);
}

void RideDetailModel::setHideCalloutOnSegmentTap(bool hide)
{
    defaults_->setBool(QStringLiteral("hideCalloutOnSegmentTap"), hide);
}

// ---- the load ----

void RideDetailModel::setRide(std::shared_ptr<PersistedRide> ride)
{
    // A null ride is ignored and the current ride stays shown.
    if (!ride) return;
    const Uuid id = ride->rideID();
    // When the same ride is already loading, nothing restarts. When it is already shown as a
    // different object, that object only replaces ride_ and rideChanged fires, without deriving
    // again. For example, calling setRide twice for one ride while its load runs starts just one
    // load.
    if (loading_ ? *loading_ == id : (ride_ && ride_->rideID() == id)) {
        if (!loading_ && ride != ride_) {
            ride_ = std::move(ride);
            emit rideChanged();
        }
        return;
    }
    startLoad(std::move(ride));
}

void RideDetailModel::startLoad(std::shared_ptr<PersistedRide> ride)
{
    // Each load takes a new generation. finishLoad and the map-ready timer compare against it, so
    // an earlier load that finishes late is dropped.
    const uint64_t generation = ++generation_;
    loading_ = ride->rideID();
    loadingRide_ = ride;

    // Steps that read or touch the stored ride run at once, in order; deriving the display data is the one
    // step that runs on a worker, and the rest of the load is applied together when it is back.
    logGhostWriteFor(*ride, QStringLiteral("opened"));
    RideTrimService::expireBackupIfNeeded(*ride, now());
    // A split distance saved for this ride wins. Without one, effectiveSplitDistanceFor uses the
    // current selectedSplitDistance_ before the unit system's default.
    const std::optional<SplitDistance> saved = RideDetailSettings::savedSplitDistance(*ride, *defaults_);
    const SplitDistance splitDistance = saved ? *saved : effectiveSplitDistanceFor(*ride);
    const DerivationInput input = DerivationInput::of(*ride, isMetric(), splitDistance);

    // The watcher is owned by the model and deletes itself once its result has been taken.
    auto* watcher = new QFutureWatcher<RideDetailData>(this);
    // saved is captured so that the selection is replaced only when this ride had its own saved
    // value.
    connect(watcher, &QFutureWatcher<RideDetailData>::finished, this, [this, watcher, generation, saved] {
        watcher->deleteLater();
        finishLoad(generation, saved, watcher->result());
    });
    // The input is captured by value, so the worker owns its copy of the blobs.
    watcher->setFuture(startDerivation([input] { return derive(input); }));
}

QFuture<RideDetailData> RideDetailModel::startDerivation(std::function<RideDetailData()> derive) const
{
    // An injected starter runs instead; otherwise QtConcurrent::run uses the global thread pool.
    if (startDerivation_) return startDerivation_(std::move(derive));
    return QtConcurrent::run(std::move(derive));
}

void RideDetailModel::finishLoad(uint64_t generation, std::optional<SplitDistance> saved, RideDetailData data)
{
    // The load was replaced; its result is dropped and the newer load's state stays untouched.
    if (generation != generation_) return; // a later load has started
    // The ride may have been re-read by its context meanwhile.
    std::shared_ptr<PersistedRide> ride = context_.model<PersistedRide>(loadingRide_->persistentModelID());
    // Falls back to the object setRide received when the context holds none under its identifier.
    ride_ = ride ? std::move(ride) : loadingRide_;
    // Records the series the shown data stands for, so that later store changes can be compared
    // against it.
    derivedFrom_ = seriesOf(*loadingRide_);
    loading_.reset();
    loadingRide_.reset();

    // The scrubber from the previous ride does not carry over. A split selection carries over only
    // when this ride has none saved.
    scrubberProgress_.reset();
    if (saved) selectedSplitDistance_ = saved;
    // No signals here; the whole load is announced together at the end, so listeners never see a
    // new ride with old data.
    applyDetailDataQuietly(std::move(data));
    RideDetailSettings::clearStaleMapRegion(*ride_, context_, *logger_);
    mapPosition_ = initialMapPosition();
    // The map region is not saved until the timer armed below opens it for this load.
    mapReadyForSave_ = false;
    armMapRegionSave();

    // Signals fire only after all state is set, so each listener reads the finished load.
    emit rideChanged();
    emit derivedDataChanged();
    emit splitsChanged();
    emit scrubberChanged();
    emit mapPositionChanged();
    emit mapReadyChanged();
    emit loaded();
}

void RideDetailModel::armMapRegionSave()
{
    const uint64_t generation = generation_;
    const QPointer<RideDetailModel> self(this);
    // The QPointer drops the call if the model is gone. The generation check keeps an earlier
    // ride's timer from opening the save for a later ride.
    auto open = [self, generation] {
        // Only the latest load's timer opens the region save.
        if (!self || generation != self->generation_ || self->mapReadyForSave_) return;
        self->mapReadyForSave_ = true;
        emit self->mapReadyChanged();
    };
    if (startMapReadyGuard_) startMapReadyGuard_(std::move(open));
    else QTimer::singleShot(mapReadyDelayMs, Qt::PreciseTimer, this, std::move(open));
}

// Derives again for the shown ride without a load. The new derivation number makes any derivation
// still running stale.
void RideDetailModel::rederive()
{
    if (!ride_) return;
    const uint64_t generation = generation_;
    const uint64_t derivation = ++derivation_;
    // Updated before the worker starts, so another store change with the same series does not
    // start a second derivation.
    derivedFrom_ = seriesOf(*ride_);
    const DerivationInput input = DerivationInput::of(*ride_, isMetric(), effectiveSplitDistance());
    auto* watcher = new QFutureWatcher<RideDetailData>(this);
    connect(watcher, &QFutureWatcher<RideDetailData>::finished, this, [this, watcher, generation, derivation] {
        watcher->deleteLater();
        // Derivations may finish in any order; one that a later one replaced would show series the ride no
        // longer holds, and nothing would correct it (derivedFrom_ already names the ride's series).
        if (generation == generation_ && derivation == derivation_ && !loading_) applyDetailData(watcher->result());
    });
    watcher->setFuture(startDerivation([input] { return derive(input); }));
}

void RideDetailModel::refreshDerivedData()
{
    // Does nothing while a load is pending or when the series match what was last derived.
    if (ride_ && !loading_ && seriesOf(*ride_) != derivedFrom_) rederive();
}

void RideDetailModel::storeChanged()
{
    // With no ride or a pending load there is nothing to update.
    if (!ride_ || loading_) return; // a pending load reads the ride afresh
    // After another process's commit the context may hold a new object for the ride.
    if (auto fresh = context_.model<PersistedRide>(ride_->persistentModelID()); fresh && fresh != ride_)
        ride_ = std::move(fresh);
    if (seriesOf(*ride_) != derivedFrom_) rederive();
    // rideChanged fires even when the series are unchanged, because other stored fields may have
    // changed.
    emit rideChanged();
}

// Runs the event loop until the pending load has finished or timeoutMs has passed. The true or
// false result says whether the load finished. sendPostedEvents delivers queued events, such as
// the watcher's finished signal, on each pass.
bool RideDetailModel::waitForLoad(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (loading_ && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return !loading_;
}

// Moves the derived fields into data_ without signalling. finishLoad sends its own batch of
// signals afterward; applyDetailData adds derivedDataChanged and splitsChanged.
void RideDetailModel::applyDetailDataQuietly(RideDetailData data)
{
    data_.originalRoutePoints = std::move(data.originalRoutePoints);
    data_.originalCumulativeMeters = std::move(data.originalCumulativeMeters);
    data_.routePoints = std::move(data.routePoints);
    data_.heartRateSamples = std::move(data.heartRateSamples);
    data_.powerSamples = std::move(data.powerSamples);
    data_.cadenceSamples = std::move(data.cadenceSamples);
    data_.coordinates = std::move(data.coordinates);
    data_.activeIntervals = std::move(data.activeIntervals);
    data_.splits = std::move(data.splits);
    data_.averageSpeed = data.averageSpeed;
    data_.maxSpeed = data.maxSpeed;
    data_.retraceData = std::move(data.retraceData);
    data_.seriesUnreadable = data.seriesUnreadable;
}

void RideDetailModel::applyDetailData(RideDetailData data)
{
    applyDetailDataQuietly(std::move(data));
    emit derivedDataChanged();
    emit splitsChanged();
}

// ---- view state ----

void RideDetailModel::setScrubberProgress(std::optional<double> progress)
{
    // Unchanged values return early, so the scrubber signal fires only on a real change; the same
    // guard holds in the other setters below.
    if (progress == scrubberProgress_) return;
    scrubberProgress_ = progress;
    emit scrubberChanged();
}

void RideDetailModel::setScrubberSettled(bool settled)
{
    if (settled == scrubberSettled_) return;
    scrubberSettled_ = settled;
    emit scrubberChanged();
}

void RideDetailModel::setMapPosition(MapCameraPosition position)
{
    mapPosition_ = std::move(position);
    emit mapPositionChanged();
}

// Records the camera the user moved to without a signal, so that following the map does not push a
// position back into it.
void RideDetailModel::followCamera(const CoordinateRegion& visible)
{
    mapPosition_ = MapCameraPosition{visible};
}

void RideDetailModel::setSelectedSplitDistance(std::optional<SplitDistance> distance)
{
    // Raises no signal and derives nothing; the new distance takes effect at the next derivation.
    selectedSplitDistance_ = distance;
}

void RideDetailModel::setSplits(std::vector<MileSplit> splits)
{
    data_.splits = std::move(splits);
    emit splitsChanged();
}

void RideDetailModel::setPresentationFlag(bool& flag, bool value)
{
    if (flag == value) return;
    flag = value;
    emit presentationChanged();
}

void RideDetailModel::setSelection(SegmentSelectionState selection)
{
    // The three setters below copy the selection, change one field and come through here, so an
    // unchanged field emits nothing.
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionChanged();
}

void RideDetailModel::setSelectedSegmentIDs(std::set<Uuid> ids)
{
    SegmentSelectionState state = selection_;
    state.selectedSegmentIDs = std::move(ids);
    setSelection(std::move(state));
}

void RideDetailModel::setSelectedSplitNumber(std::optional<int> number)
{
    SegmentSelectionState state = selection_;
    state.selectedSplitNumber = number;
    setSelection(std::move(state));
}

void RideDetailModel::setShowSegmentCallout(bool shown)
{
    SegmentSelectionState state = selection_;
    state.showSegmentCallout = shown;
    setSelection(std::move(state));
}

void RideDetailModel::presentRenameSheet(TrailSegment target, std::vector<QString> probableNames)
{
    sheetTargetSegment_ = std::move(target);
    renameSheetProbableNames_ = std::move(probableNames);
    isRenameSheetPresented_ = true;
    emit presentationChanged();
}

void RideDetailModel::presentSplitSheet(TrailSegment target)
{
    sheetTargetSegment_ = std::move(target);
    // Every split sheet opens with its slider at the midpoint, 0.5.
    splitSliderFraction_ = 0.5;
    isSplitSheetPresented_ = true;
    emit presentationChanged();
}

void RideDetailModel::dismissRenameSheet()
{
    // Both sheets share sheetTargetSegment_, so dismissing either one clears the target.
    if (!isRenameSheetPresented_ && !sheetTargetSegment_) return;
    isRenameSheetPresented_ = false;
    sheetTargetSegment_.reset();
    emit presentationChanged();
}

void RideDetailModel::dismissSplitSheet()
{
    if (!isSplitSheetPresented_ && !sheetTargetSegment_) return;
    isSplitSheetPresented_ = false;
    sheetTargetSegment_.reset();
    emit presentationChanged();
}

void RideDetailModel::setSplitSliderFraction(double fraction)
{
    if (splitSliderFraction_ == fraction) return;
    splitSliderFraction_ = fraction;
    emit presentationChanged(); // the map's split preview follows
}

void RideDetailModel::setDetectionState(bool detecting, std::optional<QString> status)
{
    if (isDetecting_ == detecting && detectStatus_ == status) return;
    isDetecting_ = detecting;
    detectStatus_ = std::move(status);
    emit presentationChanged();
}

void RideDetailModel::resizeDivider(double paneWidth, double translation)
{
    // The width is clamped before the comparison, so a drag past a bound emits nothing once the
    // bound is reached.
    const double width = dividedWidth(detailWidth_, paneWidth, translation);
    if (width == detailWidth_) return;
    detailWidth_ = width;
    emit detailWidthChanged();
}

double RideDetailModel::dividedWidth(double detailWidth, double paneWidth, double translation)
{
    // For example, with an upper bound of 400 a width plus translation of 450 gives 400, while a
    // result under detailMinWidth rises to it. A negative upper bound gives 0.
    const double upper = paneWidth - dividerWidth - mapMinWidth;
    // The upper bound wins over the lower one; a pane too narrow for the map alone gives the column nothing.
    return std::max(0.0, std::min(upper, std::max(detailMinWidth, detailWidth + translation)));
}

// ---- derived values ----

SplitDistance RideDetailModel::effectiveSplitDistanceFor(const PersistedRide& ride) const
{
    // The order is the user's selection, then this ride's saved value, then kilometres for metric
    // and miles otherwise.
    if (selectedSplitDistance_) return *selectedSplitDistance_;
    if (const auto saved = RideDetailSettings::savedSplitDistance(ride, *defaults_)) return *saved;
    return isMetric() ? SplitDistance::kilometer : SplitDistance::mile;
}

SplitDistance RideDetailModel::effectiveSplitDistance() const
{
    // Without a ride, no saved value can be read.
    if (!ride_) return selectedSplitDistance_.value_or(isMetric() ? SplitDistance::kilometer : SplitDistance::mile);
    return effectiveSplitDistanceFor(*ride_);
}

// Power takes the title first, then heart rate. For example, heart rate with a single coordinate
// gives "Heart Rate", and no samples at all gives "Elevation".
QString RideDetailModel::chartTitle() const
{
    const bool power = !powerSamples().empty();
    const bool heartRate = !heartRateSamples().empty();
    if (power) return heartRate ? QStringLiteral("Power & Heart Rate") : QStringLiteral("Power");
    if (heartRate)
        return coordinates().size() >= 2 ? QStringLiteral("Heart Rate & Elevation") : QStringLiteral("Heart Rate");
    return QStringLiteral("Elevation");
}

std::optional<RideRetraceData::Waypoint> RideDetailModel::scrubberWaypoint() const
{
    if (!scrubberProgress_ || !retraceData()) return std::nullopt;
    return retraceData()->waypointAtProgress(*scrubberProgress_);
}

std::optional<QString> RideDetailModel::scrubberClockTime() const
{
    // A clock time is given only once the scrubber has settled.
    if (!scrubberSettled_ || !ride_) return std::nullopt;
    const auto waypoint = scrubberWaypoint();
    if (!waypoint) return std::nullopt;
    // For example, 12.5 elapsed minutes is 750 seconds. A ride starting at 9:00:00 with no active
    // intervals shows 9:12:30.
    const double seconds = waypoint->elapsedMinutes * 60.0;
    std::optional<Date> at;
    if (!activeIntervals().empty()) at = RideAnalysis::activeDate(activeIntervals(), seconds);
    // Also used when the active intervals give no date for these seconds.
    if (!at) at = ride_->date().addingTimeInterval(seconds);
    return DateText::timeWithSeconds(*at, QLocale(), timeZone_);
}

MapCameraPosition RideDetailModel::initialMapPosition() const
{
    if (ride_) {
        const auto activity = ride_->activity();
        // A routeless activity uses its stored map region only when all four values are present.
        // Otherwise the region is fitted to the route's coordinates.
        if (activity && RideDetailData::isRouteless(*activity) && ride_->mapCenterLat() && ride_->mapCenterLon() &&
            ride_->mapSpanLat() && ride_->mapSpanLon()) {
            CoordinateRegion region;
            region.center = {*ride_->mapCenterLat(), *ride_->mapCenterLon()};
            region.span = {*ride_->mapSpanLat(), *ride_->mapSpanLon()};
            return {region};
        }
    }
    return {RideDetailData::mapRegion(coordinates())};
}

bool RideDetailModel::showsBox(DetailBox box) const
{
    // With no ride, no box is shown.
    if (!ride_) return false;
    switch (box) {
    case DetailBox::chart:
        return !heartRateSamples().empty() || coordinates().size() >= 2 || !powerSamples().empty();
    case DetailBox::health:
        return ride_->averageHeartRate() > 0 || ride_->calories() > 0;
    case DetailBox::conditions:
        return ride_->startWeather() || ride_->startElevation() || !routePoints().empty();
    case DetailBox::splits:
        return !splits().empty();
    case DetailBox::source:
        return ride_->importSource().has_value();
    case DetailBox::header:
    case DetailBox::summary:
    case DetailBox::photos:
    case DetailBox::notes:
    case DetailBox::streetsAndTrails:
    case DetailBox::exportBox:
        return true;
    }
    // Reached only for a value outside the listed cases.
    return false;
}

std::vector<DetailBox> RideDetailModel::visibleBoxes() const
{
    // The column's fixed top-to-bottom order; hidden boxes are skipped without changing it.
    static constexpr DetailBox order[] = {
        DetailBox::header, DetailBox::chart,  DetailBox::summary,          DetailBox::health,
        DetailBox::conditions, DetailBox::photos, DetailBox::notes, DetailBox::splits,
        DetailBox::streetsAndTrails, DetailBox::source, DetailBox::exportBox,
    };
    std::vector<DetailBox> out;
    for (DetailBox box : order)
        if (showsBox(box)) out.push_back(box);
    return out;
}

QString RideDetailModel::headerDateText() const
{
    return ride_ ? DateText::abbreviatedDate(ride_->date(), QLocale(), timeZone_) : QString();
}

std::vector<DetailMenuEntry> RideDetailModel::actionsMenu(Date now) const
{
    using A = DetailMenuEntry::Action;
    std::vector<DetailMenuEntry> menu;
    menu.push_back({A::trim, QStringLiteral("Trim Activity"), QStringLiteral("scissors")});
    menu.push_back({A::hint, QStringLiteral("Hint"), QStringLiteral("info.circle")});
    // Undo is offered only while the trim service allows it at the given time.
    if (ride_ && RideTrimService::canUndoTrim(*ride_, now))
        menu.push_back({A::undoTrim, QStringLiteral("Undo Trim"), QStringLiteral("arrow.uturn.backward")});
    menu.push_back({A::divider, {}, {}});
    // The entry also carries whether the route has at least two coordinates.
    menu.push_back({A::regeocode, QStringLiteral("Re-geocode Location\u2026"), QStringLiteral("mappin.and.ellipse"),
                    coordinates().size() >= 2});
    if (ride_ && ride_->hasPreRegeocodeSegments())
        menu.push_back({A::revertNames, QStringLiteral("Revert to Original Street/Trail Names"),
                        QStringLiteral("arrow.uturn.backward")});
    return menu;
}

// ---- operations ----

QString RideDetailModel::ghostWriteMessageFor(const PersistedRide& ride, const QString& event) const
{
    const auto segments = ride.segments();
    QStringList names;
    for (const TrailSegment& s : *segments) names << QString::fromStdString(s.name);
    // For example, "[GhostWrite] opened — ride <date and time>, 2 segs: A | B".
    return QStringLiteral("[GhostWrite] ") + event + QStringLiteral(" \u2014 ride ") +
           DateText::abbreviatedDateTime(ride.date(), QLocale(), timeZone_) + QStringLiteral(", ") +
           QString::number(segments->size()) + QStringLiteral(" segs: ") + names.join(QStringLiteral(" | "));
}

QString RideDetailModel::ghostWriteMessage(const QString& event) const
{
    return ride_ ? ghostWriteMessageFor(*ride_, event) : QString();
}

void RideDetailModel::logGhostWriteFor(const PersistedRide& ride, const QString& event) const
{
    logger_->log(PersistentLogger::Level::info, QStringLiteral("GhostWrite"), ghostWriteMessageFor(ride, event));
}

void RideDetailModel::logGhostWrite(const QString& event) const
{
    if (ride_) logGhostWriteFor(*ride_, event);
}

void RideDetailModel::perform(DetailMenuEntry::Action action)
{
    using A = DetailMenuEntry::Action;
    switch (action) {
    case A::trim:
        (scrubberProgress_ ? showTrimConfirm_ : showTrimNeedsScrubber_) = true;
        break;
    case A::hint:
        showTrimHint_ = true;
        break;
    case A::undoTrim:
        showUndoTrimConfirm_ = true;
        break;
    case A::regeocode:
        showRegeocodeSheet_ = true;
        break;
    case A::revertNames:
        if (ride_) {
            // The revert is saved at once: nothing else saves the context before the application quits.
            auto own = context_.model<PersistedRide>(ride_->persistentModelID());
            (own ? *own : *ride_).restorePreRegeocodeSegments();
            noteSaveResult(saveLogged(context_, "Revert to Original Street/Trail Names", *logger_));
            emit rideChanged();
        }
        // The revert sends its own rideChanged, so presentationChanged is skipped.
        return;
    case A::divider:
        return;
    }
    emit presentationChanged();
}

void RideDetailModel::editRide(const std::function<void(PersistedRide&)>& change)
{
    // With no ride, the change is not run.
    if (!ride_) return;
    auto own = context_.model<PersistedRide>(ride_->persistentModelID());
    change(own ? *own : *ride_);
    saveRideEdit();
}

void RideDetailModel::saveLoggingFailure()
{
    // The failure is logged here, then shown to the user through noteSaveResult.
    const auto saved = context_.save();
    if (!saved)
        logger_->log(PersistentLogger::Level::error, std::string_view("Persistence"),
                     "PersistedRideEdit save failed \xE2\x80\x94 " + saved.error().localizedDescription());
    noteSaveResult(saved);
}

void RideDetailModel::noteSaveResult(const data::Expected<void>& saved)
{
    // A locked store is not shown as a failure. Only other errors set saveFailure_ and raise
    // presentationChanged.
    if (saved || saved.error().isLocked()) return;
    tellSaveFailure(QString::fromStdString(saved.error().reason()));
}

void RideDetailModel::noteRideEdit(const data::Expected<void>& saved)
{
    noteSaveResult(saved);
    emit rideChanged();
}

void RideDetailModel::tellSaveFailure(const QString& reason)
{
    saveFailure_ = reason;
    emit presentationChanged();
}

void RideDetailModel::dismissSaveFailure()
{
    if (!saveFailure_) return;
    saveFailure_.reset();
    emit presentationChanged();
}

void RideDetailModel::saveRideEdit()
{
    saveLoggingFailure();
    emit rideChanged();
}

// The labelled overload leaves the logging to saveLogged, which records the label.
void RideDetailModel::saveRideEdit(std::string_view label)
{
    noteSaveResult(saveLogged(context_, label, *logger_));
    emit rideChanged();
}

void RideDetailModel::showPlacedRoute(std::vector<RoutePoint> route)
{
    // Changes only the shown data, not the stored ride. derivedFrom_ is left as it was, so the
    // next derivation after a series change replaces this route.
    data_.coordinates.clear();
    for (const RoutePoint& p : route) data_.coordinates.push_back({p.coordinate.latitude, p.coordinate.longitude});
    data_.routePoints = std::move(route);
    emit derivedDataChanged();
}

uint64_t RideDetailModel::beginPlacement(const data::PersistentIdentifier& ride)
{
    // Numbers start at 1 and rise across all rides. Callers compare a stored number with
    // placementGeneration to tell whether a newer placement began.
    return placements_[ride.id] = ++placementCounter_;
}

uint64_t RideDetailModel::placementGeneration(const data::PersistentIdentifier& ride) const
{
    const auto it = placements_.find(ride.id);
    // 0 means no placement was ever begun for this ride.
    return it == placements_.end() ? 0 : it->second;
}

QString RideDetailModel::activityPickerValue() const
{
    const auto type = ride_ ? ride_->activityType() : std::nullopt;
    // A ride with no activity type, or no ride at all, reads as "mountainBiking".
    return QString::fromStdString(type.value_or("mountainBiking"));
}

void RideDetailModel::setActivityType(const QString& rawValue)
{
    const std::string text = rawValue.toStdString();
    editRide([&text](PersistedRide& r) { r.setActivityType(text); });
}

QString RideDetailModel::notesText() const
{
    const auto notes = ride_ ? ride_->notes() : std::nullopt;
    return notes ? QString::fromStdString(*notes) : QString();
}

void RideDetailModel::setNotes(const QString& text)
{
    if (!ride_) return;
    std::optional<std::string> notes;
    // Empty text is stored as no notes rather than as an empty string.
    if (!text.isEmpty()) notes = text.toStdString();
    auto own = context_.model<PersistedRide>(ride_->persistentModelID());
    (own ? *own : *ride_).setNotes(notes);
    // Saved at once, like every edit; the chart, the map and the other boxes do not read the notes.
    savingNotes_ = true;
    saveLoggingFailure();
    savingNotes_ = false;
    emit notesChanged();
}

int64_t RideDetailModel::photoCount() const
{
    if (!ride_) return 0;
    data::FetchDescriptor<RidePhoto> d;
    d.predicate = RidePhoto::Attr::ride == ride_->persistentModelID().id;
    // A failed count reads as 0.
    const auto count = context_.fetchCount(d);
    return count ? *count : 0;
}

} // namespace ridgeloom
