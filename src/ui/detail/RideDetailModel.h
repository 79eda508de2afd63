#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "places/ParkDetectionService.h"
#include "analysis/RideDetailData.h"
#include "analysis/UnitSystem.h"
#include "ui/detail/SegmentSelection.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"

namespace ridgeloom {

class UserDefaults;
class PersistentLogger;

// Where the map's camera looks: the map fits its content, or an explicit region.
struct MapCameraPosition {
    std::optional<CoordinateRegion> region; // none: automatic

    bool isAutomatic() const { return !region; }
};

// The boxes of the detail column, top to bottom.
enum class DetailBox {
    header,
    chart,
    summary,
    health,
    conditions,
    photos,
    notes,
    splits,
    streetsAndTrails,
    source,
    exportBox,
};

// One entry of the header's actions menu.
struct DetailMenuEntry {
    enum class Action { trim, hint, undoTrim, divider, regeocode, revertNames };
    Action action;
    QString label;  // empty for the divider
    QString symbol; // empty for the divider
    bool enabled = true;
};

// The state of the detail pane of one activity: every field the pane and its boxes draw from, the rules
// that derive titles and show conditions from them, and the pane's load. It holds no widgets; the pane's
// widgets are built once and redrawn from the signals below.
//
// The shown ride changes with setRide(). The load derives the display data off the GUI thread and then
// applies the whole load at once, so a view never sees half of it.
class RideDetailModel : public QObject {
    Q_OBJECT
public:
    static constexpr double detailMinWidth = 200.0;
    static constexpr double mapMinWidth = 300.0;
    static constexpr double dividerWidth = 8.0;
    static constexpr double defaultDetailWidth = 300.0;
    // After a load, camera changes are stored on the ride only once this long has passed.
    static constexpr int mapReadyDelayMs = 300;

    struct Options {
        UserDefaults* defaults = nullptr;  // the shared settings when null
        PersistentLogger* logger = nullptr; // the shared logger when null
        std::function<Date()> now;          // the clock when empty
        std::optional<QTimeZone> timeZone;  // the system's when absent
        ParkDetectionService::Services* placeServices = nullptr; // the app's place services when null
        // Starts the guard after a load: calls `open` once mapReadyDelayMs has passed. A timer when empty
        // (tests hold the calls and make them when the case needs).
        std::function<void(std::function<void()> open)> startMapReadyGuard;
        // Starts deriving the display data off the GUI thread: QtConcurrent::run when empty (tests hand back a
        // future they finish when the case needs, to make one derivation end after another).
        std::function<QFuture<RideDetailData>(std::function<RideDetailData()> derive)> startDerivation;
        // The detail column's width to start with (a pane made again keeps the width of the one before).
        double detailWidth = defaultDetailWidth;
    };

    RideDetailModel(data::ModelContext& context, Options options, QObject* parent = nullptr);
    explicit RideDetailModel(data::ModelContext& context, QObject* parent = nullptr);
    ~RideDetailModel() override;

    // ---- the shown ride ----
    // Shows `ride`: the load runs when its rideID differs from the one shown (or being loaded). Null is ignored.
    void setRide(std::shared_ptr<PersistedRide> ride);
    // The ride whose load was applied last; null before the first load completes.
    const std::shared_ptr<PersistedRide>& ride() const { return ride_; }
    bool isLoading() const { return loading_.has_value(); }
    data::ModelContext& modelContext() { return context_; }
    PersistentLogger& logger() { return *logger_; }
    UserDefaults& defaults() { return *defaults_; }
    Date now() const;
    ParkDetectionService::Services& placeServices();
    const QTimeZone& timeZone() const { return timeZone_; }

    // ---- settings (read where used) ----
    QString unitSystemRaw() const;
    bool isMetric() const { return unitSystemRaw() == QStringLiteral("metric"); }
    UnitSystem unitSystem() const { return isMetric() ? UnitSystem::metric : UnitSystem::imperial; }
    bool showCadenceOnChart() const;
    bool hideCalloutOnSegmentTap() const;
    void setHideCalloutOnSegmentTap(bool hide);

    // ---- view state ----
    std::optional<double> scrubberProgress() const { return scrubberProgress_; }
    bool scrubberSettled() const { return scrubberSettled_; }
    // The chart's two-way binding.
    void setScrubberProgress(std::optional<double> progress);
    void setScrubberSettled(bool settled);

    const std::optional<RideRetraceData>& retraceData() const { return data_.retraceData; }
    const MapCameraPosition& mapPosition() const { return mapPosition_; }
    void setMapPosition(MapCameraPosition position); // the map's side of the binding
    // The user moved the map to `visible`: the pane's camera follows without moving the map again.
    void followCamera(const CoordinateRegion& visible);
    bool mapReadyForSave() const { return mapReadyForSave_; }

    // The sheet and alert flags; each setter announces a change with presentationChanged().
    bool showLocationEditor() const { return showLocationEditor_; }
    bool showTrimConfirm() const { return showTrimConfirm_; }
    bool showTrimNeedsScrubber() const { return showTrimNeedsScrubber_; }
    bool showUndoTrimConfirm() const { return showUndoTrimConfirm_; }
    bool showTrimHint() const { return showTrimHint_; }
    bool showTrimRefused() const { return showTrimRefused_; } // a trim met unreadable series, changed nothing
    bool showRegeocodeSheet() const { return showRegeocodeSheet_; }
    // The save of a change made here failed, and why ("The disk is full."); told until dismissed. The change
    // stays in the context for the next save that works.
    const std::optional<QString>& saveFailure() const { return saveFailure_; }
    bool showSaveFailed() const { return saveFailure_.has_value(); }
    void dismissSaveFailure();
    void setShowLocationEditor(bool shown) { setPresentationFlag(showLocationEditor_, shown); }
    void setShowTrimConfirm(bool shown) { setPresentationFlag(showTrimConfirm_, shown); }
    void setShowTrimNeedsScrubber(bool shown) { setPresentationFlag(showTrimNeedsScrubber_, shown); }
    void setShowUndoTrimConfirm(bool shown) { setPresentationFlag(showUndoTrimConfirm_, shown); }
    void setShowTrimHint(bool shown) { setPresentationFlag(showTrimHint_, shown); }
    void setShowTrimRefused(bool shown) { setPresentationFlag(showTrimRefused_, shown); }
    void setShowRegeocodeSheet(bool shown) { setPresentationFlag(showRegeocodeSheet_, shown); }

    double detailWidth() const { return detailWidth_; }
    double averageSpeed() const { return data_.averageSpeed; }
    double maxSpeed() const { return data_.maxSpeed; }
    std::optional<SplitDistance> selectedSplitDistance() const { return selectedSplitDistance_; }
    void setSelectedSplitDistance(std::optional<SplitDistance> distance);

    const std::vector<RoutePoint>& routePoints() const { return data_.routePoints; }
    const std::vector<HeartRateSample>& heartRateSamples() const { return data_.heartRateSamples; }
    const std::vector<PowerSample>& powerSamples() const { return data_.powerSamples; }
    const std::vector<CadenceSample>& cadenceSamples() const { return data_.cadenceSamples; }
    const std::vector<LocationCoordinate2D>& coordinates() const { return data_.coordinates; }
    const std::vector<MileSplit>& splits() const { return data_.splits; }
    void setSplits(std::vector<MileSplit> splits);
    const std::vector<ActiveInterval>& activeIntervals() const { return data_.activeIntervals; }
    const std::vector<RoutePoint>& originalRoutePoints() const { return data_.originalRoutePoints; }
    const std::vector<double>& originalCumulativeMeters() const { return data_.originalCumulativeMeters; }

    // The segment and split selection and the callout flag; a change announces selectionChanged() once.
    const SegmentSelectionState& selection() const { return selection_; }
    void setSelection(SegmentSelectionState selection);
    const std::set<Uuid>& selectedSegmentIDs() const { return selection_.selectedSegmentIDs; }
    std::optional<int> selectedSplitNumber() const { return selection_.selectedSplitNumber; }
    std::optional<Uuid> selectionAnchorID() const { return selection_.selectionAnchorID; }
    bool showSegmentCallout() const { return selection_.showSegmentCallout; }
    void setSelectedSegmentIDs(std::set<Uuid> ids);
    void setSelectedSplitNumber(std::optional<int> number);
    void setShowSegmentCallout(bool shown);

    // The segment edit sheets; each change announces presentationChanged() once.
    bool isCombineSheetPresented() const { return isCombineSheetPresented_; }
    const std::optional<TrailSegment>& sheetTargetSegment() const { return sheetTargetSegment_; }
    bool isRenameSheetPresented() const { return isRenameSheetPresented_; }
    bool isSplitSheetPresented() const { return isSplitSheetPresented_; }
    double splitSliderFraction() const { return splitSliderFraction_; }
    const std::vector<QString>& renameSheetProbableNames() const { return renameSheetProbableNames_; }
    void setCombineSheetPresented(bool presented) { setPresentationFlag(isCombineSheetPresented_, presented); }
    // Sets the target, then the suggestions, then presents the rename sheet.
    void presentRenameSheet(TrailSegment target, std::vector<QString> probableNames);
    // Sets the target, the slider to 0.5, then presents the split sheet.
    void presentSplitSheet(TrailSegment target);
    // Dismiss the sheet and forget its target.
    void dismissRenameSheet();
    void dismissSplitSheet();
    void setSplitSliderFraction(double fraction);

    // The street and trail detection shown for the ride; a change announces presentationChanged() once.
    bool isDetecting() const { return isDetecting_; }
    const std::optional<QString>& detectStatus() const { return detectStatus_; }
    void setDetectionState(bool detecting, std::optional<QString> status);

    // ---- derived values ----
    SplitDistance effectiveSplitDistance() const;
    QString chartTitle() const;
    std::optional<RideRetraceData::Waypoint> scrubberWaypoint() const;
    std::optional<QString> scrubberClockTime() const;
    // The camera a load opens on.
    MapCameraPosition initialMapPosition() const;
    // The column's boxes whose condition holds, in order.
    std::vector<DetailBox> visibleBoxes() const;
    bool showsBox(DetailBox box) const;
    // The header's date ("Dec 13, 2026" in English).
    QString headerDateText() const;
    // The store could not read this ride's series; the derived data is empty for that reason, not for lack of it.
    bool seriesUnreadable() const { return data_.seriesUnreadable; }
    // The actions menu as built at `now`, in order, shown entries only.
    std::vector<DetailMenuEntry> actionsMenu(Date now) const;
    std::vector<DetailMenuEntry> actionsMenu() const { return actionsMenu(this->now()); }

    // ---- operations ----
    // Copies the derived data into the derived fields and announces them.
    void applyDetailData(RideDetailData data);
    // Derives the display data again off the GUI thread when the shown ride's series differ from the ones it
    // was made from (after a trim or an undo); derivedDataChanged() reports the result.
    void refreshDerivedData();
    // One "GhostWrite" line naming the ride's segments.
    void logGhostWrite(const QString& event) const;
    // The "GhostWrite" message for the ride as it is now.
    QString ghostWriteMessage(const QString& event) const;
    // Moves the divider: the column follows the drag within its bounds in a pane `paneWidth` wide.
    void resizeDivider(double paneWidth, double translation);
    static double dividedWidth(double detailWidth, double paneWidth, double translation);
    // Runs a menu entry's action.
    void perform(DetailMenuEntry::Action action);
    // The activity row's picker: the stored type, or "mountainBiking" when none.
    QString activityPickerValue() const;
    void setActivityType(const QString& rawValue);
    QString notesText() const;
    void setNotes(const QString& text);
    // The number of photos stored with the ride.
    int64_t photoCount() const;
    // The edit-save pattern: the context's copy of the ride (the held one when none), changed, saved; a failed
    // save is logged under "Persistence" and told (saveFailure), and the change stays unsaved in the context.
    void editRide(const std::function<void(PersistedRide&)>& change);
    // Saves the context's changes to a ride, logging and telling a failed save as editRide does.
    void saveRideEdit();
    // Saves the context's changes to the shown ride, logging a failed save under `label` and telling it; the
    // change stays either way and the pane redraws.
    void saveRideEdit(std::string_view label);
    // Tells a save of a change made here that failed (see saveFailure). A save that waits for another
    // program's lock is not told: it is tried again by itself, and the window says it waits.
    void noteSaveResult(const data::Expected<void>& saved);
    // A change to a ride saved for the pane elsewhere (the city a placement's lookup stored), its failure already
    // logged: tells a failed save as saveRideEdit does, and the pane redraws.
    void noteRideEdit(const data::Expected<void>& saved);
    // Tells that a change made here is not saved yet, and why.
    void tellSaveFailure(const QString& reason);
    // A placement's one-point route replaces the shown route (see LocationPlacement).
    void showPlacedRoute(std::vector<RoutePoint> route);
    // Counts the placements of a ride: a city lookup stores its answer only while no later placement of
    // the same ride has started.
    uint64_t beginPlacement(const data::PersistentIdentifier& ride);
    uint64_t placementGeneration(const data::PersistentIdentifier& ride) const;

    // Waits (running the event loop) until no load is pending; for tests and benchmarks.
    bool waitForLoad(int timeoutMs = 10000);

signals:
    // The ride shown changed, or stored fields of it changed (an edit here or elsewhere), except the notes
    // edited here.
    void rideChanged();
    // The notes were edited and saved here. Only the notes box shows them: a keystroke redraws nothing else.
    void notesChanged();
    // The derived fields (routes, samples, splits, speeds, retrace data) changed.
    void derivedDataChanged();
    void scrubberChanged();
    void mapPositionChanged();
    void mapReadyChanged();
    void detailWidthChanged();
    void splitsChanged();
    // A sheet or alert flag changed.
    void presentationChanged();
    // The segment or split selection or the callout flag changed.
    void selectionChanged();
    // A load was applied.
    void loaded();
    // A setting the pane reads changed (the unit system, cadence on the chart, the callout on a segment tap).
    void settingsChanged();

private:
    void startLoad(std::shared_ptr<PersistedRide> ride);
    void finishLoad(uint64_t generation, std::optional<SplitDistance> saved, RideDetailData data);
    // Sets mapReadyForSave 0.3 s from now, unless another load has started by then.
    void armMapRegionSave();
    // Derives the display data again (the ride's series were changed elsewhere).
    void rederive();
    QFuture<RideDetailData> startDerivation(std::function<RideDetailData()> derive) const;
    void storeChanged();
    void applyDetailDataQuietly(RideDetailData data);
    SplitDistance effectiveSplitDistanceFor(const PersistedRide& ride) const;
    QString ghostWriteMessageFor(const PersistedRide& ride, const QString& event) const;
    void logGhostWriteFor(const PersistedRide& ride, const QString& event) const;
    void setPresentationFlag(bool& flag, bool value);
    // Saves the context, logging a failed save under "Persistence" and telling it.
    void saveLoggingFailure();

    data::ModelContext& context_;
    UserDefaults* defaults_;
    PersistentLogger* logger_;
    std::function<Date()> now_;
    std::function<void(std::function<void()>)> startMapReadyGuard_;
    std::function<QFuture<RideDetailData>(std::function<RideDetailData()>)> startDerivation_;
    QTimeZone timeZone_;

    std::shared_ptr<PersistedRide> ride_;
    std::optional<Uuid> loading_; // the rideID a pending load is for
    std::shared_ptr<PersistedRide> loadingRide_;
    uint64_t generation_ = 0; // counts loads: a timer or a derivation of an earlier load never touches a later one
    // Counts derivations of the shown ride's changed series: only the latest one reaches the pane, so a slow
    // derivation of a trim cannot land after the undo that followed it.
    uint64_t derivation_ = 0;
    // The series the derived data was made from, to notice an edit made elsewhere.
    std::array<std::optional<data::Blob>, 4> derivedFrom_;

    std::optional<double> scrubberProgress_;
    bool scrubberSettled_ = false;
    MapCameraPosition mapPosition_;
    bool mapReadyForSave_ = false;
    double detailWidth_ = defaultDetailWidth;
    std::optional<SplitDistance> selectedSplitDistance_;
    bool showLocationEditor_ = false;
    bool showTrimConfirm_ = false;
    bool showTrimNeedsScrubber_ = false;
    bool showUndoTrimConfirm_ = false;
    bool showTrimHint_ = false;
    bool showTrimRefused_ = false;
    bool showRegeocodeSheet_ = false;
    std::optional<QString> saveFailure_;
    SegmentSelectionState selection_;
    bool isCombineSheetPresented_ = false;
    std::optional<TrailSegment> sheetTargetSegment_;
    bool isRenameSheetPresented_ = false;
    bool isSplitSheetPresented_ = false;
    double splitSliderFraction_ = 0.5;
    std::vector<QString> renameSheetProbableNames_;
    bool isDetecting_ = false;
    std::optional<QString> detectStatus_;
    RideDetailData data_;
    ParkDetectionService::Services* placeServices_;
    std::map<int64_t, uint64_t> placements_; // by the ride's row
    uint64_t placementCounter_ = 0;
    bool savingNotes_ = false; // our own save of the notes: the store's save notice is not a change to redraw
};

} // namespace ridgeloom
