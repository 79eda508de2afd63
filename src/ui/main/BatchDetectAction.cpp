/*
 * Connects DetectionRun to the window: the model's start request runs a batch over the selection,
 * and when the run finishes the "Detect Complete" alert is raised before batchFinished is emitted.
 */
#include "ui/main/BatchDetectAction.h"

namespace ridgeloom {

BatchDetectAction::BatchDetectAction(MainWindowModel& model, QObject* parent)
    : BatchDetectAction(model, Options{}, parent)
{
}

BatchDetectAction::BatchDetectAction(MainWindowModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), run_(model.modelContext(), model.log(), model.detectionState(), std::move(options))
{
    connect(&model_, &MainWindowModel::startBatchDetectRequested, this, &BatchDetectAction::startBatchDetect);
    connect(&run_, &DetectionRun::finished, this, [this] {
        model_.presentAlert(AlertKind::detectComplete);
        emit batchFinished();
    });
}

} // namespace ridgeloom
