#pragma once

#include <QObject>
#include <QPointer>

#include "platform/ui/Sheet.h"
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace ridgeloom {

class RideDetailModel;


// The pane's alerts about trimming and about a change that could not be saved: which one is up, its texts
// and buttons, and what its buttons do.
namespace DetailAlerts {

enum class Kind { trimConfirm, trimNeedsScrubber, undoTrimConfirm, trimHint, trimRefused, saveFailed };

struct Button {
    enum class Role { cancel, destructive, plain };
    QString text;
    Role role = Role::plain;
};

struct Alert {
    Kind kind;
    QString title;
    QString message;
    std::vector<Button> buttons; // in order
};

// The alert whose flag is set (the first in the order of Kind), with its texts as they read now.
std::optional<Alert> presented(const RideDetailModel& model);
// The alert of `kind` as it reads now.
Alert alert(const RideDetailModel& model, Kind kind);
// Closes the alert of `kind` by its button `index` (any other index closes it as Escape does: cancelled), and
// runs what that button does.
void answer(RideDetailModel& model, Kind kind, int index);

// "Keep only the first 12:30 of this activity. …" for the scrubber's position.
QString trimConfirmMessage(const RideDetailModel& model);

// Cuts the shown ride at the scrubber's position, saves, clears the scrubber and derives the display data
// again. When the trim cannot keep its undo nothing changes and the refusal alert comes up instead.
void performTrim(RideDetailModel& model);
// Restores the ride from its backup, saves, clears the scrubber and derives the display data again; nothing
// at all happens when the undo is not possible.
void performUndoTrim(RideDetailModel& model);

} // namespace DetailAlerts

// Presents the pane's alerts as sheets on `window` while the model's flags ask for them. A destructive button
// is never the default one, so Return cannot trim.
class DetailAlertPresenter : public QObject {
    Q_OBJECT
public:
    DetailAlertPresenter(RideDetailModel& model, QWidget* window);

    // The sheet that is up, if any (for tests).
    Sheet* sheet() const { return sheet_; }

private:
    void refresh();

    RideDetailModel& model_;
    QWidget* window_;
    QPointer<Sheet> sheet_;
    std::optional<DetailAlerts::Kind> shown_;
};

} // namespace ridgeloom
