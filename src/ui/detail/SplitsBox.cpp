#include "ui/detail/SplitsBox.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "platform/defaults/UserDefaults.h"
#include "platform/json/Numbers.h"
#include "platform/ui/StatisticRow.h"
#include "platform/ui/Style.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/detail/RideDetailSettings.h"
#include "ui/detail/SegmentSelection.h"

namespace ridgeloom {

namespace SplitsTable {

std::vector<SplitDistance> entries(bool metric)
{
    using S = SplitDistance;
    if (metric) return {S::kilometer, S::fourHundredMeters, S::sixteenHundredMeters, S::quarterMile};
    return {S::mile, S::quarterMile, S::fourHundredMeters, S::sixteenHundredMeters, S::oneThousandMeters};
}

QString splitDistanceLabel(SplitDistance distance)
{
    switch (distance) {
    case SplitDistance::mile: return QStringLiteral("Mile");
    case SplitDistance::quarterMile: return QStringLiteral("\u00BC Mile");
    case SplitDistance::fourHundredMeters: return QStringLiteral("400m");
    case SplitDistance::sixteenHundredMeters: return QStringLiteral("1600m");
    case SplitDistance::oneThousandMeters: return QStringLiteral("1000m");
    case SplitDistance::kilometer: return QStringLiteral("Kilometer");
    }
    return {};
}

QString elevationText(double meters, bool metric)
{
    const double value = metric ? meters : meters * 3.28084;
    std::string text = numbers::formatFixed(value, 0);
    if (!text.starts_with('-')) text.insert(text.begin(), '+');
    return QString::fromStdString(text) + (metric ? QStringLiteral(" m") : QStringLiteral(" ft"));
}

bool isGain(double meters) { return meters >= 0; }

double averagePace(std::span<const MileSplit> splits)
{
    if (splits.empty()) return 0.0;
    double sum = 0.0;
    for (const MileSplit& split : splits) sum += split.pace;
    return sum / double(splits.size());
}

void setSplitDistance(RideDetailModel& model, SplitDistance distance)
{
    model.setSelectedSplitDistance(distance);
    // The splits alone: a walk over the route, a few milliseconds for a day-long activity.
    model.setSplits(RideAnalysis::computeSplits(model.routePoints(), model.isMetric(), distance));
    SegmentSelectionState state = SegmentSelection::stateOf(model);
    state.selectedSplitNumber.reset();
    SegmentSelection::apply(model, state);
    if (model.ride())
        model.defaults().setString(RideDetailSettings::splitDistanceKey(model.ride()->rideID()),
                                   QString::fromUtf8(distance.rawValue().data(), qsizetype(distance.rawValue().size())));
}

} // namespace SplitsTable

namespace {

QColor secondary(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    if (p.color(QPalette::WindowText) == color) return;
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

QLabel* columnLabel(QWidget* parent, int width)
{
    auto* label = new QLabel(parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

constexpr int numberWidth = 48; // the first column lines up whatever the number of digits
constexpr int paceWidth = 80;
constexpr int elevationWidth = 75;

} // namespace

// One split: number, pace and elevation; a tap reports itself.
class SplitsBox::Row : public QWidget {
public:
    Row(QWidget* parent, std::function<void(int)> tapped) : QWidget(parent), tapped_(std::move(tapped))
    {
        setObjectName(QStringLiteral("splitRow"));
        setAutoFillBackground(true);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        number = new QLabel(this);
        number->setFixedWidth(numberWidth);
        pace = columnLabel(this, paceWidth);
        pace->setFont(digits);
        elevation = columnLabel(this, elevationWidth);
        elevation->setFont(digits);
        row->addWidget(number);
        row->addStretch(1);
        row->addWidget(pace);
        row->addSpacing(24);
        row->addStretch(1);
        row->addWidget(elevation);
    }

    void set(const MileSplit& split, bool metric, bool selected)
    {
        splitNumber = split.number;
        const QString n = QString::number(split.number);
        if (number->text() != n) number->setText(n);
        setTextColor(number, secondary(this));
        const QString p = QString::fromStdString(UnitSystem::formatPace(split.pace));
        if (pace->text() != p) pace->setText(p);
        const QString e = SplitsTable::elevationText(split.elevationChange, metric);
        if (elevation->text() != e) elevation->setText(e);
        setTextColor(elevation, SplitsTable::isGain(split.elevationChange) ? QColor(0x2e, 0xa0, 0x43)
                                                                           : QColor(0xd7, 0x3a, 0x31));
        setSelected(selected);
    }

    void setSelected(bool selected)
    {
        QPalette p = palette();
        const QColor background = selected ? style::highlightYellow(64) : QColor(Qt::transparent);
        if (p.color(QPalette::Window) == background) return;
        p.setColor(QPalette::Window, background);
        setPalette(p);
    }

    int splitNumber = 0;
    QLabel* number = nullptr;
    QLabel* pace = nullptr;
    QLabel* elevation = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            tapped_(splitNumber);
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    std::function<void(int)> tapped_;
};

// The length picker's segments: one row across the box's width, and in a column too narrow for that row, as
// few rows as it takes, filled evenly, so no segment's text is cut. Each row shares its spare width evenly.
class SplitsBox::SegmentRows : public QWidget {
public:
    explicit SegmentRows(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

    void add(QToolButton* button) { buttons_.push_back(button); }
    // After segments were shown, hidden or retitled.
    void relayout()
    {
        updateGeometry();
        place();
    }

    QSize sizeHint() const override
    {
        int width = 0;
        for (QToolButton* b : shown()) width += b->sizeHint().width();
        return {std::max(width, 1), rowHeight() + bottomGap};
    }
    QSize minimumSizeHint() const override
    {
        int widest = 1;
        for (QToolButton* b : shown()) widest = std::max(widest, b->sizeHint().width());
        return {widest, heightForWidth(widest)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int count = int(shown().size()), columns = perRow(width);
        return std::max((count + columns - 1) / columns, 1) * rowHeight() + bottomGap;
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    static constexpr int bottomGap = 4;

    std::vector<QToolButton*> shown() const
    {
        std::vector<QToolButton*> out;
        for (QToolButton* b : buttons_)
            if (!b->isHidden()) out.push_back(b);
        return out;
    }
    int rowHeight() const
    {
        int tallest = 1;
        for (QToolButton* b : shown()) tallest = std::max(tallest, b->sizeHint().height());
        return tallest;
    }
    // Segments per row at `width`: the most that fit when the rows are filled evenly (at least one).
    int perRow(int width) const
    {
        const auto segments = shown();
        const int count = int(segments.size());
        for (int rows = 1; rows < count; ++rows) {
            const int columns = (count + rows - 1) / rows;
            bool fits = true;
            for (int first = 0; first < count && fits; first += columns) {
                int needed = 0;
                for (int i = first; i < std::min(first + columns, count); ++i) needed += segments[size_t(i)]->sizeHint().width();
                fits = needed <= width;
            }
            if (fits) return columns;
        }
        return 1;
    }

    void place()
    {
        const auto segments = shown();
        const int count = int(segments.size()), columns = perRow(width()), height = rowHeight();
        for (int first = 0, row = 0; first < count; first += columns, ++row) {
            const int last = std::min(first + columns, count);
            int needed = 0;
            for (int i = first; i < last; ++i) needed += segments[size_t(i)]->sizeHint().width();
            const int spare = std::max(width() - needed, 0);
            int left = 0;
            for (int i = first; i < last; ++i) {
                // The spare width shared evenly; the last segment ends at the trailing edge.
                const int w = i == last - 1 ? width() - left
                                            : segments[size_t(i)]->sizeHint().width() + spare / (last - first);
                segments[size_t(i)]->setGeometry(left, row * height, w, height);
                left += w;
            }
        }
    }

    std::vector<QToolButton*> buttons_;
};

SplitsBox::SplitsBox(RideDetailModel& model, QWidget* parent) : TitledBox(QStringLiteral("Splits"), parent), model_(model)
{
    setObjectName(QStringLiteral("splitsBox"));
    QVBoxLayout* content = contentLayout();
    content->setSpacing(4);
    content->setContentsMargins(10, 4, 10, 4);

    segments_ = new SegmentRows(this);
    segments_->setObjectName(QStringLiteral("splitPicker"));
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(false); // a stored length the unit system does not offer highlights no entry
    for (int i = 0; i < int(SplitDistance::caseCount); ++i) {
        auto* button = new QToolButton(segments_);
        button->setCheckable(true);
        button->setAutoRaise(false);
        picker_->addButton(button, i);
        segments_->add(button);
    }
    connect(picker_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < int(shownEntries_.size())) SplitsTable::setSplitDistance(model_, shownEntries_[size_t(id)]);
        refresh();
    });
    content->addWidget(segments_);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 0, 4, 0);
    QFont headline = font();
    headline.setBold(true);
    headerLabel_ = new QLabel(header);
    headerLabel_->setObjectName(QStringLiteral("splitHeaderLength"));
    headerLabel_->setFixedWidth(numberWidth);
    auto* split = columnLabel(header, paceWidth);
    split->setText(QStringLiteral("Split"));
    auto* elevation = columnLabel(header, elevationWidth);
    elevation->setText(QStringLiteral("Elevation"));
    for (QLabel* label : {headerLabel_, split, elevation}) {
        label->setFont(headline);
        setTextColor(label, secondary(this));
    }
    headerRow->addWidget(headerLabel_);
    headerRow->addStretch(1);
    headerRow->addWidget(split);
    headerRow->addSpacing(24);
    headerRow->addStretch(1);
    headerRow->addWidget(elevation);
    content->addWidget(header);

    auto line = [this] {
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        return divider;
    };
    content->addWidget(line());
    auto* rowsHost = new QWidget(this);
    rows_ = new QVBoxLayout(rowsHost);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    content->addWidget(rowsHost);
    content->addWidget(line());

    average_ = new StatisticRow(QStringLiteral("timer"), QStringLiteral("Average Pace"), QString(), {}, this);
    average_->setObjectName(QStringLiteral("splitAverage"));
    content->addWidget(average_);
    auto* footnote = new QLabel(QStringLiteral("Elevation shows the net gain or loss per split."), this);
    footnote->setWordWrap(true);
    footnote->setFont(style::captionFont(font()));
    setTextColor(footnote, secondary(this));
    content->addWidget(footnote);

    connect(&model_, &RideDetailModel::splitsChanged, this, &SplitsBox::refresh);
    connect(&model_, &RideDetailModel::selectionChanged, this, &SplitsBox::refreshSelection);
    refresh();
}

QWidget* SplitsBox::row(int index) const
{
    return index >= 0 && index < shownRows_ ? rowWidgets_[size_t(index)] : nullptr;
}

void SplitsBox::refresh()
{
    const bool metric = model_.isMetric();
    const SplitDistance effective = model_.effectiveSplitDistance();
    shownEntries_ = SplitsTable::entries(metric);
    const auto buttons = picker_->buttons();
    for (int i = 0; i < int(buttons.size()); ++i) {
        auto* button = static_cast<QToolButton*>(picker_->button(i));
        const bool used = i < int(shownEntries_.size());
        button->setVisible(used);
        if (!used) continue;
        button->setText(SplitsTable::splitDistanceLabel(shownEntries_[size_t(i)]));
        button->setChecked(shownEntries_[size_t(i)] == effective);
    }
    segments_->relayout();
    headerLabel_->setText(SegmentSelection::shortLabel(effective));

    const auto& splits = model_.splits();
    while (rowWidgets_.size() < splits.size()) {
        auto* row = new Row(rows_->parentWidget(), [this](int number) {
            for (const MileSplit& s : model_.splits())
                if (s.number == number) return SegmentSelection::handleSplitTap(model_, s);
        });
        rows_->addWidget(row);
        rowWidgets_.push_back(row);
    }
    for (size_t i = 0; i < rowWidgets_.size(); ++i) {
        const bool used = i < splits.size();
        if (used) rowWidgets_[i]->set(splits[i], metric, model_.selectedSplitNumber() == splits[i].number);
        rowWidgets_[i]->setVisible(used);
    }
    shownRows_ = int(splits.size());
    average_->setValue(QString::fromStdString(UnitSystem::formatPace(SplitsTable::averagePace(splits))));
}

void SplitsBox::refreshSelection()
{
    for (int i = 0; i < shownRows_; ++i)
        rowWidgets_[size_t(i)]->setSelected(model_.selectedSplitNumber() == rowWidgets_[size_t(i)]->splitNumber);
}

} // namespace ridgeloom
