#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/CancellationToken.h"
#include "osm/StreetTrailDetector.h"
#include "platform/data/ModelContext.h"
#include "store/RideHistoryQuery.h"
#include "usecases/ActionPause.h"
#include "usecases/RunState.h"
#include "usecases/TaskHandle.h"

namespace ridgeloom {

class OSMCacheStore;
class PersistentLogger;

// The fields of batch street and trail detection: what the batch-detect card and "Detect Complete" show.
struct DetectionFields {
    bool isBatchDetecting = false;
    QString batchProgress;
    int batchCurrent = 0;
    int batchTotal = 0;
    std::optional<TaskHandle> batchTask;
    QString batchSummary;
};
class DetectionRun;
using DetectionState = RunState<DetectionFields, DetectionRun>;

// Street and trail detection over a set of rides, newest first, one at a time with a 1 s pause between
// rides, on the main thread, without a window. Progress goes to `state` (the batch-detect card shows it); the
// run ends with a one-line summary and `finished`; an exception that ends it is also logged. The detector
// saves each ride itself; the batch writes nothing to the store. Cancelling the task in `batchTask` stops it at its next check; the detection under way
// sees the cancellation too, and its outcome is counted.
class DetectionRun : public QObject {
    Q_OBJECT
public:
    // One detection as the batch uses it; it sees the batch's cancellation through `token`. No outcome means
    // its ride vanished and nothing was written. A detector implements the protected `doDetect`: the public
    // non-virtual `detect` keeps `[[nodiscard]]`, which g++ 12 forgets on a call through a virtual function.
    class Detector {
    public:
        virtual ~Detector() = default;
        [[nodiscard]] QCoro::Task<std::optional<StreetTrailDetector::Outcome>>
        detect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context, CancellationToken token)
        {
            return doDetect(std::move(ride), context, std::move(token));
        }

    protected:
        [[nodiscard]] virtual QCoro::Task<std::optional<StreetTrailDetector::Outcome>>
        doDetect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context, CancellationToken token) = 0;
    };

    // The street and trail detector, teaching `votes` (the shared vote store when null).
    class MatchingDetector final : public Detector {
    public:
        explicit MatchingDetector(OSMCacheStore* votes = nullptr) : votes_(votes) {}

    protected:
        [[nodiscard]] QCoro::Task<std::optional<StreetTrailDetector::Outcome>>
        doDetect(std::shared_ptr<PersistedRide> ride, data::ModelContext& context, CancellationToken token) override;

    private:
        OSMCacheStore* votes_;
    };

    struct Options {
        Detector* detector = nullptr; // the street and trail detector with the shared vote store when null
        ActionSleeper sleep;          // pauseUnlessCancelled when empty
    };

    struct Counts {
        int detected = 0;
        int fromCache = 0;
        int skipped = 0;
        int failed = 0;
        int deletedMeanwhile = 0; // deleted after the batch began, before or during their detection
        QString firstFailure; // the reason of the first failed detection, told in the summary
        QStringList leftOut;  // the activities the store could not read (LeftOut::unreadableTexts)
    };

    static constexpr std::chrono::milliseconds pauseBetweenRides{1000};

    DetectionRun(data::ModelContext& context, PersistentLogger& log, DetectionState& state, Options options,
                 QObject* parent = nullptr);
    ~DetectionRun() override;

    // Replace the detector (the street and trail detector with the shared vote store when null) or the pause.
    // For a window whose actions were made before the test could give them.
    void setDetector(Detector* detector);
    void setSleeper(ActionSleeper sleep) { sleep_ = std::move(sleep); }

    // Builds the batch from the stored live rides among `selection` and starts its task; returns at once. Those the
    // store cannot read are left out and named in the summary. A selection without a stored ride changes nothing.
    void start(const std::unordered_set<data::PersistentIdentifier>& selection);

    // The counter an outcome adds to.
    static void count(const StreetTrailDetector::Outcome& outcome, Counts& counts);
    // "[Cancelled. ]<d> detected · <c> from cache · <s> skipped · <f> failed[ · <m> deleted meanwhile].
    // [ Left out <n> activities: …]"
    static QString summary(const Counts& counts, bool cancelled);
    // "Detecting <i> of <n>…"
    static QString progressText(int current, int total);

signals:
    // The task has set the summary; "Detect Complete" is due.
    void finished();

private:
    [[nodiscard]] QCoro::Task<> runBatch(std::vector<RideHistoryQuery::RideIdentity> rides, QStringList leftOut,
                                         TaskHandle handle);
    [[nodiscard]] QCoro::Task<void> pause(std::chrono::milliseconds duration, const TaskHandle& handle);
    void showProgress(int current, int total);
    void finish(const Counts& counts, bool cancelled);

    data::ModelContext& context_;
    PersistentLogger& log_;
    DetectionState& state_;
    Detector* detector_;
    std::unique_ptr<MatchingDetector> ownDetector_;
    ActionSleeper sleep_;
};

} // namespace ridgeloom
