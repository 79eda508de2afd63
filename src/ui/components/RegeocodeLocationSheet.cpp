/*
 * Builds the re-geocode sheet's widgets around a RegeocodeLocationModel it owns and keeps them in
 * step with it through signals. The constructor lays out the current name with Clear, the
 * suggestion rows and the custom name field, and wires each control to a model slot. It then runs
 * both refreshes once before calling loadCandidates. refreshSuggestions builds the candidate rows
 * a single time, after loading ends, and records each row's check mark in marks_; refreshCurrent
 * later walks marks_ by index to mark the candidate matching the current city.
 */
#include "ui/components/RegeocodeLocationSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/SymbolIcons.h"

namespace ridgeloom {

namespace {

// Green tints the current-city mark and park rows, blue the city rows; the red colours the Clear
// button's text.
const QColor green(0x34, 0xC7, 0x59);
const QColor blue(0x00, 0x7A, 0xFF);
const QColor destructiveRed(0xd7, 0x26, 0x1e);

// Renders the named symbol at 16 pixels in the given tint, using the parent's device pixel ratio
// so it stays sharp on high-density screens; parent must not be null, since its ratio is read.
QLabel* symbolLabel(const QString& name, const QColor& tint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setPixmap(SymbolIcons::pixmap(name, 16, tint, parent->devicePixelRatioF()));
    return label;
}

// The secondary text colour comes from the widget palette's placeholder role, so it follows the
// active theme.
QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

} // namespace

RegeocodeLocationSheet::RegeocodeLocationSheet(data::ModelContext& context, std::shared_ptr<PersistedRide> ride,
                                               RegeocodeLocationModel::Options options, QWidget* parent)
    : Sheet(parent, QStringLiteral("Re-geocode Location")), model_(context, std::move(ride), options)
{
    setObjectName(QStringLiteral("regeocodeSheet"));
    setMinimumWidth(380);
    QVBoxLayout* content = contentLayout();

    // Current
    current_ = new QWidget(this);
    auto* currentColumn = new QVBoxLayout(current_);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    currentColumn->addWidget(sectionTitle(QStringLiteral("Current")));
    auto* currentRow = new QHBoxLayout;
    currentRow->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), green, this));
    currentCity_ = new QLabel(current_);
    currentCity_->setObjectName(QStringLiteral("currentCity"));
    currentCity_->setTextFormat(Qt::PlainText);
    currentRow->addWidget(currentCity_, 1);
    clear_ = new QPushButton(QStringLiteral("Clear"), current_);
    clear_->setFlat(true);
    clear_->setAutoDefault(false);
    // Only the ButtonText role changes, so the flat Clear button reads as destructive while the
    // rest of its palette is inherited.
    QPalette p = clear_->palette();
    p.setColor(QPalette::ButtonText, destructiveRed);
    clear_->setPalette(p);
    currentRow->addWidget(clear_);
    currentColumn->addLayout(currentRow);
    content->addWidget(current_);
    // Clear goes straight to the model; the section itself only updates once the model reports a
    // new current city.
    connect(&model_, &RegeocodeLocationModel::currentCityChanged, this, &RegeocodeLocationSheet::refreshCurrent);
    connect(clear_, &QPushButton::clicked, &model_, &RegeocodeLocationModel::clearCity);

    // Suggestions
    content->addWidget(sectionTitle(QStringLiteral("Suggestions")));
    loading_ = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(loading_);
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    loadingRow->addWidget(spinner);
    auto* searching = new QLabel(QStringLiteral("Searching nearby parks and cities\u2026"), loading_);
    QPalette sp = searching->palette();
    sp.setColor(QPalette::WindowText, secondary(this));
    searching->setPalette(sp);
    loadingRow->addWidget(searching, 1);
    content->addWidget(loading_);
    empty_ = new QLabel(QStringLiteral("No suggestions found."), this);
    // The empty message reuses the searching label's secondary-coloured palette.
    empty_->setPalette(sp);
    content->addWidget(empty_);
    // Rows are added later into this layout, which sits under the Suggestions heading and above
    // the Custom section.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(2);
    content->addLayout(rowsLayout_);

    // Custom
    content->addWidget(sectionTitle(QStringLiteral("Custom")));
    custom_ = new QLineEdit(this);
    custom_->setPlaceholderText(QStringLiteral("Type a location name"));
    content->addWidget(custom_);
    useCustom_ = new QPushButton(QStringLiteral("Use Custom Name"), this);
    useCustom_->setAutoDefault(false);
    content->addWidget(useCustom_, 0, Qt::AlignLeading);
    // Each keystroke goes to the model, and the button's enabled state is read back from
    // canUseCustomName, so the rule for an acceptable name lives only in the model.
    connect(custom_, &QLineEdit::textChanged, &model_, &RegeocodeLocationModel::setCustomName);
    connect(&model_, &RegeocodeLocationModel::customNameChanged, this,
            [this] { useCustom_->setEnabled(model_.canUseCustomName()); });
    connect(useCustom_, &QPushButton::clicked, &model_, &RegeocodeLocationModel::applyCustomName);
    // Disabled at first because the field starts empty and no customNameChanged has arrived yet.
    useCustom_->setEnabled(false);

    setCancelButton(QStringLiteral("Cancel"));
    connect(&model_, &RegeocodeLocationModel::candidatesChanged, this, &RegeocodeLocationSheet::refreshSuggestions);
    connect(&model_, &RegeocodeLocationModel::dismissRequested, this, &QDialog::accept);
    // Both refreshes run before loadCandidates and after every connection is made, so the initial
    // states are set and a model that reports candidates right away still gets its rows built.
    refreshCurrent();
    refreshSuggestions();
    model_.loadCandidates();
}

// Shows the Current section only when there is a current city. The loop stops at the shorter of
// marks_ and the candidate list, so before any rows exist it changes nothing.
void RegeocodeLocationSheet::refreshCurrent()
{
    const auto currentCity = model_.currentCity();
    current_->setVisible(currentCity.has_value());
    currentCity_->setText(currentCity.value_or(QString()));
    for (size_t i = 0; i < marks_.size() && i < model_.candidates().size(); ++i)
        marks_[i]->setVisible(model_.isCurrent(model_.candidates()[i]));
}

QLabel* RegeocodeLocationSheet::sectionTitle(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Visibility of the loading and empty states is refreshed on every call, but rows are built at
// most once: a later candidatesChanged only toggles those two states.
void RegeocodeLocationSheet::refreshSuggestions()
{
    loading_->setVisible(model_.isLoading());
    empty_->setVisible(!model_.isLoading() && model_.candidates().empty());
    // The candidates arrive once, after which the rows stay as built.
    if (model_.isLoading() || !rows_.empty()) return;
    for (const LocationCandidate& candidate : model_.candidates()) {
        const bool park = candidate.kind == LocationCandidate::Kind::park;
        auto* row = new QPushButton(this);
        row->setFlat(true);
        row->setAutoDefault(false);
        row->setObjectName(QStringLiteral("candidateRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 2, 6, 2);
        line->addWidget(symbolLabel(park ? QStringLiteral("leaf.fill") : QStringLiteral("building.2.fill"),
                                    park ? green : blue, row));
        auto* name = new QLabel(QString::fromStdString(candidate.name), row);
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name, 1);
        QLabel* check = symbolLabel(QStringLiteral("checkmark"), secondary(this), row);
        check->setObjectName(QStringLiteral("currentMark"));
        // marks_ is filled in candidate order, the same order refreshCurrent indexes by.
        check->setVisible(model_.isCurrent(candidate));
        line->addWidget(check);
        marks_.push_back(check);
        // The row is a button holding a layout rather than text, so its minimum height comes from
        // the layout's hint to keep the labels from being clipped.
        row->setMinimumHeight(line->sizeHint().height());
        // The candidate is captured by value, so the click applies exactly the candidate this row
        // shows.
        connect(row, &QPushButton::clicked, &model_, [this, candidate] { model_.applyCandidate(candidate); });
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
}

} // namespace ridgeloom
