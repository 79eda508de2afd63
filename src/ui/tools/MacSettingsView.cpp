/*
 * Builds the Settings window and keeps it in step with SettingsModel. Widget actions call the
 * model's setters and actions, and each `changed` signal runs render, which writes the model's
 * values back into the widgets. The combo boxes report only user choices (activated), and the
 * checkbox is blocked while render sets it, so render never feeds a value back into the model.
 * Delete All Activities asks the model for a question, puts it to the user in a detached
 * coroutine, and, once it is confirmed, hands the same question back to the model.
 */
#include "ui/tools/MacSettingsView.h"

#include "platform/ui/DialogFit.h"
#include "ui/Questions.h"
#include "platform/diagnostics/DetachedTask.h"
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ridgeloom {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Selects the item whose data equals `value`; a value that no item carries leaves the box with no
// selection rather than keeping the old choice.
void selectData(QComboBox* box, const QString& value)
{
    const int i = box->findData(value);
    box->setCurrentIndex(i >= 0 ? i : -1);
}

} // namespace

MacSettingsView::MacSettingsView(data::ModelContext& context, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), model_(context, defaults)
{
    setWindowTitle(QStringLiteral("Settings"));
    // The width is fixed, so render's adjustSize changes only the height.
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    units_ = new QComboBox(this);
    // The item data holds the raw value the model stores and compares; the text is only for
    // display.
    units_->addItem(QStringLiteral("Imperial (mi, ft, mph)"), QStringLiteral("imperial"));
    units_->addItem(QStringLiteral("Metric (km, m, km/h)"), QStringLiteral("metric"));
    form->addRow(QStringLiteral("Unit System"), units_);
    level_ = new QComboBox(this);
    level_->addItem(QStringLiteral("Debug"), QStringLiteral("DEBUG"));
    level_->addItem(QStringLiteral("Info"), QStringLiteral("INFO"));
    level_->addItem(QStringLiteral("Warning"), QStringLiteral("WARN"));
    level_->addItem(QStringLiteral("Error"), QStringLiteral("ERROR"));
    form->addRow(QStringLiteral("Log Level"), level_);
    cadence_ = new QCheckBox(QStringLiteral("Plot Cadence on HR Chart"), this);
    form->addRow(cadence_);
    auto* diagnostics = new QPushButton(QStringLiteral("Open Diagnostics Window"), this);
    form->addRow(diagnostics);
    layout->addLayout(form);
    layout->addWidget(divider(this));

    auto* history = new QGroupBox(QStringLiteral("Tile Name History"), this);
    auto* h = new QVBoxLayout(history);
    auto* countRow = new QHBoxLayout();
    countRow->addWidget(new QLabel(QStringLiteral("Current entries:"), history));
    count_ = new QLabel(history);
    count_->setForegroundRole(QPalette::PlaceholderText);
    countRow->addWidget(count_);
    countRow->addStretch();
    h->addLayout(countRow);
    auto* progressRow = new QHBoxLayout;
    progress_ = new QProgressBar(history);
    progress_->setTextVisible(true);
    progressRow->addWidget(progress_, 1);
    // The Cancel button and the progress bar are shown only while a backfill runs, and the run
    // button only while none does; render swaps them.
    cancelBackfill_ = new QPushButton(QStringLiteral("Cancel"), history);
    cancelBackfill_->setObjectName(QStringLiteral("cancelBackfill"));
    progressRow->addWidget(cancelBackfill_);
    h->addLayout(progressRow);
    backfill_ = new QPushButton(history);
    backfill_->setObjectName(QStringLiteral("runBackfill"));
    h->addWidget(backfill_);
    result_ = new QLabel(history);
    result_->setTextFormat(Qt::PlainText);
    result_->setForegroundRole(QPalette::PlaceholderText);
    result_->setWordWrap(true);
    h->addWidget(result_);
    layout->addWidget(history);
    layout->addWidget(divider(this));

    auto* data = new QGroupBox(QStringLiteral("Data Management"), this);
    auto* d = new QVBoxLayout(data);
    deleteAll_ = new QPushButton(QStringLiteral("Delete All Activities\u2026"), data);
    deleteAll_->setObjectName(QStringLiteral("deleteAllActivities"));
    d->addWidget(deleteAll_);
    deleteUnavailable_ = new QLabel(data);
    deleteUnavailable_->setObjectName(QStringLiteral("deleteAllUnavailable"));
    deleteUnavailable_->setTextFormat(Qt::PlainText);
    deleteUnavailable_->setForegroundRole(QPalette::PlaceholderText);
    deleteUnavailable_->setWordWrap(true);
    // Hidden at first; from then on, render's showLine decides the line's visibility on every
    // change.
    deleteUnavailable_->setVisible(false);
    d->addWidget(deleteUnavailable_);
    deleteFailure_ = new QLabel(data);
    deleteFailure_->setObjectName(QStringLiteral("deleteAllFailure"));
    deleteFailure_->setTextFormat(Qt::PlainText);
    deleteFailure_->setWordWrap(true);
    // This line starts visible, and the render at the end of the constructor hides it when there
    // is no failure.
    d->addWidget(deleteFailure_);
    layout->addWidget(data);
    layout->addStretch();

    connect(&model_, &SettingsModel::changed, this, &MacSettingsView::render);
    // activated fires only for user choices, not for render's setCurrentIndex, so writing the
    // model's value back does not call the setter again.
    connect(units_, &QComboBox::activated, this, [this] { model_.setUnitSystemRaw(units_->currentData().toString()); });
    connect(level_, &QComboBox::activated, this, [this] { model_.setLogLevel(level_->currentData().toString()); });
    // toggled also fires for setChecked, which is why render blocks the checkbox's signals.
    connect(cadence_, &QCheckBox::toggled, &model_, &SettingsModel::setShowCadenceOnChart);
    // The view does not open the diagnostics window itself; it forwards the click as
    // openDiagnosticsRequested.
    connect(diagnostics, &QPushButton::clicked, this, &MacSettingsView::openDiagnosticsRequested);
    connect(backfill_, &QPushButton::clicked, &model_, &SettingsModel::runBackfill);
    connect(cancelBackfill_, &QPushButton::clicked, &model_, &SettingsModel::cancelBackfill);
    // Runs detached, so the click returns at once while the question stays open.
    connect(deleteAll_, &QPushButton::clicked, this, [this] { runDetached(deleteAllAsked(), "Delete All Activities"); });
    render();
}

QCoro::Task<> MacSettingsView::deleteAllAsked()
{
    const auto question = model_.deleteAllQuestion();
    // With no question from the model, the click does nothing.
    if (!question) co_return;
    // The coroutine resumes only after the dialog is answered; the QPointer tells whether the view
    // still exists by then.
    const QPointer<MacSettingsView> self(this);
    const QString message = question->message;
    const QString informative = question->informative;
    bool confirmed = false;
    // When confirm_ is set, it answers in place of the message box.
    if (confirm_) confirmed = co_await confirm_(message, informative);
    else confirmed = co_await confirmDeleteAll(message, informative);
    // model_ is a member, so nothing is done once the view is gone; a refusal leaves the data in
    // place.
    if (!self || !confirmed) co_return;
    // The model receives the very question it asked, now answered.
    model_.deleteAnswered(*question);
}

// Awaited at once by deleteAllAsked, whose locals the references name.
QCoro::Task<bool> MacSettingsView::confirmDeleteAll(const QString& message, const QString& informative)
{
    // NoButton: both buttons are added below, so their roles are known, along with the pointers
    // compared after the answer.
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Delete All Activities?"), message,
                                QMessageBox::NoButton, this);
    // Plain text, so the model's message is never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    QPushButton* remove = box->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return answers "Cancel", as Escape does.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    fitMessageBox(*box);
    const bool answered = co_await Questions::ask(box);
    // Only "Delete All" confirms; a window closed while asking (not answered), Cancel, Escape and
    // Return all give false.
    co_return answered && box->clickedButton() == remove;
}

void MacSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The history entries are counted again on each show, so the count is current whenever the
    // window appears.
    model_.refreshTileHistoryCount();
}

void MacSettingsView::render()
{
    selectData(units_, model_.unitSystemRaw());
    selectData(level_, model_.logLevel());
    // Blocks the checkbox's toggled signal until render returns, so setChecked does not call
    // setShowCadenceOnChart.
    const QSignalBlocker block(cadence_);
    cadence_->setChecked(model_.showCadenceOnChart());
    const auto rows = model_.tileHistoryRowCount();
    // An em dash stands in while the model has no count.
    count_->setText(rows ? QString::number(*rows) : QStringLiteral("\u2014"));
    progress_->setVisible(model_.isBackfilling());
    cancelBackfill_->setVisible(model_.isBackfilling());
    // At least 1, because a bar whose minimum and maximum are both 0 shows a busy indicator; a
    // total of 0 therefore shows an empty bar.
    progress_->setMaximum(static_cast<int>(std::max<int64_t>(model_.backfillTotal(), 1)));
    progress_->setValue(static_cast<int>(model_.backfillProcessed()));
    progress_->setFormat(model_.progressLabel());
    backfill_->setVisible(!model_.isBackfilling());
    backfill_->setText(model_.backfillButtonTitle());
    backfill_->setEnabled(model_.backfillButtonEnabled());
    result_->setVisible(model_.backfillResultMessage().has_value());
    result_->setText(model_.backfillResultMessage().value_or(QString()));
    const std::optional<QString> unavailable = model_.deleteAllUnavailable();
    // The button is disabled exactly while the model gives a reason text, which the line below
    // shows.
    deleteAll_->setEnabled(!unavailable);
    bool resized = false;
    // Sets the text and, only when visibility changes, shows or hides the line and notes that the
    // height changed. isVisibleTo(this) reads the line's own state even while the window is
    // hidden.
    const auto showLine = [&](QLabel* line, const std::optional<QString>& text) {
        line->setText(text.value_or(QString()));
        if (line->isVisibleTo(this) == text.has_value()) return;
        line->setVisible(text.has_value());
        resized = true;
    };
    showLine(deleteUnavailable_, unavailable);
    showLine(deleteFailure_, model_.deleteAllFailure());
    // The window grows to show the whole text under the button.
    if (resized && isVisible()) window()->adjustSize();
}

} // namespace ridgeloom
