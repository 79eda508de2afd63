#pragma once

#include <QColor>

#include <functional>
#include <vector>

#include "platform/ui/TitledBox.h"
#include "ui/detail/RideDetailSections.h"

namespace ridgeloom {

class StatisticRow;

// A titled box of statistic rows. The rows are kept and reused: a refresh sets their texts in place, shows
// as many as there are values and hides the rest.
class StatRowsBox : public TitledBox {
    Q_OBJECT
public:
    explicit StatRowsBox(const QString& title, QWidget* parent = nullptr);

    void setRows(const std::vector<StatRowValue>& rows);
    // The rows now shown, top to bottom.
    std::vector<StatisticRow*> visibleRows() const;

    // The colour a tint stands for in this palette (invalid for the primary text colour).
    static QColor color(const StatTint& tint, const QPalette& palette);

private:
    std::vector<StatisticRow*> rows_;
};

} // namespace ridgeloom
