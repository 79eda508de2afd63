#include "ui/detail/StreetsTrailsBox.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Style.h"
#include "platform/ui/SymbolIcons.h"
#include "ui/components/SegmentEditSheets.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/detail/SegmentSelection.h"
#include "ui/detail/StreetsTrailsSection.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

constexpr int timeColumn = 70;
constexpr int distanceColumn = 80;

using style::makeSecondary;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(style::captionFont(l->font()));
    makeSecondary(l);
    return l;
}

// A value column of a row or of the header: right-aligned at a fixed width.
QLabel* column(int width, QWidget* parent, bool monospacedDigits)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFixedWidth(width);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (monospacedDigits) l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return l;
}

} // namespace

// ---- a row ----

SegmentRowWidget::SegmentRowWidget(RideDetailModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("segmentRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setWordWrap(true);
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 2);
    row->addWidget(name_, 1);
    duration_ = column(timeColumn, this, true);
    distance_ = column(distanceColumn, this, true);
    row->addWidget(duration_);
    row->addWidget(distance_);
}

void SegmentRowWidget::set(const TrailSegment& segment, const QString& duration, const QString& distance,
                           bool selected)
{
    segment_ = segment;
    if (name_->text() != QString::fromStdString(segment.name)) name_->setText(QString::fromStdString(segment.name));
    duration_->setText(duration);
    distance_->setText(distance);
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

QStringList SegmentRowWidget::menuTexts() const
{
    QStringList texts;
    for (const auto& entry : StreetsTrails::contextMenu(model_, segment_)) texts << entry.text;
    return texts;
}

void SegmentRowWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    SegmentSelection::handleSegmentTap(model_, segment_.id, event->modifiers().testFlag(Qt::ShiftModifier));
}

void SegmentRowWidget::contextMenuEvent(QContextMenuEvent* event)
{
    const auto entries = StreetsTrails::selectForContextMenu(model_, segment_);
    if (entries.empty()) return;
    QMenu menu(this);
    for (const auto& entry : entries) {
        QAction* action = menu.addAction(entry.text);
        const TrailSegment segment = segment_;
        RideDetailModel* model = &model_;
        connect(action, &QAction::triggered, this,
                [model, segment, a = entry.action] { StreetsTrails::perform(*model, a, segment); });
    }
    menu.exec(event->globalPos());
}

void SegmentRowWidget::paintEvent(QPaintEvent*)
{
    if (!selected_) return;
    QPainter p(this);
    QColor yellow(Qt::yellow);
    yellow.setAlphaF(0.25);
    p.fillRect(rect(), yellow);
}

// ---- the box ----

StreetsTrailsBox::StreetsTrailsBox(RideDetailModel& model, QWidget* parent)
    : TitledBox(QStringLiteral("Streets & Trails"), parent), model_(model)
{
    setObjectName(QStringLiteral("streetsTrailsBox"));
    detection_ = new ShownRideDetection(model_, this);
    contentLayout()->setSpacing(4);
    contentLayout()->setContentsMargins(10, 4, 10, 4);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    detect_ = new QPushButton(this);
    detect_->setObjectName(QStringLiteral("detectButton"));
    detect_->setIcon(SymbolIcons::icon(QStringLiteral("point.topleft.down.to.point.bottomright.curvepath"),
                                       palette().color(QPalette::ButtonText)));
    connect(detect_, &QPushButton::clicked, detection_, &ShownRideDetection::start);
    statusRow->addWidget(detect_);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("detectSpinner"));
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 10);
    statusRow->addWidget(spinner_);
    statusRow->addStretch(0);
    status_ = caption(QString(), this);
    status_->setObjectName(QStringLiteral("detectStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true); // a long outcome wraps instead of widening the column
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(40);
    statusRow->addWidget(status_, 1);
    contentLayout()->addLayout(statusRow);
    contentLayout()->addSpacing(4);

    listPart_ = new QWidget(this);
    auto* list = new QVBoxLayout(listPart_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    auto* toggleRow = new QHBoxLayout;
    toggle_ = new QCheckBox(listPart_);
    toggle_->setObjectName(QStringLiteral("hideStatsToggle"));
    auto* toggleText = new QVBoxLayout;
    toggleText->setSpacing(2);
    auto* toggleTitle = new QLabel(QStringLiteral("Hide stats on tap"), listPart_);
    toggleTitle->setBuddy(toggle_);
    toggleText->addWidget(toggleTitle);
    auto* explanation = caption(QStringLiteral("When on, tapping a row shows just the yellow route highlight "
                                               "without the distance \u00B7 HR \u00B7 elevation callout."),
                                listPart_);
    explanation->setWordWrap(true);
    toggleText->addWidget(explanation);
    toggleRow->addLayout(toggleText, 1);
    toggleRow->addWidget(toggle_, 0, Qt::AlignTop);
    list->addLayout(toggleRow);
    list->addSpacing(4);
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { model_.setHideCalloutOnSegmentTap(on); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    const auto headerLabel = [this](QLabel* l, const QString& text) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->setText(text);
        makeSecondary(l);
        return l;
    };
    header->addWidget(headerLabel(new QLabel(listPart_), QStringLiteral("Name")), 1);
    header->addWidget(headerLabel(column(timeColumn, listPart_, false), QStringLiteral("Time")));
    header->addWidget(headerLabel(column(distanceColumn, listPart_, false), QStringLiteral("Distance")));
    list->addLayout(header);
    auto* divider = new QFrame(listPart_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    list->addWidget(divider);
    rowsHost_ = new QWidget(listPart_);
    auto* rowsLayout = new QVBoxLayout(rowsHost_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    list->addWidget(rowsHost_);
    addWidget(listPart_);

    for (auto signal : {&RideDetailModel::rideChanged, &RideDetailModel::selectionChanged,
                        &RideDetailModel::presentationChanged, &RideDetailModel::loaded,
                        &RideDetailModel::derivedDataChanged, &RideDetailModel::settingsChanged})
        connect(&model_, signal, this, &StreetsTrailsBox::refresh);
    connect(&model_, &RideDetailModel::presentationChanged, this, &StreetsTrailsBox::syncSheets);
    refresh();
}

std::vector<SegmentRowWidget*> StreetsTrailsBox::rows() const
{
    std::vector<SegmentRowWidget*> shown;
    for (SegmentRowWidget* row : rowPool_)
        if (!row->isHidden()) shown.push_back(row);
    return shown;
}

void StreetsTrailsBox::refresh()
{
    QString label = StreetsTrails::detectButtonLabel(model_);
    detect_->setText(label.replace(QLatin1Char('&'), QStringLiteral("&&"))); // a plain ampersand, no mnemonic
    detect_->setEnabled(StreetsTrails::detectButtonEnabled(model_));
    spinner_->setVisible(model_.isDetecting());
    status_->setText(model_.detectStatus().value_or(QString()));
    status_->setVisible(model_.detectStatus().has_value());

    const bool hasSegments = StreetsTrails::showsSegmentList(model_);
    listPart_->setVisible(hasSegments);
    if (toggle_->isChecked() != model_.hideCalloutOnSegmentTap()) {
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(model_.hideCalloutOnSegmentTap());
    }

    const auto segments = model_.ride() ? model_.ride()->segments() : SharedList<TrailSegment>{};
    const auto rows = StreetsTrails::rows(model_);
    while (rowPool_.size() < rows.size()) {
        auto* row = new SegmentRowWidget(model_, rowsHost_);
        rowsHost_->layout()->addWidget(row);
        rowPool_.push_back(row);
    }
    for (size_t i = 0; i < rowPool_.size(); ++i) {
        if (i < rows.size()) {
            rowPool_[i]->set((*segments)[i], rows[i].duration, rows[i].distance, rows[i].selected);
            rowPool_[i]->show();
        } else {
            rowPool_[i]->hide();
        }
    }
}

namespace {

// Opens the sheet `make` builds while `shown` holds and none is open; closes the open one once it no longer
// holds. Sheets delete themselves when closed.
template <class S, class Make>
void present(QPointer<S>& slot, bool shown, Make make)
{
    if (shown && !slot) {
        S* sheet = make();
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        slot = sheet;
        Questions::open(*sheet);
    } else if (!shown && slot) {
        S* sheet = slot;
        slot = nullptr;
        if (sheet->isVisible()) sheet->accept();
    }
}

// The host's side of a confirm: a failed edit keeps the sheet open with its reason, else the sheet closes.
void finish(SegmentEditSheet* sheet, const Expected<void, QString>& edit, const std::function<void()>& close)
{
    if (!edit)
        sheet->showFailure(edit.error());
    else
        close();
}

} // namespace

void StreetsTrailsBox::syncSheets()
{
    using namespace StreetsTrails;
    RideDetailModel& m = model_;
    present(combine_, m.isCombineSheetPresented(), [this, &m] {
        const PaneSelection selection(m);
        auto* sheet = new CombineSegmentsSheet(SegmentSelection::selectedSegments(selection), this);
        connect(sheet, &CombineSegmentsSheet::confirmed, this, [&m, sheet](const QString& name) {
            finish(sheet, applyCombine(m, name), [&m] { closeCombineSheet(m); });
        });
        connect(sheet, &SegmentEditSheet::cancelled, this, [&m] { closeCombineSheet(m); });
        return sheet;
    });
    present(rename_, m.isRenameSheetPresented() && m.sheetTargetSegment(), [this, &m] {
        const TrailSegment target = *m.sheetTargetSegment();
        auto* sheet = new RenameSegmentSheet(target, m.renameSheetProbableNames(), this);
        connect(sheet, &RenameSegmentSheet::confirmed, this, [&m, sheet, target](const QString& name) {
            finish(sheet, applyRename(m, target, name), [&m] { closeRenameSheet(m); });
        });
        connect(sheet, &SegmentEditSheet::cancelled, this, [&m] { closeRenameSheet(m); });
        return sheet;
    });
    present(split_, m.isSplitSheetPresented() && m.sheetTargetSegment(), [this, &m] {
        const TrailSegment target = *m.sheetTargetSegment();
        auto* sheet = new SplitSegmentSheet(target, m.unitSystem(), m.splitSliderFraction(), this);
        connect(sheet, &SplitSegmentSheet::fractionChanged, this,
                [&m](double fraction) { setSplitFraction(m, fraction); });
        connect(sheet, &SplitSegmentSheet::confirmed, this, [&m, sheet, target](Date instant) {
            finish(sheet, applySplit(m, target, instant), [&m] { closeSplitSheet(m); });
        });
        connect(sheet, &SegmentEditSheet::cancelled, this, [&m] { closeSplitSheet(m); });
        return sheet;
    });
    if (split_) split_->setFraction(m.splitSliderFraction());
}

} // namespace ridgeloom
