#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "platform/Expected.h"
#include "platform/json/Uuid.h"
#include "platform/time/Date.h"
#include "store/TrailSegment.h"
#include "usecases/RideStreetDetection.h"

namespace ridgeloom {

class RideDetailModel;

// The "Streets & Trails" box without its widgets: its texts, rows, context menus and the segment edits they
// lead to. Everything reads and writes the pane's state.
namespace StreetsTrails {

// "Detect Streets & Trails", or "Re-detect Streets & Trails" once the ride has segments.
QString detectButtonLabel(const RideDetailModel& model);
// Off while a detection of the shown ride runs, or when the ride has fewer than 2 route points.
bool detectButtonEnabled(const RideDetailModel& model);
// The toggle, the header and the rows show when the ride has segments.
bool showsSegmentList(const RideDetailModel& model);

struct Row {
    Uuid id;
    QString name;
    QString duration; // "05:09"
    QString distance; // "1.2 km" per the unit setting
    bool selected = false;
    friend bool operator==(const Row&, const Row&) = default;
};
// One row per segment of the shown ride, in list order.
std::vector<Row> rows(const RideDetailModel& model);

struct MenuEntry {
    enum class Action { combine, rename, split };
    Action action;
    QString text;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
// A row's context menu as it opens: combining for a selected row of an unbroken selection of two or more,
// rename and split for the sole selected row, else nothing.
std::vector<MenuEntry> contextMenu(const RideDetailModel& model, const TrailSegment& segment);
// A right click on a row: a row outside the selection is first selected as a plain tap selects it; the menu
// is then the row's context menu.
std::vector<MenuEntry> selectForContextMenu(RideDetailModel& model, const TrailSegment& segment);
// Runs an entry: opens its sheet.
void perform(RideDetailModel& model, MenuEntry::Action action, const TrailSegment& segment);

// ---- the edits confirmed in the sheets ----
// Each edit rewrites the segment list, moves the tile-name history, saves under its label, logs the segment
// list and clears the selection. An edit that cannot be made answers why ("Combine failed: emptyTargetName"),
// logged at error, and changes nothing; an edit whose segments are all gone does nothing and answers nothing.
// The combine takes the selected segments still found in the ride when it is confirmed and combines the whole
// range from the first of them to the last, any unselected segment between them included.
Expected<void, QString> applyCombine(RideDetailModel& model, const QString& name);
Expected<void, QString> applyRename(RideDetailModel& model, const TrailSegment& target, const QString& name);
Expected<void, QString> applySplit(RideDetailModel& model, const TrailSegment& target, Date instant);

// The sheets' flags after a confirmed edit or a cancel (the rename and split sheets forget their target).
void closeCombineSheet(RideDetailModel& model);
void closeRenameSheet(RideDetailModel& model);
void closeSplitSheet(RideDetailModel& model);
void setSplitFraction(RideDetailModel& model, double fraction);
// No segment selected and no anchor.
void clearSegmentSelection(RideDetailModel& model);

} // namespace StreetsTrails

// The pane's side of the street and trail detection (RideStreetDetection, which keeps each ride's state): the
// button's action starts it for the ride shown, the pane's `isDetecting` and `detectStatus` always show the state
// of the ride shown, so switching rides while one runs never carries its spinner or message over, and the shown
// ride's own detection clears the segment selection when it ends. A detection still running when the pane goes
// away runs to its end and stores the segments it names; only the pane's state is then left alone.
class ShownRideDetection : public QObject {
    Q_OBJECT
public:
    explicit ShownRideDetection(RideDetailModel& model, QObject* parent = nullptr);

    // The detections of every ride the pane started, and their states.
    RideStreetDetection& rides() { return rides_; }

    // Detects the shown ride's streets and trails; does nothing when the button would be off.
    [[nodiscard]] QCoro::Task<void> detectStreetsAndTrails();
    // Starts it and returns at once (the button's action).
    void start();

private:
    // Copies the shown ride's state into the pane's fields.
    void showStateOfShownRide();
    void detectionFinished(const Uuid& rideID);

    RideDetailModel& model_;
    RideStreetDetection rides_;
};

} // namespace ridgeloom
