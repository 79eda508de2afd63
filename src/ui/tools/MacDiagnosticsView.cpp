/*
 * Builds the Diagnostics window's widgets and keeps them in step with DiagnosticsModel. User
 * actions go to the model, and every `changed` signal runs render, which copies the model's state
 * into the widgets. While render writes, it sets rendering_, so the list and platform signals it
 * raises are not sent back to the model as user choices. Text reaches the pane through showText,
 * which inserts it one slice per event-loop turn; textGeneration_ lets a newer text cancel the
 * slices still queued for an older one. Delete All asks in a detached coroutine, so the window
 * stays live while the question is open.
 */
#include "ui/tools/MacDiagnosticsView.h"

#include "platform/ui/DialogFit.h"
#include "platform/ui/Style.h"
#include "platform/diagnostics/DetachedTask.h"
#include "ui/Questions.h"
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTimer>
#include <QElapsedTimer>
#include <QVBoxLayout>

namespace ridgeloom {

namespace {

using style::captionFont;

// A caption-sized plain-text label in the placeholder colour, used for the storage total, the
// retention line, the platform caption and the folder note; plain text so a folder path is never
// read as markup.
QLabel* secondaryCaption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(captionFont(label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The item data role under which render stores each row's size text; FileRowDelegate::paint reads
// it for the row's second line.
constexpr int sizeRole = Qt::UserRole + 1;

// A log file's row: its title, and under it its size in the caption font and the secondary colour.
class FileRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is two lines of text plus 10 pixels: paint insets the row by 4 at the top and 4
    // at the bottom, which leaves 2 spare.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {120, QFontMetrics(option.font).height() + QFontMetrics(captionFont(option.font)).height() + 10};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // The text is cleared so the style draws only the row's background, selection and focus;
        // both lines are drawn by hand below.
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        // On a selected row, both the title and the size take the highlighted-text colour, so the
        // size stays readable on the selection.
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect.adjusted(6, 4, -6, -4);
        // The title takes the first font-height of the inset rectangle; the size fills the rest
        // below it.
        const int titleHeight = QFontMetrics(option.font).height();
        // save and restore keep the font and pen changes from carrying over to the other rows the
        // view paints with the same painter.
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRect(r.left(), r.top(), r.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        painter->setFont(captionFont(option.font));
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                                 : option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(r.left(), r.top() + titleHeight, r.width(), r.height() - titleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(sizeRole).toString());
        painter->restore();
    }
};

} // namespace

MacDiagnosticsView::MacDiagnosticsView(PersistentLogger& logger, QWidget* parent) : QWidget(parent), model_(logger)
{
    setWindowTitle(QStringLiteral("Diagnostics"));
    setMinimumSize(700, 400);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(splitter);

    // Left: platform, files, actions.
    // As wide as its platform buttons need, and no wider than the buttons with room to spare.
    auto* sidebar = new QWidget(splitter);
    sidebar->setMaximumWidth(380);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 8);
    auto* box = new QGroupBox(QStringLiteral("Platform"), sidebar);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSpacing(4);
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    platforms_ = new QButtonGroup(this);
    platforms_->setExclusive(true);
    // One checkable button per platform. Its id in the group is the platform's enum value, which
    // idClicked turns back into a Platform and render uses to find the button.
    for (PersistentLogger::Platform p : PersistentLogger::allPlatforms) {
        auto* b = new QPushButton(box);
        b->setCheckable(true);
        // The name is "platform" followed by that enum value, so the button can be found by name
        // although its text changes with the counts.
        b->setObjectName(QStringLiteral("platform") + QString::number(static_cast<int>(p)));
        // Never narrower than its text: the counts change, the names must stay whole.
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        platforms_->addButton(b, static_cast<int>(p));
        segments->addWidget(b);
    }
    boxLayout->addLayout(segments);
    auto* footer = new QHBoxLayout();
    storage_ = secondaryCaption(box);
    auto* retention = secondaryCaption(box);
    retention->setText(QStringLiteral("Retention: 7 days"));
    footer->addWidget(storage_);
    footer->addStretch();
    footer->addWidget(retention);
    boxLayout->addLayout(footer);
    caption_ = secondaryCaption(box);
    boxLayout->addWidget(caption_);
    // The note is asked for only here, while the window is built; render never updates it.
    if (const auto note = model_.folderNote()) {
        auto* folder = secondaryCaption(box);
        folder->setObjectName(QStringLiteral("logFolderNote"));
        folder->setWordWrap(true);
        folder->setText(*note);
        // Selectable, so the folder path can be copied from the label.
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxLayout->addWidget(folder);
    }
    // The group box sits in its own layout to get 12-pixel margins, while the file list below runs
    // to the sidebar's edges (side has no left or right margin).
    auto* boxMargins = new QVBoxLayout();
    boxMargins->setContentsMargins(12, 12, 12, 4);
    boxMargins->addWidget(box);
    side->addLayout(boxMargins);

    files_ = new QListWidget(sidebar);
    files_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate is parented to the list and is deleted with it; setItemDelegate itself does not
    // take ownership.
    files_->setItemDelegate(new FileRowDelegate(files_));
    // Stretch 1: the file list takes all of the sidebar's spare height.
    side->addWidget(files_, 1);
    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(12, 0, 12, 0);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), sidebar);
    auto* deleteAll = new QPushButton(QStringLiteral("Delete All"), sidebar);
    actions->addWidget(refresh);
    actions->addStretch();
    actions->addWidget(deleteAll);
    side->addLayout(actions);

    // Right: filter, copy, text.
    auto* detailPane = new QWidget(splitter);
    auto* detail = new QVBoxLayout(detailPane);
    detail->setContentsMargins(8, 8, 8, 8);
    auto* top = new QHBoxLayout();
    filter_ = new QLineEdit(detailPane);
    filter_->setPlaceholderText(QStringLiteral("Filter logs..."));
    filter_->setClearButtonEnabled(true);
    copy_ = new QPushButton(QStringLiteral("Copy"), detailPane);
    copy_->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    top->addWidget(filter_, 1);
    top->addWidget(copy_);
    detail->addLayout(top);
    // Page 0 is the placeholder and page 1 the text; render picks the page by whether a file is
    // selected.
    detail_ = new QStackedWidget(detailPane);
    auto* placeholder = new QWidget(detail_);
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    placeholderTitle_ = new QLabel(placeholder);
    QFont titleFont = placeholderTitle_->font();
    titleFont.setBold(true);
    placeholderTitle_->setFont(titleFont);
    placeholderText_ = new QLabel(placeholder);
    placeholderText_->setWordWrap(true);
    for (QLabel* label : {placeholderTitle_, placeholderText_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText); // the sentence names a folder, which is outside text
    }
    placeholderLayout->addStretch(1);
    placeholderLayout->addWidget(placeholderTitle_);
    placeholderLayout->addWidget(placeholderText_);
    placeholderLayout->addStretch(1);
    text_ = new QPlainTextEdit(detail_);
    text_->setReadOnly(true);
    text_->setUndoRedoEnabled(false); // text goes in by the cursor, a slice at a time: nothing to undo
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    text_->setFont(mono);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail_->addWidget(placeholder);
    detail_->addWidget(text_);
    detail->addWidget(detail_, 1);
    // Only the detail pane, index 1, grows when the window widens.
    splitter->setStretchFactor(1, 1);
    // The sidebar starts at the width its contents need; the splitter scales the 600 for the text
    // pane to the space there is.
    splitter->setSizes({sidebar->minimumSizeHint().width(), 600});

    connect(&model_, &DiagnosticsModel::changed, this, &MacDiagnosticsView::render);
    // rendering_ keeps any signal raised while render writes the buttons from reaching the model.
    connect(platforms_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!rendering_) model_.setPlatform(static_cast<PersistentLogger::Platform>(id));
    });
    // clear() and setCurrentRow in render raise currentRowChanged, and rendering_ stops those from
    // selecting a file again. The bounds check drops -1 (no row) and any row the model no longer
    // lists.
    connect(files_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (rendering_ || row < 0 || row >= model_.logFiles().size()) return;
        model_.selectFile(model_.logFiles().at(row));
    });
    // Each keystroke goes straight to the model, which may filter a large log over several turns
    // and signals `changed` when the result is ready.
    connect(filter_, &QLineEdit::textChanged, &model_, &DiagnosticsModel::setSearchText);
    connect(copy_, &QPushButton::clicked, this, &MacDiagnosticsView::copyToClipboard);
    connect(refresh, &QPushButton::clicked, &model_, &DiagnosticsModel::loadLogFiles);
    // The coroutine runs detached: the click returns at once, and the files are deleted only after
    // the question is answered.
    connect(deleteAll, &QPushButton::clicked, this, [this] { runDetached(confirmAndDeleteAll(), "Delete All log files"); });
    // Draws the model's state as it is at construction; showEvent then lists the files.
    render();
}

void MacDiagnosticsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The files are listed again each time the window is shown, so logs written while it was
    // hidden appear.
    model_.loadLogFiles();
}

QCoro::Task<bool> MacDiagnosticsView::confirmAndDeleteAll()
{
    // Parented to the window, so the box goes with it; the title and the text are the same
    // question.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete all log files?"),
                                QStringLiteral("Delete all log files?"), QMessageBox::Cancel, this);
    QPushButton* confirm = box->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
    // Return answers "Cancel", as Escape does.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    fitMessageBox(*box);
    // Not answered: the window went with its question, and `this` with it.
    const bool answered = co_await Questions::ask(box);
    // Only the added "Delete All" button deletes; Cancel, Escape and Return all leave the files in
    // place.
    if (!answered || box->clickedButton() != confirm) co_return false;
    model_.deleteAll();
    co_return true;
}

// Copies the model's filtered text, so with a filter set only the matching lines reach the
// clipboard.
void MacDiagnosticsView::copyToClipboard() { QGuiApplication::clipboard()->setText(model_.copyText()); }

void MacDiagnosticsView::render()
{
    // Set for the whole method, so the lambdas in the constructor ignore the widget signals these
    // writes cause.
    rendering_ = true;
    for (PersistentLogger::Platform p : PersistentLogger::allPlatforms) {
        QAbstractButton* b = platforms_->button(static_cast<int>(p));
        b->setText(model_.platformLabel(p));
        // Only the selected platform's button is checked; the group is exclusive.
        b->setChecked(p == model_.selectedPlatform());
    }
    storage_->setText(model_.storageText());
    caption_->setText(DiagnosticsModel::platformCaption(model_.selectedPlatform()));

    // The list is built again only when the files change; a keystroke in the filter leaves it alone.
    if (model_.logFiles() != listed_) {
        listed_ = model_.logFiles();
        files_->clear();
        for (const QString& path : listed_) {
            auto* item = new QListWidgetItem(DiagnosticsModel::fileTitle(path));
            item->setData(sizeRole, DiagnosticsModel::fileSizeText(path));
            files_->addItem(item);
        }
    }
    // The row of the selected path among the listed files. It is -1 when nothing is selected or
    // the path is not listed, and -1 clears the list's current row.
    const int selectedRow = model_.selectedFile() ? int(listed_.indexOf(*model_.selectedFile())) : -1;
    // Set only when it differs, so a render does not raise a row change for a row that is already
    // current.
    if (files_->currentRow() != selectedRow) files_->setCurrentRow(selectedRow);

    // Copy is hidden while the file's content is empty.
    copy_->setVisible(model_.canCopy());
    detail_->setCurrentIndex(model_.selectedFile() ? 1 : 0);
    const auto [placeholderTitle, placeholderText] = model_.placeholder();
    placeholderTitle_->setText(placeholderTitle);
    placeholderText_->setText(placeholderText);
    // Plain text only: lines written by other devices are never interpreted as markup.
    const QString shown = model_.displayedText();
    // Comparing with shown_ keeps an unchanged text from being cleared and fed in again, slice by
    // slice, on every render, including every keystroke that leaves the result the same.
    if (shown != shown_) {
        shown_ = shown;
        showText(shown_);
    }
    rendering_ = false;
}

namespace {
// The characters a slice takes before it looks for the next line end, and the time after which
// appendPendingText yields to the event loop.
constexpr qsizetype textSliceCharacters = 32'768;
constexpr qint64 textSliceMs = 8;
} // namespace

// The pane takes the text as setPlainText would, but in slices that end at a line's end: the first now, the
// rest one a turn of the event loop, so the window keeps drawing while a large log goes in.
void MacDiagnosticsView::showText(const QString& text)
{
    // The pane starts empty; ++textGeneration_ makes any slice still queued for an earlier text
    // return at once.
    text_->clear();
    pending_ = text;
    pendingAt_ = 0;
    appendPendingText(++textGeneration_);
}

void MacDiagnosticsView::appendPendingText(uint64_t generation)
{
    if (generation != textGeneration_) return; // a newer text took over
    // The time budget for this turn is checked before each slice, so a turn can insert several
    // slices and stops only between them.
    QElapsedTimer slice;
    slice.start();
    // A cursor of its own, kept at the document's end, so each slice is appended after the last.
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    while (pendingAt_ < pending_.size()) {
        if (slice.elapsed() >= textSliceMs) {
            // The rest waits for the next turn. The timer's context is this view, so the call is
            // dropped if the view is deleted, and the generation check drops it if a newer text
            // has arrived.
            QTimer::singleShot(0, this, [this, generation] { appendPendingText(generation); });
            return;
        }
        // A slice runs to the first newline at or after 32,768 characters on. For example, from 0
        // with the next newline at 40,000, cut is 40,001, so the newline goes in with the slice. A
        // longer line is taken whole, and with no newline after that point the rest of the text
        // goes in at once.
        qsizetype cut = pending_.indexOf(QLatin1Char('\n'), std::min(pendingAt_ + textSliceCharacters, pending_.size()));
        cut = cut < 0 ? pending_.size() : cut + 1;
        const bool first = pendingAt_ == 0;
        end.insertText(QStringView(pending_).mid(pendingAt_, cut - pendingAt_).toString());
        pendingAt_ = cut;
        if (first) text_->moveCursor(QTextCursor::Start); // the top of the text in view, as setPlainText leaves it
    }
    // Emptied and reset once all is in, so isTextComplete holds and no second copy of the text is
    // kept beside the pane's own.
    pending_.clear();
    pendingAt_ = 0;
}

} // namespace ridgeloom
