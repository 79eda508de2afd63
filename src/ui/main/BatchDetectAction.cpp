#include "ui/main/BatchDetectAction.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "store/PersistedRide.h"

namespace ridgeloom {


QCoro::Task<std::optional<StreetTrailDetector::Outcome>>
BatchDetectAction::StreetTrailDetection::detect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context,
                                                CancellationToken token)
{
    return StreetTrailDetector::detect(std::move(ride), context, token, votes_);
}

BatchDetectAction::BatchDetectAction(MainWindowModel& model, QObject* parent)
    : BatchDetectAction(model, Options{}, parent)
{
}

BatchDetectAction::BatchDetectAction(MainWindowModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), sleep_(std::move(options.sleep))
{
    setDetector(options.detector);
    connect(&model_, &MainWindowModel::startBatchDetectRequested, this, &BatchDetectAction::startBatchDetect);
}

BatchDetectAction::~BatchDetectAction() = default;

void BatchDetectAction::setDetector(Detector* detector)
{
    if (!detector && !ownDetector_) ownDetector_ = std::make_unique<StreetTrailDetection>();
    detector_ = detector ? detector : ownDetector_.get();
}

void BatchDetectAction::startBatchDetect()
{
    data::ModelContext& context = model_.modelContext();
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (const data::PersistentIdentifier& id : model_.selectedRides()) {
        auto ride = context.model<PersistedRide>(id);
        if (ride && !ride->isDeleted()) rides.push_back(std::move(ride));
    }
    // Newest first; equal dates keep the selection's order.
    std::stable_sort(rides.begin(), rides.end(), [](const auto& a, const auto& b) { return a->date() > b->date(); });
    if (rides.empty()) return;

    std::vector<data::PersistentIdentifier> ids;
    ids.reserve(rides.size());
    for (const auto& ride : rides) ids.push_back(ride->persistentModelID());

    TaskHandle handle;
    const int total = static_cast<int>(ids.size());
    model_.edit([&](ActionState& a) {
        a.isBatchDetecting = true;
        a.batchTotal = total;
        a.batchCurrent = 0;
        a.batchProgress = QStringLiteral("Starting\u2026");
        a.batchTask = handle;
    });
    runBatch(std::move(ids), handle); // runs on by itself; "Cancel" reaches it through the handle
}

QCoro::Task<> BatchDetectAction::runBatch(std::vector<data::PersistentIdentifier> rides, TaskHandle handle)
{
    QPointer<BatchDetectAction> self(this);
    // Like any task started from a click, the batch begins once the click has been handled.
    co_await nextEventLoopTurn();
    if (!self) co_return;

    data::ModelContext& context = model_.modelContext();
    const CancellationToken& token = handle.token();
    Counts counts;
    const int total = static_cast<int>(rides.size());
    for (int i = 0; i < total; ++i) {
        if (handle.isCancelled()) break;
        // Looked up again at its turn: the ride may have been deleted while earlier ones were detected.
        std::shared_ptr<PersistedRide> ride = context.model<PersistedRide>(rides[static_cast<size_t>(i)]);
        if (!ride || ride->isDeleted()) continue;
        showProgress(i + 1, total);
        const std::optional<StreetTrailDetector::Outcome> outcome =
            co_await detector_->detect(std::move(ride), context, token);
        if (!self) co_return;
        // A detection cancelled half-way wrote nothing and is not counted.
        if (outcome) count(*outcome, counts);
        if (i + 1 < total) {
            co_await pause(pauseBetweenRides, handle);
            if (!self) co_return;
        }
    }
    finish(counts, handle.isCancelled());
}

QCoro::Task<void> BatchDetectAction::pause(std::chrono::milliseconds duration, const TaskHandle& handle)
{
    if (sleep_) return sleep_(duration, handle);
    return pauseUnlessCancelled(duration, handle);
}

void BatchDetectAction::showProgress(int current, int total)
{
    model_.edit([&](ActionState& a) {
        a.batchCurrent = current;
        a.batchProgress = progressText(current, total);
    });
}

void BatchDetectAction::finish(const Counts& counts, bool cancelled)
{
    model_.edit([&](ActionState& a) {
        a.isBatchDetecting = false;
        a.batchTask.reset();
        a.batchSummary = summary(counts, cancelled);
    });
    model_.presentAlert(AlertKind::detectComplete);
    emit batchFinished();
}

void BatchDetectAction::count(const StreetTrailDetector::Outcome& outcome, Counts& counts)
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

QString BatchDetectAction::summary(const Counts& counts, bool cancelled)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    return (cancelled ? QStringLiteral("Cancelled. ") : QString()) + QString::number(counts.detected) +
           QStringLiteral(" detected") + dot + QString::number(counts.fromCache) + QStringLiteral(" from cache") + dot +
           QString::number(counts.skipped) + QStringLiteral(" skipped") + dot + QString::number(counts.failed) +
           QStringLiteral(" failed.") +
           (counts.failed > 0 && !counts.firstFailure.isEmpty() ? QStringLiteral(" First failure: ") + counts.firstFailure
                                                                  : QString());
}

QString BatchDetectAction::progressText(int current, int total)
{
    return QStringLiteral("Detecting ") + QString::number(current) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral("\u2026");
}

} // namespace ridgeloom
