/*
 * Holds one activity's place-name sheet state: candidates looked up once around its route, the
 * current city and a custom name. loadCandidates starts a detached lookup whose result reaches
 * setCandidates only while the model exists. Every choice goes through writeCity, which sets the
 * city, saves, logs a failed save and asks the sheet to close. Saves and remote changes re-read
 * the city and emit currentCityChanged only when it differs from the one last shown.
 */
#include "ui/components/RegeocodeLocationModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "places/LocationNamingService.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/diagnostics/DetachedTask.h"

namespace ridgeloom {

namespace {

// The route is taken by value, so the coroutine frame keeps it across the suspension; the guard
// pointer decides whether deliver, which captures the model, may run.
[[nodiscard]] QCoro::Task<void> lookUpCandidates(QPointer<RegeocodeLocationModel> model, std::vector<RoutePoint> route,
                                                 ParkDetectionService::Services& services,
                                                 std::function<void(std::vector<LocationCandidate>)> deliver)
{
    std::vector<LocationCandidate> found = co_await LocationNamingService::locationCandidates(std::move(route), services);
    // The sheet may have closed meanwhile.
    if (model) deliver(std::move(found));
}

} // namespace

RegeocodeLocationModel::RegeocodeLocationModel(data::ModelContext& context, std::shared_ptr<PersistedRide> ride,
                                               Options options, QObject* parent)
    : QObject(parent), context_(context), ride_(std::move(ride)),
      logger_(options.logger ? options.logger : &PersistentLogger::shared()), services_(options.services)
{
    // Seeded before the connections, so a save that leaves the city unchanged emits nothing.
    shownCity_ = currentCity();
    const auto follow = [this] {
        const auto city = currentCity();
        if (city == shownCity_) return;
        shownCity_ = city;
        emit currentCityChanged();
    };
    connect(&context_, &data::ModelContext::didSave, this, follow);
    connect(&context_, &data::ModelContext::remoteChange, this, follow);
}

void RegeocodeLocationModel::setCustomName(const QString& text)
{
    if (text == customName_) return;
    customName_ = text;
    emit customNameChanged();
}

std::optional<QString> RegeocodeLocationModel::currentCity() const
{
    const auto city = ride_->city();
    // An empty text counts as no city, just like none.
    if (!city || city->empty()) return std::nullopt;
    return QString::fromStdString(*city);
}

bool RegeocodeLocationModel::isCurrent(const LocationCandidate& candidate) const
{
    const auto city = ride_->city();
    return city && placenames::comparisonKey(*city) == placenames::comparisonKey(candidate.name);
}

bool RegeocodeLocationModel::canUseCustomName() const { return !customName_.trimmed().isEmpty(); }

void RegeocodeLocationModel::loadCandidates()
{
    // A second call is ignored, even after the candidates are in; isLoading_ is never set back to
    // true.
    if (loadStarted_) return;
    loadStarted_ = true;
    const auto route = ride_->routePoints();
    ParkDetectionService::Services& services = services_ ? *services_ : ParkDetectionService::Services::standard();
    const auto deliver = [this](std::vector<LocationCandidate> found) { setCandidates(std::move(found)); };
    runDetached(lookUpCandidates(QPointer<RegeocodeLocationModel>(this), *route, services, deliver),
                "Location lookup");
}

void RegeocodeLocationModel::setCandidates(std::vector<LocationCandidate> candidates)
{
    candidates_ = std::move(candidates);
    isLoading_ = false;
    emit candidatesChanged();
}

bool RegeocodeLocationModel::waitForCandidates(int timeoutMs)
{
    // Runs the event loop in slices of up to 5 ms so the detached lookup can finish; it answers
    // false if the deadline passes first.
    QDeadlineTimer deadline(timeoutMs);
    while (isLoading_ && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !isLoading_;
}

void RegeocodeLocationModel::writeCity(std::optional<std::string> city)
{
    // The context's own instance of the ride is edited when the context yields one; otherwise the
    // shared ride itself is.
    auto own = context_.model<PersistedRide>(ride_->persistentModelID());
    (own ? *own : *ride_).setCity(std::move(city));
    if (const auto saved = context_.save(); !saved) {
        logger_->log(PersistentLogger::Level::error, std::string_view("Persistence"),
                     "PersistedRideEdit save failed \xE2\x80\x94 " + saved.error().localizedDescription());
        // A save waiting for another program's lock is tried again by itself.
        if (!saved.error().isLocked()) emit saveFailed(QString::fromStdString(saved.error().reason()));
    }
    // Emitted even after a failed save, so the sheet closes either way.
    emit dismissRequested();
}

void RegeocodeLocationModel::clearCity() { writeCity(std::nullopt); }

void RegeocodeLocationModel::applyCandidate(const LocationCandidate& candidate) { writeCity(candidate.name); }

void RegeocodeLocationModel::applyCustomName()
{
    const QString name = customName_.trimmed();
    if (name.isEmpty()) return;
    writeCity(name.toStdString());
}

} // namespace ridgeloom
