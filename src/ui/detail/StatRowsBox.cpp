#include "ui/detail/StatRowsBox.h"

#include <QVBoxLayout>

#include "platform/ui/StatisticRow.h"

namespace ridgeloom {

StatRowsBox::StatRowsBox(const QString& title, QWidget* parent) : TitledBox(title, parent)
{
    contentLayout()->setSpacing(8);
    contentLayout()->setContentsMargins(10, 4, 10, 4);
}

void StatRowsBox::setRows(const std::vector<StatRowValue>& rows)
{
    while (rows_.size() < rows.size()) {
        rows_.push_back(new StatisticRow(this));
        addWidget(rows_.back());
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i < rows.size()) {
            const StatRowValue& r = rows[i];
            rows_[i]->setContent(r.icon, r.label, r.value, color(r.tint, palette()));
        }
        rows_[i]->setVisible(i < rows.size());
    }
}

std::vector<StatisticRow*> StatRowsBox::visibleRows() const
{
    std::vector<StatisticRow*> out;
    for (StatisticRow* r : rows_)
        if (!r->isHidden()) out.push_back(r);
    return out;
}

QColor StatRowsBox::color(const StatTint& tint, const QPalette& palette)
{
    using K = StatTint::Kind;
    using N = NamedColor::Name;
    // The tints the rows name map onto the standard colours the weather bands use too.
    N name = N::custom;
    switch (tint.kind) {
    case K::primary:
        return {};
    case K::pink:
        return QColor(0xE8, 0x4A, 0x8A);
    case K::secondary:
        name = N::secondaryLabel;
        break;
    case K::yellow:
        name = N::yellow;
        break;
    case K::orange:
        name = N::orange;
        break;
    case K::red:
        name = N::red;
        break;
    case K::named:
        name = tint.color.name;
        break;
    }
    switch (name) {
    case N::secondaryLabel:
        return palette.color(QPalette::PlaceholderText);
    case N::green:
        return QColor(0x34, 0xA8, 0x53);
    case N::yellow:
        return QColor(0xE5, 0xB0, 0x00);
    case N::orange:
        return QColor(0xF2, 0x8C, 0x28);
    case N::red:
        return QColor(0xE0, 0x3C, 0x31);
    case N::purple:
        return QColor(0x8E, 0x44, 0xAD);
    case N::custom:
        break;
    }
    return QColor::fromRgbF(float(tint.color.red), float(tint.color.green), float(tint.color.blue),
                            float(tint.color.opacity));
}

} // namespace ridgeloom
