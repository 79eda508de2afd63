#include "ui/detail/DetailAlerts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/RideTrimService.h"
#include "diagnostics/SaveLogged.h"
#include "platform/ui/Sheet.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace DetailAlerts {

namespace {

bool isUp(const RideDetailModel& model, Kind kind)
{
    switch (kind) {
    case Kind::trimConfirm: return model.showTrimConfirm();
    case Kind::trimNeedsScrubber: return model.showTrimNeedsScrubber();
    case Kind::undoTrimConfirm: return model.showUndoTrimConfirm();
    case Kind::trimHint: return model.showTrimHint();
    case Kind::trimRefused: return model.showTrimRefused();
    case Kind::saveFailed: return model.showSaveFailed();
    }
    return false;
}

void putDown(RideDetailModel& model, Kind kind)
{
    switch (kind) {
    case Kind::trimConfirm: return model.setShowTrimConfirm(false);
    case Kind::trimNeedsScrubber: return model.setShowTrimNeedsScrubber(false);
    case Kind::undoTrimConfirm: return model.setShowUndoTrimConfirm(false);
    case Kind::trimHint: return model.setShowTrimHint(false);
    case Kind::trimRefused: return model.setShowTrimRefused(false);
    case Kind::saveFailed: return model.dismissSaveFailure();
    }
}

// The context's own object for the shown ride (the held one when the context has none).
PersistedRide* ownRide(RideDetailModel& model)
{
    const auto& ride = model.ride();
    if (!ride) return nullptr;
    auto own = model.modelContext().model<PersistedRide>(ride->persistentModelID());
    return own ? own.get() : ride.get();
}

// After a trim or an undo: no scrubber, and the chart, map, boxes and splits follow the changed series.
void afterChange(RideDetailModel& model)
{
    model.setScrubberProgress(std::nullopt);
    model.setScrubberSettled(false);
    model.refreshDerivedData();
}

} // namespace

QString trimConfirmMessage(const RideDetailModel& model)
{
    const auto progress = model.scrubberProgress();
    if (!progress || !model.ride()) return QStringLiteral("Everything after the scrubber position will be removed.");
    const PersistedRide& ride = *model.ride();
    const double kept = std::max(0.0, RideTrimService::cutoffDate(ride, *progress) - ride.date());
    // Without a backup (a total that is not a finite number cannot be kept) the trim stands for good.
    const QString undo = RideTrimService::trimKeepsBackup(ride)
                             ? QStringLiteral("You can Undo Trim for 30 days.")
                             : QStringLiteral("This trim cannot be undone: some of this activity's totals are not "
                                              "valid numbers, so the full activity cannot be kept for Undo Trim.");
    return QStringLiteral("Keep only the first ") + QString::fromStdString(UnitSystem::formatDuration(kept)) +
           QStringLiteral(" of this activity. Route, heart rate, and power data after that point will be "
                          "removed.\n\n") +
           undo;
}

Alert alert(const RideDetailModel& model, Kind kind)
{
    using R = Button::Role;
    const Button ok{QStringLiteral("OK"), R::plain};
    const Button cancel{QStringLiteral("Cancel"), R::cancel};
    switch (kind) {
    case Kind::trimConfirm:
        return {kind, QStringLiteral("Trim This Activity?"), trimConfirmMessage(model),
                {cancel, {QStringLiteral("Trim"), R::destructive}}};
    case Kind::trimNeedsScrubber:
        return {kind, QStringLiteral("Drag the Scrubber First"),
                QStringLiteral("Drag across the chart to choose the point where you want the activity to end, "
                               "then try again."),
                {ok}};
    case Kind::undoTrimConfirm:
        return {kind, QStringLiteral("Undo Trim?"),
                QStringLiteral("Restore the full activity as it was before the last trim."),
                {cancel, {QStringLiteral("Undo"), R::plain}}};
    case Kind::trimHint:
        return {kind, QStringLiteral("Trim Activity"),
                QStringLiteral("Use the heart rate / elevation scrubber to set the point where the activity will be "
                               "trimmed. Everything after that point is removed; you can undo for 30 days."),
                {ok}};
    case Kind::trimRefused:
        return {kind, QStringLiteral("Activity Not Trimmed"),
                QStringLiteral("Some of this activity's route or samples could not be read, so nothing was "
                               "removed."),
                {ok}};
    case Kind::saveFailed:
        return {kind, QStringLiteral("Change Not Saved"),
                notSavedYetText(QStringLiteral("Your change to this activity"), model.saveFailure().value_or(QString())),
                {ok}};
    }
    return {kind, {}, {}, {ok}};
}

std::optional<Alert> presented(const RideDetailModel& model)
{
    for (Kind kind : {Kind::trimConfirm, Kind::trimNeedsScrubber, Kind::undoTrimConfirm, Kind::trimHint,
                      Kind::trimRefused, Kind::saveFailed})
        if (isUp(model, kind)) return alert(model, kind);
    return std::nullopt;
}

void answer(RideDetailModel& model, Kind kind, int index)
{
    if (!isUp(model, kind)) return; // not up: a late or repeated answer
    putDown(model, kind);
    if (kind == Kind::trimConfirm && index == 1) performTrim(model);
    if (kind == Kind::undoTrimConfirm && index == 1) performUndoTrim(model);
}

void performTrim(RideDetailModel& model)
{
    const auto progress = model.scrubberProgress();
    PersistedRide* ride = ownRide(model);
    if (!progress || !ride) return;
    const Date cut = RideTrimService::cutoffDate(*ride, *progress);
    if (!RideTrimService::trim(*ride, cut, model.now())) {
        model.setShowTrimRefused(true);
        return;
    }
    model.saveRideEdit("trim ride");
    afterChange(model);
}

void performUndoTrim(RideDetailModel& model)
{
    PersistedRide* ride = ownRide(model);
    if (!ride || !RideTrimService::undoTrim(*ride, model.now())) return;
    model.saveRideEdit("undo trim");
    afterChange(model);
}

} // namespace DetailAlerts

DetailAlertPresenter::DetailAlertPresenter(RideDetailModel& model, QWidget* window)
    : QObject(window), model_(model), window_(window)
{
    connect(&model_, &RideDetailModel::presentationChanged, this, &DetailAlertPresenter::refresh);
}

void DetailAlertPresenter::refresh()
{
    const auto alert = DetailAlerts::presented(model_);
    if (alert && shown_ == alert->kind && sheet_) return;
    if (sheet_) {
        // The flag went down elsewhere, or another alert is up: this sheet closes without answering.
        Sheet* old = sheet_;
        sheet_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    shown_.reset();
    if (!alert) return;

    auto* sheet = new Sheet(window_, alert->title);
    sheet->setObjectName(QStringLiteral("detailAlert"));
    auto* message = new QLabel(alert->message, sheet);
    message->setTextFormat(Qt::PlainText);
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    sheet->contentLayout()->addWidget(message);
    // Which button index each way of closing the sheet stands for.
    int accepted = -1, rejected = -1, destructive = -1;
    for (int i = 0; i < int(alert->buttons.size()); ++i) {
        const auto& button = alert->buttons[size_t(i)];
        switch (button.role) {
        case DetailAlerts::Button::Role::cancel: sheet->setCancelButton(button.text); rejected = i; break;
        case DetailAlerts::Button::Role::destructive: sheet->setDestructiveButton(button.text); destructive = i; break;
        case DetailAlerts::Button::Role::plain: sheet->setDefaultButton(button.text); accepted = i; break;
        }
    }
    const DetailAlerts::Kind kind = alert->kind;
    connect(sheet, &QDialog::finished, this, [this, sheet, kind, accepted, rejected, destructive](int result) {
        if (sheet_ != sheet) return;
        sheet_ = nullptr;
        shown_.reset();
        sheet->deleteLater();
        const int index = result == QDialog::Accepted ? accepted
                          : result == Sheet::Destructive ? destructive
                                                         : rejected;
        DetailAlerts::answer(model_, kind, index);
    });
    sheet_ = sheet;
    shown_ = kind;
    Questions::open(*sheet);
}

} // namespace ridgeloom
