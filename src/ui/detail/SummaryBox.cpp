/*
 * Builds the Summary box's activity row, a symbol label and a combo box of every activity type,
 * above the statistic rows that StatRowsBox lays out, and fills it all from the model on refresh.
 * Choosing an entry writes its raw value to the model; refresh reads the symbol, the picker value
 * and the rows back.
 */
#include "ui/detail/SummaryBox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/ui/SymbolIcons.h"
#include "store/ActivityType.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

namespace {
// The size is passed explicitly since a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
} // namespace

SummaryBox::SummaryBox(RideDetailModel& model, QWidget* parent)
    : StatRowsBox(QStringLiteral("Summary"), parent), model_(model)
{
    setObjectName(QStringLiteral("summaryBox"));
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    symbol_ = new QLabel(row);
    symbol_->setFixedWidth(22);
    symbol_->setAlignment(Qt::AlignCenter);
    h->addWidget(symbol_);
    h->addWidget(new QLabel(QStringLiteral("Activity"), row));
    h->addStretch(1);
    picker_ = new QComboBox(row);
    picker_->setObjectName(QStringLiteral("activityPicker"));
    const QColor tint = palette().color(QPalette::WindowText);
    // Each item shows the type's icon tinted in the window text colour and its display name, and
    // keeps its raw value as item data, which the activated handler and findData both rely on.
    for (ActivityType type : ActivityType::allCases())
        picker_->addItem(SymbolIcons::icon(text(type.symbolName()), tint), text(type.displayName()),
                         text(type.rawValue()));
    h->addWidget(picker_);
    contentLayout()->insertWidget(0, row);

    // activated fires on a user's choice, not on setCurrentIndex, so refresh never writes the type
    // back.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { model_.setActivityType(picker_->itemData(index).toString()); });
}

void SummaryBox::refresh()
{
    const QString symbol = RideDetailSections::activitySymbol(model_);
    // The pixmap is rebuilt only when the symbol name changes, sized to the font's height.
    if (symbol != shownSymbol_) {
        shownSymbol_ = symbol;
        const int size = fontMetrics().height();
        symbol_->setPixmap(SymbolIcons::pixmap(symbol, size, palette().color(QPalette::PlaceholderText),
                                               devicePixelRatioF()));
    }
    {
        // An unknown stored type selects no entry.
        const QSignalBlocker block(picker_);
        picker_->setCurrentIndex(picker_->findData(model_.activityPickerValue()));
    }
    setRows(RideDetailSections::summaryRows(model_));
}

} // namespace ridgeloom
