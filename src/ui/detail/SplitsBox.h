#pragma once

#include <QString>

#include <span>
#include <vector>

#include "analysis/RideAnalysis.h"
#include "platform/ui/TitledBox.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ridgeloom {

class RideDetailModel;
class StatisticRow;

// The rules and texts of the "Splits" box.
namespace SplitsTable {

// The picker's lengths for the unit system, in order.
std::vector<SplitDistance> entries(bool metric);
// "Mile", "¼ Mile", "400m", "1600m", "1000m", "Kilometer".
QString splitDistanceLabel(SplitDistance distance);
// "+12 m" / "-39 ft": the net change with its sign always written.
QString elevationText(double meters, bool metric);
// Green for a gain or no change, red for a loss (a loss that rounds to "-0" included).
bool isGain(double meters);
// The mean of the splits' paces; 0 for none.
double averagePace(std::span<const MileSplit> splits);

// The picker's setter: the pane's length, its splits recomputed for that length alone, no split selected,
// and the choice remembered for the shown ride under "splitDistance_" and its identifier.
void setSplitDistance(RideDetailModel& model, SplitDistance distance);

} // namespace SplitsTable

// The "Splits" box: the length picker, one row per split (number, pace, net elevation) that selects the split
// on a tap, the average pace and a footnote. Rows are kept and reused as the splits change.
class SplitsBox : public TitledBox {
    Q_OBJECT
public:
    explicit SplitsBox(RideDetailModel& model, QWidget* parent = nullptr);

    // Redraws the picker, the header, the rows and the average from the pane's state.
    void refresh();
    // Redraws the selected row's highlight only.
    void refreshSelection();

    QButtonGroup* picker() const { return picker_; }
    QLabel* headerLabel() const { return headerLabel_; }
    // The row widgets in use, in order (more may be kept hidden).
    int rowCount() const { return shownRows_; }
    QWidget* row(int index) const;
    StatisticRow* averageRow() const { return average_; }

private:
    class Row;
    class SegmentRows;
    RideDetailModel& model_;
    QButtonGroup* picker_ = nullptr;
    SegmentRows* segments_ = nullptr;
    QLabel* headerLabel_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::vector<Row*> rowWidgets_;
    int shownRows_ = 0;
    StatisticRow* average_ = nullptr;
    std::vector<SplitDistance> shownEntries_;
};

} // namespace ridgeloom
