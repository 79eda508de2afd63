/*
 * Builds the sheets that combine, rename and split trail segments on one shared base sheet. Each
 * constructor copies its inputs into the sheet's model, lets the model choose a default, builds
 * labels from the model's texts and calls refresh() once. Every later change from the picker, the
 * custom field or the slider writes into the model and calls refresh() again, which re-syncs the
 * widgets and enables the default button only while the model allows confirming. onConfirm rewires
 * the default button, so a confirm emits confirmed(...) and leaves closing the sheet to the host.
 */
#include "ui/components/SegmentEditSheets.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "platform/ui/Style.h"
#include "platform/ui/TitledBox.h"

namespace ridgeloom {

namespace {

// Plain text, so segment names containing markup characters show as typed; `scale` multiplies the
// point size, e.g. 1.15 on a 13 pt font gives 14.95 pt.
QLabel* label(const QString& text, QWidget* parent, bool bold = false, double scale = 1.0)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setBold(bold);
    if (scale != 1.0) f.setPointSizeF(f.pointSizeF() * scale);
    l->setFont(f);
    return l;
}

// Greys the text with the palette's placeholder colour and returns the same label, so it can wrap
// a `new QLabel` inline.
QLabel* secondary(QLabel* l)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    l->setPalette(p);
    return l;
}

// Numbers in the sheets' boxes: fixed-width digits, secondary style.
QLabel* number(QWidget* parent)
{
    auto* l = secondary(new QLabel(parent));
    l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// A row of a group box: a name, flexible space, then the given labels.
QHBoxLayout* row(QWidget* name, std::initializer_list<QWidget*> trailing)
{
    // The stretch pushes the trailing widgets against the right edge, so numbers in stacked rows
    // line up.
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 2, 0, 2);
    r->setSpacing(12);
    r->addWidget(name);
    r->addStretch(1);
    for (QWidget* w : trailing) r->addWidget(w);
    return r;
}

} // namespace

// ---- shared parts ----

SegmentEditSheet::SegmentEditSheet(QWidget* parent, const QString& title, const QString& confirmText,
                                   int minimumWidth)
    : Sheet(parent, title)
{
    // The minimum width comes from each subclass: 360 for combine and rename, 480 for split.
    setMinimumWidth(minimumWidth);
    contentLayout()->setSpacing(12);
    // Combine passes an empty title here and sets the text later, once its model knows the segment
    // count.
    title_ = label(title, this, true, 1.15);
    title_->setObjectName(QStringLiteral("sheetTitle"));
    contentLayout()->addWidget(title_);
    setCancelButton(QStringLiteral("Cancel"));
    setDefaultButton(confirmText);
    // Cancel or Escape rejects the dialog; re-emitting that as cancelled lets the host react
    // without caring how the sheet was dismissed.
    connect(this, &QDialog::rejected, this, &SegmentEditSheet::cancelled);
    // Created hidden and outside the layout; showFailure appends it on first use, so it sits after
    // all other content.
    failure_ = new QLabel(this);
    failure_->setTextFormat(Qt::PlainText);
    failure_->setObjectName(QStringLiteral("sheetFailure"));
    failure_->setWordWrap(true);
    QPalette p = failure_->palette();
    p.setColor(QPalette::WindowText, style::destructiveRed());
    failure_->setPalette(p);
    failure_->hide();
}

void SegmentEditSheet::showFailure(const QString& message)
{
    // The indexOf check adds the label only once, so a second failure reuses the same line instead
    // of stacking another.
    if (contentLayout()->indexOf(failure_) < 0) contentLayout()->addWidget(failure_);
    failure_->setText(message);
    failure_->show();
    // Without adjustSize, a wrapped message would have to share the sheet's current height with
    // the sections above it.
    adjustSize(); // room for the line, without squeezing the rest
}

void SegmentEditSheet::onConfirm(std::function<void()> confirm)
{
    // The host closes the sheet once its edit is done; a failed edit leaves it open with the reason.
    disconnect(defaultButton(), &QPushButton::clicked, this, &QDialog::accept);
    // Clicking still runs `confirm`, but it no longer accepts the dialog. The default button must
    // already exist, as the constructor guarantees by calling setDefaultButton.
    connect(defaultButton(), &QPushButton::clicked, this, std::move(confirm));
}

void SegmentEditSheet::addNamePicker(const QString& text, const std::vector<QString>& names, QString& picked,
                                     QString& otherText, std::function<void()> changed)
{
    // `picked` and `otherText` are captured by reference, so they must outlive the sheet; both
    // subclasses pass fields of their own model_. Each item carries its name as data, and the last
    // entry, after a separator, carries otherNameTag.
    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    section->addWidget(label(text, this, true));
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("namePicker"));
    for (const QString& name : names) picker_->addItem(name, name);
    picker_->insertSeparator(picker_->count());
    picker_->addItem(otherNameEntry, otherNameTag);
    section->addWidget(picker_);
    customName_ = new QLineEdit(this);
    customName_->setObjectName(QStringLiteral("customName"));
    customName_->setPlaceholderText(QStringLiteral("Custom name"));
    section->addWidget(customName_);
    contentLayout()->addLayout(section);
    // activated fires only on a user choice, not on the setCurrentIndex in syncNamePicker, so a
    // refresh never loops back into `changed`.
    connect(picker_, &QComboBox::activated, this, [this, &picked, changed](int index) {
        picked = picker_->itemData(index).toString();
        changed();
    });
    connect(customName_, &QLineEdit::textChanged, this, [&otherText, changed](const QString& t) {
        otherText = t;
        changed();
    });
}

void SegmentEditSheet::syncNamePicker(const QString& picked, bool showsCustom)
{
    // findData gives -1 when `picked` matches no item, e.g. an empty pick, and that index clears
    // the combo box's selection.
    const int index = picker_->findData(picked);
    // Skipping the call when the index already matches avoids a redundant currentIndexChanged.
    if (picker_->currentIndex() != index) picker_->setCurrentIndex(index);
    customName_->setVisible(showsCustom);
}

// ---- combine ----

CombineSegmentsSheet::CombineSegmentsSheet(std::vector<TrailSegment> segments, QWidget* parent)
    : SegmentEditSheet(parent, QString(), QStringLiteral("Combine"), 360)
{
    setObjectName(QStringLiteral("combineSegmentsSheet"));
    // The model is filled and its default applied before any widget is built, because the title,
    // the rows and the picker all read from it.
    model_.segments = std::move(segments);
    model_.applyDefaultPick();
    titleLabel()->setText(model_.title());
    setWindowTitle(model_.title());

    auto* box = new TitledBox(QString(), this);
    box->contentLayout()->setSpacing(2);
    // One row per segment, duplicates included, while the picker offers each equivalent name only
    // once.
    for (const QString& name : model_.rowNames()) {
        auto* l = new QLabel(name, box);
        l->setObjectName(QStringLiteral("combineRow"));
        l->setTextFormat(Qt::PlainText);
        box->addWidget(l);
    }
    contentLayout()->addWidget(box);
    addNamePicker(QStringLiteral("Combine into"), model_.distinctNames(), model_.picked, model_.otherText,
                  [this] { refresh(); });
    onConfirm([this] {
        // The default button is already disabled when canConfirm fails; checking again keeps a
        // stray click from emitting an empty or invalid name.
        if (model_.canConfirm()) emit confirmed(model_.resolvedName());
    });
    // The first refresh selects the default pick in the combo box and sets whether the custom
    // field is visible.
    refresh();
}

void CombineSegmentsSheet::refresh()
{
    syncNamePicker(model_.picked, model_.showsCustomField());
    setDefaultEnabled(model_.canConfirm());
}

// ---- rename ----

RenameSegmentSheet::RenameSegmentSheet(TrailSegment segment, std::vector<QString> probableNames, QWidget* parent)
    : SegmentEditSheet(parent, QStringLiteral("Rename Segment"), QStringLiteral("Rename"), 360)
{
    setObjectName(QStringLiteral("renameSegmentSheet"));
    model_.segment = std::move(segment);
    model_.probableNames = std::move(probableNames);
    model_.applyDefaultPick();

    auto* box = new TitledBox(QString(), this);
    auto* current = label(model_.currentName(), box, true);
    current->setObjectName(QStringLiteral("currentName"));
    current->setTextFormat(Qt::PlainText);
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 2, 0, 2);
    r->addWidget(secondary(new QLabel(QStringLiteral("Current name:"), box)));
    r->addWidget(current);
    r->addStretch(1);
    box->contentLayout()->addLayout(r);
    contentLayout()->addWidget(box);
    // With no probable names, the default pick is otherNameTag, so the picker holds only the
    // separator and the other entry and the custom field is shown.
    addNamePicker(QStringLiteral("Rename to"), model_.probableNames, model_.picked, model_.otherText,
                  [this] { refresh(); });
    onConfirm([this] {
        if (model_.canConfirm()) emit confirmed(model_.resolvedName());
    });
    refresh();
}

void RenameSegmentSheet::refresh()
{
    syncNamePicker(model_.picked, model_.showsCustomField());
    setDefaultEnabled(model_.canConfirm());
}

// ---- split ----

SplitSegmentSheet::SplitSegmentSheet(TrailSegment segment, UnitSystem units, double fraction, QWidget* parent)
    : SegmentEditSheet(parent, QStringLiteral("Split Segment"), QStringLiteral("Split"), 480)
{
    setObjectName(QStringLiteral("splitSegmentSheet"));
    setMinimumHeight(380);
    contentLayout()->setSpacing(14);
    model_.segment = std::move(segment);
    model_.unitSystem = units;
    model_.fraction = fraction;

    auto* box = new TitledBox(QString(), this);
    auto* name = label(model_.name(), box, true);
    name->setTextFormat(Qt::PlainText);
    auto* duration = number(box);
    duration->setText(model_.durationText());
    auto* distance = number(box);
    distance->setText(model_.distanceText());
    box->contentLayout()->addLayout(row(name, {duration, distance}));
    contentLayout()->addWidget(box);

    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    section->addWidget(label(QStringLiteral("Split point"), this, true));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("splitSlider"));
    // One step per whole second: a duration of 3725.4 s rounds to 3725 steps, while 0.3 s rounds
    // to 0 and falls back to 1 step. The cap keeps the step count within int.
    const double seconds = std::round(model_.duration());
    sliderSteps_ = seconds >= 1.0 ? int(std::min(seconds, 100'000'000.0)) : 1;
    slider_->setRange(0, sliderSteps_);
    section->addWidget(slider_);
    splitAt_ = secondary(new QLabel(this));
    splitAt_->setObjectName(QStringLiteral("splitAt"));
    section->addWidget(splitAt_);
    contentLayout()->addLayout(section);

    auto* halves = new TitledBox(QStringLiteral("Resulting halves"), this);
    halves->contentLayout()->setSpacing(4);
    auto* firstName = new QLabel(model_.name(), halves);
    firstName->setTextFormat(Qt::PlainText);
    auto* secondName = new QLabel(SplitSegmentSheetModel::secondName(), halves);
    secondName->setTextFormat(Qt::PlainText);
    QFont italic = secondName->font();
    italic.setItalic(true);
    secondName->setFont(italic);
    firstDuration_ = number(halves);
    firstDistance_ = number(halves);
    secondDuration_ = number(halves);
    secondDistance_ = number(halves);
    halves->contentLayout()->addLayout(row(firstName, {firstDuration_, firstDistance_}));
    halves->contentLayout()->addLayout(row(secondName, {secondDuration_, secondDistance_}));
    contentLayout()->addWidget(halves);
    contentLayout()->addStretch(1);

    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        const double f = double(value) / sliderSteps_;
        // When the model's fraction already maps to this value, the change came from refresh() (a
        // host setFraction), so nothing is re-emitted. With 3725 steps and fraction 0.5,
        // lround(1862.5) is 1863, and value 1863 returns here; a drag to 1000 stores 1000/3725 ≈
        // 0.2685 and emits it.
        if (std::lround(model_.fraction * sliderSteps_) == value) return; // set from the host
        model_.fraction = f;
        refresh();
        emit fractionChanged(f);
    });
    onConfirm([this] {
        if (model_.canSplit()) emit confirmed(model_.splitInstant());
    });
    refresh();
}

void SplitSegmentSheet::setFraction(double fraction)
{
    // Exact comparison: only an unchanged double skips the refresh.
    if (fraction == model_.fraction) return;
    model_.fraction = fraction;
    refresh();
}

void SplitSegmentSheet::refresh()
{
    // A non-finite fraction puts the slider at 0. Otherwise the fraction is scaled to steps and
    // rounded, matching the check in the valueChanged handler.
    const int position = std::isfinite(model_.fraction) ? int(std::lround(model_.fraction * sliderSteps_)) : 0;
    // setValue fires valueChanged, which the handler's guard ignores because the position came
    // from the model.
    if (slider_->value() != position) slider_->setValue(position);
    splitAt_->setText(model_.splitAtText());
    firstDuration_->setText(model_.firstDurationText());
    firstDistance_->setText(model_.firstDistanceText());
    secondDuration_->setText(model_.secondDurationText());
    secondDistance_->setText(model_.secondDistanceText());
    setDefaultEnabled(model_.canSplit());
}

} // namespace ridgeloom
