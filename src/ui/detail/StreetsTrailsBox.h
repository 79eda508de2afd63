#pragma once

#include <QPointer>

#include <vector>

#include "platform/ui/TitledBox.h"
#include "store/TrailSegment.h"
#include "ui/components/SegmentEditSheets.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ridgeloom {

class RideDetailModel;
class SegmentRowWidget;
class ShownRideDetection;

// The "Streets & Trails" box: the detect button with its spinner and status, the "Hide stats on tap" toggle,
// the segment rows with their taps and context menus, and the combine, rename and split sheets the menus
// open. Built once; rows are reused and updated in place.
class StreetsTrailsBox : public TitledBox {
    Q_OBJECT
public:
    explicit StreetsTrailsBox(RideDetailModel& model, QWidget* parent = nullptr);

    ShownRideDetection& detection() const { return *detection_; }
    void refresh();

    QPushButton* detectButton() const { return detect_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* statusLabel() const { return status_; }
    QCheckBox* hideStatsToggle() const { return toggle_; }
    // The rows shown, in order.
    std::vector<SegmentRowWidget*> rows() const;

    CombineSegmentsSheet* combineSheet() const { return combine_; }
    RenameSegmentSheet* renameSheet() const { return rename_; }
    SplitSegmentSheet* splitSheet() const { return split_; }

private:
    // Opens or closes the sheets as the pane's flags say.
    void syncSheets();

    RideDetailModel& model_;
    ShownRideDetection* detection_ = nullptr;
    QPushButton* detect_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* listPart_ = nullptr; // toggle, header and rows
    QCheckBox* toggle_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    std::vector<SegmentRowWidget*> rowPool_;
    QPointer<CombineSegmentsSheet> combine_;
    QPointer<RenameSegmentSheet> rename_;
    QPointer<SplitSegmentSheet> split_;
};

// One segment row: name, duration and distance; a tap selects it, its context menu offers the edits.
class SegmentRowWidget : public QWidget {
    Q_OBJECT
public:
    SegmentRowWidget(RideDetailModel& model, QWidget* parent);
    void set(const TrailSegment& segment, const QString& duration, const QString& distance, bool selected);
    const TrailSegment& segment() const { return segment_; }
    QLabel* nameLabel() const { return name_; }
    bool isSelected() const { return selected_; }
    // The entries the context menu shows now.
    QStringList menuTexts() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RideDetailModel& model_;
    TrailSegment segment_;
    bool selected_ = false;
    QLabel* name_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* distance_ = nullptr;
};

} // namespace ridgeloom
