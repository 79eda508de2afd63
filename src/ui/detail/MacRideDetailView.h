#pragma once

#include <QWidget>

#include <map>
#include <memory>

#include "ui/detail/RideDetailModel.h"

class QScrollArea;
class QVBoxLayout;

namespace ridgeloom {

class ChartBox;
class DetailAlertPresenter;
class DetailHeader;
class DetailLocationSheets;
class ExportBox;
class DetailMapPane;
class MapTileSource;
class NotesBox;
class PaneDivider;
class PhotosBox;
class RideChartView;
class StatRowsBox;
class SplitsBox;
class SummaryBox;

// The detail pane of one ride: a scrolling column of boxes, the divider, and the map. The widgets are built
// once and redrawn in place from the RideDetailModel's signals; showing another ride only changes the ride.
class MacRideDetailView : public QWidget {
    Q_OBJECT
public:
    // The map draws its tiles from `tiles` (the app's shared tile source when null).
    MacRideDetailView(data::ModelContext& context, RideDetailModel::Options options,
                      std::shared_ptr<MapTileSource> tiles = nullptr, QWidget* parent = nullptr);
    explicit MacRideDetailView(data::ModelContext& context, QWidget* parent = nullptr);
    ~MacRideDetailView() override;

    RideDetailModel& model() { return *model_; }
    void setRide(std::shared_ptr<PersistedRide> ride) { model_->setRide(std::move(ride)); }

    // The box shown for `box` (null while no widget takes that place). Boxes that other parts of the pane
    // fill (splits, streets and trails, export) are placed with setBox and shown under their conditions.
    QWidget* box(DetailBox box) const;
    void setBox(DetailBox box, QWidget* widget);

    ChartBox* chartBox() const { return chart_; }
    DetailHeader* header() const { return header_; }
    SummaryBox* summaryBox() const { return summary_; }
    NotesBox* notesBox() const { return notes_; }
    QScrollArea* column() const { return scroll_; }
    PaneDivider* divider() const { return divider_; }
    DetailMapPane* map() const { return map_; }
    RideChartView* chart() const { return chartView_; }
    SplitsBox* splitsBox() const { return splits_; }
    ExportBox* exportBox() const { return export_; }
    DetailAlertPresenter* alerts() const { return alerts_; }
    DetailLocationSheets* locationSheets() const { return locationSheets_; }

private:
    // The user's settings changed (unit system, cadence on the chart): what reads them is redrawn.
    void settingsChanged();
    // Redraws the boxes once the signals of one change have all arrived.
    void scheduleRefresh();
    void refreshBoxes();
    void refreshWidth();
    // The room kept beside the column for its vertical scroll bar.
    int scrollBarRoom() const;
    void refreshMap();   // route, camera and markers
    void refreshRoute(); // route and markers
    // Redraws the map's highlights and markers from the pane's state.
    void refreshMapContent();
    // Gives the chart the shown ride's series and settings.
    void refreshChartInputs();

    std::unique_ptr<RideDetailModel> model_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    PaneDivider* divider_ = nullptr;
    DetailMapPane* map_ = nullptr;

    DetailHeader* header_ = nullptr;
    ChartBox* chart_ = nullptr;
    RideChartView* chartView_ = nullptr;
    SummaryBox* summary_ = nullptr;
    StatRowsBox* health_ = nullptr;
    StatRowsBox* conditions_ = nullptr;
    PhotosBox* photos_ = nullptr;
    NotesBox* notes_ = nullptr;
    StatRowsBox* source_ = nullptr;
    SplitsBox* splits_ = nullptr;
    ExportBox* export_ = nullptr;
    DetailAlertPresenter* alerts_ = nullptr;
    DetailLocationSheets* locationSheets_ = nullptr;
    std::map<DetailBox, QWidget*> boxes_;
    bool refreshScheduled_ = false;
};

} // namespace ridgeloom
