/*
 * Builds the ride detail view: a scrolling column of boxes, a draggable divider, and the map pane
 * taking the remaining width. It owns a RideDetailModel and wires its signals to refresh methods.
 * Ride changes and re-derivations batch box updates into one deferred refreshBoxes call, rebuild
 * the chart inputs and redraw the map content; only mapPositionChanged sets the map camera. Boxes
 * are kept in boxes_ by DetailBox and placed in columnOrder, with visibility decided by the
 * model's showsBox. The chart's scrubber and the model's scrubber are connected both ways.
 */
#include "ui/detail/MacRideDetailView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/MapTileSource.h"
#include "ui/MapScaleUnits.h"
#include "ui/components/RideChartView.h"
#include "ui/detail/ChartBox.h"
#include "ui/detail/DetailAlerts.h"
#include "ui/detail/DetailHeader.h"
#include "ui/detail/DetailLocationSheets.h"
#include "ui/detail/DetailMapContent.h"
#include "ui/detail/DetailMapPane.h"
#include "ui/detail/ExportBox.h"
#include "ui/detail/LocationPlacement.h"
#include "ui/detail/NotesBox.h"
#include "ui/detail/PaneDivider.h"
#include "ui/detail/PhotosBox.h"
#include "ui/detail/SplitsBox.h"
#include "ui/detail/StatRowsBox.h"
#include "ui/detail/StreetsTrailsBox.h"
#include "ui/detail/SummaryBox.h"

namespace ridgeloom {

namespace {
// The column's boxes, top to bottom.
constexpr DetailBox columnOrder[] = {
    DetailBox::header, DetailBox::chart, DetailBox::summary, DetailBox::health, DetailBox::conditions,
    DetailBox::photos, DetailBox::notes, DetailBox::splits, DetailBox::streetsAndTrails, DetailBox::source,
    DetailBox::exportBox,
};
} // namespace

MacRideDetailView::MacRideDetailView(data::ModelContext& context, RideDetailModel::Options options,
                                     std::shared_ptr<MapTileSource> tiles, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<RideDetailModel>(context, std::move(options)))
{
    setObjectName(QStringLiteral("rideDetail"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("detailColumnContent"));
    column_ = new QVBoxLayout(content);
    column_->setSpacing(16);
    column_->setContentsMargins(16, 16, 16, 16);
    // The stretch goes in first, and setBox inserts each box before it, so the boxes stay packed
    // at the top of the column.
    column_->addStretch(1);
    scroll_->setWidget(content);
    row->addWidget(scroll_);

    divider_ = new PaneDivider(this);
    row->addWidget(divider_);
    // The scroll bar's room beside the column is not the map's: the divider stops where the map keeps its width.
    connect(divider_, &PaneDivider::dragged, this,
            [this](double translation) { model_->resizeDivider(width() - scrollBarRoom(), translation); });

    // Without a given source the shared one is used; the same source serves the map pane and the
    // location sheets.
    if (!tiles) tiles = MapTileSource::shared();
    map_ = new DetailMapPane(tiles, this);
    row->addWidget(map_, 1);

    RideDetailModel& m = *model_;
    // Created without parents; inserting them into the column's layout in setBox places them in
    // the content widget.
    header_ = new DetailHeader(m);
    chart_ = new ChartBox(m);
    summary_ = new SummaryBox(m);
    health_ = new StatRowsBox(QStringLiteral("Health"));
    health_->setObjectName(QStringLiteral("healthBox"));
    conditions_ = new StatRowsBox(QStringLiteral("Conditions"));
    conditions_->setObjectName(QStringLiteral("conditionsBox"));
    photos_ = new PhotosBox(m);
    notes_ = new NotesBox(m);
    source_ = new StatRowsBox(QString());
    source_->setObjectName(QStringLiteral("sourceBox"));
    splits_ = new SplitsBox(m);
    export_ = new ExportBox(m);
    alerts_ = new DetailAlertPresenter(m, this);
    locationSheets_ = new DetailLocationSheets(m, tiles, this);
    connect(map_, &DetailMapPane::locationButtonClicked, this, [this] {
        model_->setShowLocationEditor(true);
    });
    for (auto [box, widget] : std::initializer_list<std::pair<DetailBox, QWidget*>>{
             {DetailBox::header, header_}, {DetailBox::chart, chart_}, {DetailBox::summary, summary_},
             {DetailBox::health, health_}, {DetailBox::conditions, conditions_}, {DetailBox::photos, photos_},
             {DetailBox::notes, notes_}, {DetailBox::splits, splits_}, {DetailBox::source, source_},
             {DetailBox::exportBox, export_}})
        setBox(box, widget);
    // This box has no member of its own and is reached only through box().
    setBox(DetailBox::streetsAndTrails, new StreetsTrailsBox(m));

    // The chart draws the ride's series; its scrubber is the pane's, bound both ways (an unchanged value
    // signals nothing on either side, so the two directions do not loop).
    chartView_ = new RideChartView;
    chartView_->setObjectName(QStringLiteral("rideChart"));
    chart_->setChart(chartView_);
    RideChartModel& chart = chartView_->model();
    connect(&chart, &RideChartModel::scrubberProgressChanged, &m, &RideDetailModel::setScrubberProgress);
    connect(&chart, &RideChartModel::scrubberSettledChanged, &m, &RideDetailModel::setScrubberSettled);
    connect(&m, &RideDetailModel::scrubberChanged, &chart, [&chart, &m] {
        chart.setScrubberProgress(m.scrubberProgress());
        chart.setScrubberSettled(m.scrubberSettled());
    });

    // The first added photo with a position places the activity it was added to, when that has no route.
    connect(photos_, &PhotosBox::locationSuggested, this,
            [this](const data::PersistentIdentifier& ride, double latitude, double longitude) {
                // The ride comes from the signal, so a photo added to a ride the pane no longer
                // shows still places that ride. The result is ignored.
                LocationPlacement::applyLocation(*model_, ride, LocationPlacement::Source::photo, latitude, longitude);
            });
    connect(&m, &RideDetailModel::rideChanged, this, [this] {
        // The boxes refresh later in one batch, while the chart inputs and map content update at
        // once; the camera is left for mapPositionChanged.
        scheduleRefresh();
        refreshChartInputs();
        refreshMapContent();
    });
    connect(&m, &RideDetailModel::notesChanged, notes_, &NotesBox::refresh);
    // Another activity opens at its top, with its date and chart in view, wherever the last one was scrolled to.
    connect(&m, &RideDetailModel::loaded, this, [this] { scroll_->verticalScrollBar()->setValue(0); });
    // A re-derivation (a trim, its undo, another process's commit) redraws the route; the camera stays where
    // it is. Only a load or a placement moves it.
    connect(&m, &RideDetailModel::derivedDataChanged, this, [this] {
        scheduleRefresh();
        refreshChartInputs();
        refreshRoute();
    });
    connect(&m, &RideDetailModel::scrubberChanged, chart_, &ChartBox::refreshClock);
    // The map follows the chart's scrubber, the selection and the split sheet's slider.
    for (auto signal : {&RideDetailModel::scrubberChanged, &RideDetailModel::selectionChanged,
                        &RideDetailModel::presentationChanged, &RideDetailModel::splitsChanged})
        connect(&m, signal, this, &MacRideDetailView::refreshMapContent);
    connect(map_->canvas(), &MapCanvas::tapped, this, [this] { DetailMap::handleMapTap(*model_); });
    connect(map_->canvas(), &MapCanvas::cameraChangeEnded, this, [this](const MapRegion& visible) {
        CoordinateRegion region;
        region.center = {visible.center.latitude, visible.center.longitude};
        region.span = {visible.latitudeSpan, visible.longitudeSpan};
        // The model follows the camera only while the canvas is not choosing it automatically, but
        // the visible region is saved either way.
        if (!map_->canvas()->isAutomaticCamera()) model_->followCamera(region);
        DetailMap::saveMapRegion(*model_, region);
    });
    connect(&m, &RideDetailModel::settingsChanged, this, &MacRideDetailView::settingsChanged);
    followUnitSystem(*map_->canvas(), m.defaults());
    connect(&m, &RideDetailModel::mapPositionChanged, this, &MacRideDetailView::refreshMap);
    connect(&m, &RideDetailModel::detailWidthChanged, this, &MacRideDetailView::refreshWidth);
    // Before any ride is loaded, refreshBoxes hides every box.
    refreshWidth();
    refreshBoxes();
}

MacRideDetailView::MacRideDetailView(data::ModelContext& context, QWidget* parent)
    : MacRideDetailView(context, RideDetailModel::Options{}, nullptr, parent)
{
}

MacRideDetailView::~MacRideDetailView() = default;

QWidget* MacRideDetailView::box(DetailBox box) const
{
    const auto it = boxes_.find(box);
    // nullptr for a box never set.
    return it == boxes_.end() ? nullptr : it->second;
}

void MacRideDetailView::setBox(DetailBox box, QWidget* widget)
{
    // Replacing a box removes the old widget from the column and deletes it once control returns
    // to the event loop.
    if (QWidget* old = this->box(box)) {
        column_->removeWidget(old);
        old->deleteLater();
    }
    boxes_[box] = widget;
    // Insert after the boxes that come before it in the column.
    int index = 0;
    for (DetailBox b : columnOrder) {
        if (b == box) break;
        if (this->box(b)) ++index;
    }
    column_->insertWidget(index, widget);
    widget->setVisible(model_->showsBox(box));
}

void MacRideDetailView::scheduleRefresh()
{
    // Several signals in one event-loop turn collapse into one refreshBoxes. The flag blocks
    // further timers until the zero-delay timer fires and clears it.
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refreshBoxes();
    });
}

void MacRideDetailView::refreshBoxes()
{
    // With no ride every box is hidden and none is refreshed.
    if (!model_->ride()) {
        for (auto& [box, widget] : boxes_) widget->hide();
        return;
    }
    header_->refresh();
    chart_->refreshTitle();
    chart_->refreshClock();
    summary_->refresh();
    health_->setRows(RideDetailSections::healthRows(*model_));
    conditions_->setRows(RideDetailSections::conditionsRows(*model_));
    photos_->refresh();
    notes_->refresh();
    // Without a source section, the box keeps its previous title and rows; whether it shows is
    // still decided below.
    if (const auto source = RideDetailSections::sourceBox(*model_)) {
        source_->setTitle(source->title);
        source_->setRows({source->row});
    }
    for (auto& [box, widget] : boxes_) widget->setVisible(model_->showsBox(box));
}

int MacRideDetailView::scrollBarRoom() const
{
    // The style's scroll bar width for this scroll area.
    return scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
}

void MacRideDetailView::refreshWidth()
{
    // The column keeps its whole width for the boxes: room for the vertical scroll bar is added beside it, so a
    // long column never covers the boxes' trailing values.
    scroll_->setFixedWidth(int(model_->detailWidth()) + scrollBarRoom());
}

void MacRideDetailView::settingsChanged()
{
    scheduleRefresh();
    refreshChartInputs();
    refreshMapContent();
    // The splits box refreshes directly only here, when the settings change.
    splits_->refresh();
}

void MacRideDetailView::refreshChartInputs()
{
    const RideDetailModel& m = *model_;
    const auto& ride = m.ride();
    // With no ride the chart keeps its previous inputs.
    if (!ride) return;
    RideChartInputs in;
    in.samples = m.heartRateSamples();
    in.routePoints = m.routePoints();
    in.powerSamples = m.powerSamples();
    in.cadenceSamples = m.cadenceSamples();
    in.showCadence = m.showCadenceOnChart();
    in.startDate = ride->date();
    in.averageHR = ride->averageHeartRate();
    in.maxHR = ride->maxHeartRate();
    in.unitSystem = m.unitSystem();
    chartView_->model().setInputs(std::move(in));
}

void MacRideDetailView::refreshMap()
{
    // Sets both route and camera; refreshRoute below leaves the camera alone.
    map_->setRoute(model_->coordinates());
    map_->setCamera(model_->mapPosition());
    refreshMapContent();
}

void MacRideDetailView::refreshRoute()
{
    map_->setRoute(model_->coordinates());
    refreshMapContent();
}

void MacRideDetailView::refreshMapContent()
{
    // The map content and the button label are both derived afresh from the model on each call.
    map_->setContent(DetailMap::mapContent(*model_));
    map_->setLocationButtonLabel(LocationPlacement::setLocationOverlayLabel(*model_));
}

} // namespace ridgeloom
