#pragma once

#include <QObject>
#include <QString>

#include "ui/main/MainWindowModel.h"
#include "usecases/DetectionRun.h"

namespace ridgeloom {

// The window's "Detect Streets & Trails (N)": runs DetectionRun over the multi-selection and raises
// "Detect Complete" when it ends. The card's "Cancel" cancels the task in `batchTask`.
class BatchDetectAction : public QObject {
    Q_OBJECT
public:
    using Detector = DetectionRun::Detector;
    using Options = DetectionRun::Options;
    using Counts = DetectionRun::Counts;
    static constexpr std::chrono::milliseconds pauseBetweenRides = DetectionRun::pauseBetweenRides;

    // Answers the window's "Detect Streets & Trails (N)" (MainWindowModel::startBatchDetectRequested).
    explicit BatchDetectAction(MainWindowModel& model, QObject* parent = nullptr);
    BatchDetectAction(MainWindowModel& model, Options options, QObject* parent = nullptr);

    // Replace the detector (the street and trail detector with the shared vote store when null) or the pause.
    // For a window whose actions were made before the test could give them.
    void setDetector(Detector* detector) { run_.setDetector(detector); }
    void setSleeper(ActionSleeper sleep) { run_.setSleeper(std::move(sleep)); }

    // Builds the batch from the selection and starts its task; returns at once.
    void startBatchDetect() { run_.start(model_.selectedRides()); }

    static QString summary(const Counts& counts, bool cancelled) { return DetectionRun::summary(counts, cancelled); }
    static QString progressText(int current, int total) { return DetectionRun::progressText(current, total); }

signals:
    // The task has set the summary and raised the alert.
    void batchFinished();

private:
    MainWindowModel& model_;
    DetectionRun run_;
};

} // namespace ridgeloom
