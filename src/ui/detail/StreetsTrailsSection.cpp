/*
 * Implements the Streets & Trails logic in two parts: free functions that turn the pane's model
 * into button texts, rows and context menus and carry out the combine, rename and split edits, and
 * ShownRideDetection, which runs detection and copies its state into the model. A right click goes
 * through selectForContextMenu to contextMenu, perform opens a sheet, and the sheet's confirm
 * calls one of the apply functions. Each apply function resolves the context's own ride, finds the
 * segment indices again, calls RideSegmentMergeService, and on success runs finishEdit. On failure
 * it logs and returns the message, leaving the ride unsaved and the selection as it was.
 */
#include "ui/detail/StreetsTrailsSection.h"

#include <QLocale>

#include <algorithm>

#include "analysis/RideSegmentMergeService.h"
#include "diagnostics/PersistentLogger.h"
#include "osm/TileNameHistoryService.h"
#include "platform/diagnostics/DetachedTask.h"
#include "platform/time/DateText.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/detail/SegmentSelection.h"

namespace ridgeloom {

namespace StreetsTrails {

namespace {

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

SharedList<TrailSegment> segmentsOf(const RideDetailModel& model)
{
    // With no ride this gives an empty SharedList{}, which showsSegmentList and rows treat as no
    // segments.
    return model.ride() ? model.ride()->segments() : SharedList<TrailSegment>{};
}

// The context's own copy of the shown ride, which its saves store.
std::shared_ptr<PersistedRide> editableRide(RideDetailModel& model)
{
    const auto& shown = model.ride();
    if (!shown) return nullptr;
    // Looks the shown ride up in the context by its persistent ID; when the context holds no such
    // model, the shown ride itself is edited.
    auto own = model.modelContext().model<PersistedRide>(shown->persistentModelID());
    return own ? own : shown;
}

std::optional<size_t> indexOf(const std::vector<TrailSegment>& segments, const Uuid& id)
{
    // Matches by id, not by position, so a segment that moved is still found; returns nullopt when
    // no segment carries the id.
    const auto it = std::find_if(segments.begin(), segments.end(), [&id](const TrailSegment& s) { return s.id == id; });
    if (it == segments.end()) return std::nullopt;
    return size_t(it - segments.begin());
}

// The log side of a merge error is the enumerator's own name, e.g. emptyTargetName; the empty
// return after the switch covers a value outside the enum.
QString mergeErrorName(RideSegmentMergeService::MergeError error)
{
    using E = RideSegmentMergeService::MergeError;
    switch (error) {
    case E::emptyRange: return QStringLiteral("emptyRange");
    case E::rangeOutOfBounds: return QStringLiteral("rangeOutOfBounds");
    case E::emptyTargetName: return QStringLiteral("emptyTargetName");
    case E::splitTimestampOutsideSegment: return QStringLiteral("splitTimestampOutsideSegment");
    case E::splitTimestampAtBoundary: return QStringLiteral("splitTimestampAtBoundary");
    }
    return {};
}

// The same failure in words for the person who made the edit.
QString mergeErrorReason(RideSegmentMergeService::MergeError error)
{
    using E = RideSegmentMergeService::MergeError;
    switch (error) {
    case E::emptyRange: return QStringLiteral("the activity has no streets or trails");
    case E::rangeOutOfBounds: return QStringLiteral("a chosen segment is no longer stored");
    case E::emptyTargetName: return QStringLiteral("the name is empty");
    case E::splitTimestampOutsideSegment: return QStringLiteral("the split point lies outside the segment");
    case E::splitTimestampAtBoundary: return QStringLiteral("the split point is at the segment's start or end");
    }
    return {};
}

// An edit that could not be made: logged at error with its reason (for a merge error, the error's name), and the
// text the sheet shows, in words.
QString failed(RideDetailModel& model, const QString& edit, const QString& reason, const QString& shownReason = {})
{
    const QString prefix = edit + QStringLiteral(" failed: ");
    model.logger().log(PersistentLogger::Level::error, QStringLiteral("SegmentEdit"), prefix + reason);
    // Example: edit "Rename" with emptyTargetName logs "Rename failed: emptyTargetName" and
    // returns "Rename failed: the name is empty."; with no shownReason, the logged reason is also
    // the one returned.
    return prefix + (shownReason.isEmpty() ? reason : shownReason) + QLatin1Char('.');
}

QString failed(RideDetailModel& model, const QString& edit, RideSegmentMergeService::MergeError error)
{
    return failed(model, edit, mergeErrorName(error), mergeErrorReason(error));
}

} // namespace

// Declared here so that finishEdit, in the anonymous namespace below, can call it ahead of its
// definition.
void clearSegmentSelection(RideDetailModel& model);

namespace {

// What follows every edit, in this order: the tile-name history, the labelled save, the segment list in the
// log, no selection.
void finishEdit(RideDetailModel& model, const RideSegmentMergeService::TileNameMaps& maps, std::string_view label,
                const QString& event)
{
    data::ModelContext& context = model.modelContext();
    // The history change from the before maps to the after maps is made in the model's context,
    // stamped with the model's current time, before saveRideEdit runs.
    TileNameHistoryService::applyEditDelta(maps.before, maps.after, model.now(), context);
    model.saveRideEdit(label);
    model.logGhostWrite(event);
    // Runs only after a successful edit, since the rows the selection named have been rewritten.
    clearSegmentSelection(model);
}

} // namespace

void clearSegmentSelection(RideDetailModel& model)
{
    // Both the selected set and the anchor are reset on a copy of the state, which is then written
    // back in one apply.
    SegmentSelectionState state = SegmentSelection::stateOf(model);
    state.selectedSegmentIDs.clear();
    state.selectionAnchorID.reset();
    SegmentSelection::apply(model, state);
}

QString detectButtonLabel(const RideDetailModel& model)
{
    return showsSegmentList(model) ? QStringLiteral("Re-detect Streets & Trails")
                                   : QStringLiteral("Detect Streets & Trails");
}

bool detectButtonEnabled(const RideDetailModel& model)
{
    // Needs a ride, no detection running and at least two original route points; e.g. a ride with
    // a single point keeps the button off.
    return !model.isDetecting() && model.ride() && model.originalRoutePoints().size() >= 2;
}

bool showsSegmentList(const RideDetailModel& model)
{
    const auto segments = segmentsOf(model);
    // True only when a list exists and holds at least one segment.
    return segments && !segments->empty();
}

std::vector<Row> rows(const RideDetailModel& model)
{
    std::vector<Row> out;
    const auto segments = segmentsOf(model);
    if (!segments) return out;
    const UnitSystem units = model.unitSystem();
    for (const TrailSegment& s : *segments) {
        // Duration is end time minus start time, formatted by UnitSystem; distance follows the
        // model's unit setting; selected is whether the id is in the model's selected set.
        out.push_back({s.id, fromStd(s.name), fromStd(UnitSystem::formatDuration(s.endTime - s.startTime)),
                       fromStd(units.formatDistance(s.distance)), model.selectedSegmentIDs().contains(s.id)});
    }
    return out;
}

std::vector<MenuEntry> contextMenu(const RideDetailModel& model, const TrailSegment& segment)
{
    const PaneSelection selection(model);
    // Combining takes precedence: when SegmentSelection allows it for this row, the menu is the
    // single combine entry counting the selection, e.g. 3 selected gives "Combine 3 Segments into
    // Single Name…".
    if (SegmentSelection::canCombine(selection, segment)) {
        const QString text = QStringLiteral("Combine %1 Segments into Single Name\u2026")
                                 .arg(qulonglong(model.selectedSegmentIDs().size()));
        return {{MenuEntry::Action::combine, text}};
    }
    // Rename and split need the selection to be exactly this one segment; any other selection that
    // canCombine rejects yields an empty menu.
    if (model.selectedSegmentIDs() == std::set<Uuid>{segment.id})
        return {{MenuEntry::Action::rename, QStringLiteral("Rename Segment\u2026")},
                {MenuEntry::Action::split, QStringLiteral("Split Segment\u2026")}};
    return {};
}

std::vector<MenuEntry> selectForContextMenu(RideDetailModel& model, const TrailSegment& segment)
{
    // Right-clicking an unselected row replaces the selection as a plain tap would; a row already
    // selected keeps the current selection, so a multi-row combine menu survives the right click.
    if (!model.selectedSegmentIDs().contains(segment.id))
        SegmentSelection::handleSegmentTap(model, segment.id, /*shiftHeld=*/false);
    return contextMenu(model, segment);
}

void perform(RideDetailModel& model, MenuEntry::Action action, const TrailSegment& segment)
{
    // Each action only sets the model's sheet state; the edit itself runs later, when the sheet
    // confirms through an apply function.
    switch (action) {
    case MenuEntry::Action::combine:
        model.setCombineSheetPresented(true);
        return;
    case MenuEntry::Action::rename:
        SegmentSelection::openRenameSheet(model, segment);
        return;
    case MenuEntry::Action::split:
        model.presentSplitSheet(segment);
        return;
    }
}

Expected<void, QString> applyCombine(RideDetailModel& model, const QString& name)
{
    const auto ride = editableRide(model);
    // No ride means nothing to edit, reported as success with no message.
    if (!ride) return {};
    // The selection as it is now, against the segment list as it is now: segments gone meanwhile drop out.
    const auto segments = ride->segments();
    SegmentSelectionInputs now;
    now.selection = SegmentSelection::stateOf(model);
    now.segments = *segments;
    const std::vector<size_t> indices = SegmentSelection::selectedSegmentIndices(now);
    if (indices.empty()) return {}; // nothing selected is left: nothing to combine

    // The whole range from the first to the last, unselected segments between them included.
    const auto outcome = RideSegmentMergeService::combine(*ride, (long long)indices.front(),
                                                          (long long)indices.back(), name.toStdString());
    // On failure the ride is left unsaved and the selection kept; the caller receives the text for
    // the sheet.
    if (!outcome) return failed(model, QStringLiteral("Combine"), outcome.error());
    finishEdit(model, outcome.value(), "combine segments", QStringLiteral("after combine \u2192 ") + name);
    return {};
}

Expected<void, QString> applyRename(RideDetailModel& model, const TrailSegment& target, const QString& name)
{
    const auto ride = editableRide(model);
    if (!ride) return {};
    // The target is looked up by id in the editable ride's current list, because its index may
    // differ from when the sheet opened.
    const auto i = indexOf(*ride->segments(), target.id);
    if (!i) return {}; // the segment is gone
    // A rename is a combine of the one-segment range [i, i] under the new name, so it shares the
    // combine's checks, e.g. an empty name fails as emptyTargetName.
    const auto outcome = RideSegmentMergeService::combine(*ride, (long long)*i, (long long)*i, name.toStdString());
    if (!outcome) return failed(model, QStringLiteral("Rename"), outcome.error());
    finishEdit(model, outcome.value(), "rename segment", QStringLiteral("after rename \u2192 ") + name);
    return {};
}

Expected<void, QString> applySplit(RideDetailModel& model, const TrailSegment& target, Date instant)
{
    const auto ride = editableRide(model);
    if (!ride) return {};
    const auto i = indexOf(*ride->segments(), target.id);
    if (!i) return {};
    // An instant outside the segment, or on its start or end, comes back as one of the split
    // errors named above.
    const auto outcome = RideSegmentMergeService::split(*ride, (long long)*i, instant);
    if (!outcome) return failed(model, QStringLiteral("Split"), outcome.error());
    finishEdit(model, outcome.value(), "split segment",
               QStringLiteral("after split @ ") + DateText::timeWithSeconds(instant, QLocale(), model.timeZone()));
    return {};
}

// These helpers only change the model's sheet state; rename and split go through the model's
// dismiss methods.
void closeCombineSheet(RideDetailModel& model) { model.setCombineSheetPresented(false); }

void closeRenameSheet(RideDetailModel& model) { model.dismissRenameSheet(); }

void closeSplitSheet(RideDetailModel& model) { model.dismissSplitSheet(); }

void setSplitFraction(RideDetailModel& model, double fraction) { model.setSplitSliderFraction(fraction); }

} // namespace StreetsTrails

// ---- detection ----

ShownRideDetection::ShownRideDetection(RideDetailModel& model, QObject* parent) : QObject(parent), model_(model)
{
    // A ride switch, a load and a detection start all copy the shown ride's state into the pane; a
    // finish also decides whether to clear the selection.
    connect(&model_, &RideDetailModel::rideChanged, this, &ShownRideDetection::showStateOfShownRide);
    connect(&model_, &RideDetailModel::loaded, this, &ShownRideDetection::showStateOfShownRide);
    connect(&rides_, &RideStreetDetection::started, this, &ShownRideDetection::showStateOfShownRide);
    connect(&rides_, &RideStreetDetection::finished, this, &ShownRideDetection::detectionFinished);
}

// runDetached lets the coroutine run on after start returns, so the button's action never waits
// for detection.
void ShownRideDetection::start() { runDetached(detectStreetsAndTrails(), "Street detection"); }

QCoro::Task<void> ShownRideDetection::detectStreetsAndTrails()
{
    // Uses the same gate as the button, so a direct call while detecting or for a ride with too
    // few points returns at once.
    if (!StreetsTrails::detectButtonEnabled(model_)) co_return;
    // The ride and the context are taken before the await, and nothing of this object is used
    // after it.
    const std::shared_ptr<PersistedRide> ride = model_.ride();
    data::ModelContext& context = model_.modelContext();
    co_await rides_.detect(ride, context); // this object may be gone by now
}

void ShownRideDetection::detectionFinished(const Uuid& rideID)
{
    // The selection belongs to the ride shown: only that ride's own detection clears it.
    if (model_.ride() && model_.ride()->rideID() == rideID) StreetsTrails::clearSegmentSelection(model_);
    showStateOfShownRide();
}

void ShownRideDetection::showStateOfShownRide()
{
    const auto& ride = model_.ride();
    // Both values are looked up by the shown ride's ID; with no ride, detecting is false and
    // status is nullopt.
    const bool detecting = ride && rides_.isDetecting(ride->rideID());
    const std::optional<QString> status = ride ? rides_.status(ride->rideID()) : std::nullopt;
    model_.setDetectionState(detecting, status);
}

} // namespace ridgeloom
