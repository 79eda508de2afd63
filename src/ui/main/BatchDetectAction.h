#pragma once

#include <QObject>
#include <QString>

#include "ui/main/MainWindowModel.h"
#include "usecases/BatchDetection.h"

namespace ridgeloom {

// The window's "Detect Streets & Trails (N)": runs BatchDetection over the multi-selection and raises
// "Detect Complete" when it ends. The card's "Cancel" cancels the task in `batchTask`.
class BatchDetectAction : public QObject {
    Q_OBJECT
public:
    using Detector = BatchDetection::Detector;
    using StreetTrailDetection = BatchDetection::StreetTrailDetection;
    using Options = BatchDetection::Options;
    using Counts = BatchDetection::Counts;
    static constexpr std::chrono::milliseconds pauseBetweenRides = BatchDetection::pauseBetweenRides;

    // Answers the window's "Detect Streets & Trails (N)" (MainWindowModel::startBatchDetectRequested).
    explicit BatchDetectAction(MainWindowModel& model, QObject* parent = nullptr);
    BatchDetectAction(MainWindowModel& model, Options options, QObject* parent = nullptr);

    // Replace the detector (the street and trail detector with the shared vote store when null) or the pause.
    // For a window whose actions were made before the test could give them.
    void setDetector(Detector* detector) { run_.setDetector(detector); }
    void setSleeper(ActionSleeper sleep) { run_.setSleeper(std::move(sleep)); }

    // Builds the batch from the selection and starts its task; returns at once.
    void startBatchDetect() { run_.start(model_.selectedRides()); }

    static QString summary(const Counts& counts, bool cancelled) { return BatchDetection::summary(counts, cancelled); }
    static QString progressText(int current, int total) { return BatchDetection::progressText(current, total); }

signals:
    // The task has set the summary and raised the alert.
    void batchFinished();

private:
    MainWindowModel& model_;
    BatchDetection run_;
};

} // namespace ridgeloom
