#include "usecases/DetectionRun.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "platform/EventLoopTurn.h"
#include "platform/RunBoundary.h"
#include "diagnostics/PersistentLogger.h"
#include "platform/diagnostics/DetachedTask.h"
#include "store/PersistedRide.h"
#include "usecases/LeftOut.h"

namespace ridgeloom {


QCoro::Task<std::optional<StreetTrailDetector::Outcome>>
DetectionRun::MatchingDetector::doDetect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context,
                                         CancellationToken token)
{
    return StreetTrailDetector::detect(std::move(ride), context, token, votes_);
}

DetectionRun::DetectionRun(data::ModelContext& context, PersistentLogger& log, DetectionState& state, Options options,
                           QObject* parent)
    : QObject(parent), context_(context), log_(log), state_(state), sleep_(std::move(options.sleep))
{
    setDetector(options.detector);
}

DetectionRun::~DetectionRun() = default;

void DetectionRun::setDetector(Detector* detector)
{
    if (!detector && !ownDetector_) ownDetector_ = std::make_unique<MatchingDetector>();
    detector_ = detector ? detector : ownDetector_.get();
}

void DetectionRun::start(const std::unordered_set<data::PersistentIdentifier>& selection)
{
    // Newest first; equal dates keep the selection's order.
    const std::vector<data::PersistentIdentifier> selected(selection.begin(), selection.end());
    const auto read = RideHistoryQuery::liveRidesAmong(selected, context_);
    if (!read) {
        state_.edit([&](DetectionFields& a) {
            a.batchSummary = QStringLiteral("Detection did not start: the activities could not be read. ") +
                             QString::fromStdString(read.error().reason());
        });
        emit finished();
        return;
    }
    const auto& rides = read->rides;
    if (rides.empty() && read->unreadable.empty()) return;

    // Each is read again at its turn; its date names it should that read fail.
    std::vector<RideHistoryQuery::RideIdentity> ids;
    ids.reserve(rides.size());
    for (const auto& ride : rides) ids.push_back({ride->persistentModelID(), ride->date()});

    TaskHandle handle;
    const int total = static_cast<int>(ids.size());
    state_.edit([&](DetectionFields& a) {
        a.isBatchDetecting = true;
        a.batchTotal = total;
        a.batchCurrent = 0;
        a.batchProgress = QStringLiteral("Starting\u2026");
        a.batchTask = handle;
    });
    // Runs on by itself; "Cancel" reaches it through the handle.
    runDetached(guardRun(this, runBatch(std::move(ids), LeftOut::unreadableTexts(read->unreadable), handle),
                         [this](const QString& reason) {
                             const QString text = QStringLiteral("Detection stopped: ") + reason;
                             log_.log(PersistentLogger::Level::error, QStringLiteral("Detection"), text);
                             state_.edit([&](DetectionFields& a) {
                                 a.isBatchDetecting = false;
                                 a.batchTask.reset();
                                 a.batchSummary = text;
                             });
                             emit finished();
                         }),
                "Batch detection", handle.token());
}

QCoro::Task<> DetectionRun::runBatch(std::vector<RideHistoryQuery::RideIdentity> rides, QStringList leftOut,
                                     TaskHandle handle)
{
    QPointer<DetectionRun> self(this);
    // Like any task started from a click, the batch begins once the click has been handled.
    co_await nextEventLoopTurn();
    if (!self) co_return;

    data::ModelContext& context = context_;
    const CancellationToken& token = handle.token();
    Counts counts;
    counts.leftOut = std::move(leftOut);
    const int total = static_cast<int>(rides.size());
    for (int i = 0; i < total; ++i) {
        if (handle.isCancelled()) break;
        // Looked up again at its turn: the ride may have been deleted while earlier ones were detected.
        const RideHistoryQuery::RideIdentity& which = rides[static_cast<size_t>(i)];
        const auto read = context.existingModel(which.id);
        if (!read) {
            counts.leftOut << LeftOut::unreadableText(which);
            continue;
        }
        std::shared_ptr<PersistedRide> ride = std::static_pointer_cast<PersistedRide>(*read);
        // Deleted meanwhile (one by one, or by Delete All): counted, so that the summary accounts for every
        // activity the batch was given.
        if (!ride || !ride->isLive()) {
            ++counts.deletedMeanwhile;
            continue;
        }
        showProgress(i + 1, total);
        const std::optional<StreetTrailDetector::Outcome> outcome =
            co_await detector_->detect(std::move(ride), context, token);
        if (!self) co_return;
        // A detection under way sees the same cancellation; whatever it answers is counted. No answer: its
        // activity was deleted while it ran.
        if (outcome) count(*outcome, counts);
        else ++counts.deletedMeanwhile;
        if (i + 1 < total) {
            co_await pause(pauseBetweenRides, handle);
            if (!self) co_return;
        }
    }
    finish(counts, handle.isCancelled());
}

QCoro::Task<void> DetectionRun::pause(std::chrono::milliseconds duration, const TaskHandle& handle)
{
    if (sleep_) return sleep_(duration, handle);
    return pauseUnlessCancelled(duration, handle);
}

void DetectionRun::showProgress(int current, int total)
{
    state_.edit([&](DetectionFields& a) {
        a.batchCurrent = current;
        a.batchProgress = progressText(current, total);
    });
}

void DetectionRun::finish(const Counts& counts, bool cancelled)
{
    state_.edit([&](DetectionFields& a) {
        a.isBatchDetecting = false;
        a.batchTask.reset();
        a.batchSummary = summary(counts, cancelled);
    });
    emit finished();
}

void DetectionRun::count(const StreetTrailDetector::Outcome& outcome, Counts& counts)
{
    using Kind = StreetTrailDetector::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::detected: ++counts.detected; return;
    case Kind::offline: ++counts.fromCache; return;
    case Kind::failed:
        if (++counts.failed == 1) counts.firstFailure = QString::fromStdString(outcome.error);
        return;
    case Kind::nothingMatched:
    case Kind::notEnoughGPS: ++counts.skipped; return;
    }
}

QString DetectionRun::summary(const Counts& counts, bool cancelled)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    return (cancelled ? QStringLiteral("Cancelled. ") : QString()) + QString::number(counts.detected) +
           QStringLiteral(" detected") + dot + QString::number(counts.fromCache) + QStringLiteral(" from cache") + dot +
           QString::number(counts.skipped) + QStringLiteral(" skipped") + dot + QString::number(counts.failed) +
           QStringLiteral(" failed") +
           (counts.deletedMeanwhile > 0
                ? dot + QString::number(counts.deletedMeanwhile) + QStringLiteral(" deleted meanwhile")
                : QString()) +
           QLatin1Char('.') +
           (counts.failed > 0 && !counts.firstFailure.isEmpty() ? QStringLiteral(" First failure: ") + counts.firstFailure
                                                                  : QString()) +
           (counts.leftOut.isEmpty() ? QString() : QLatin1Char(' ') + LeftOut::text(counts.leftOut));
}

QString DetectionRun::progressText(int current, int total)
{
    return QStringLiteral("Detecting ") + QString::number(current) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral("\u2026");
}

} // namespace ridgeloom
