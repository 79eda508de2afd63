/*
 * Holds the shown ride's notes in a plain text editor inside the titled box, writes every edit
 * back through the model, and sizes the editor to its text. The model pushes stored notes in
 * through refresh. Refresh blocks the editor's signals, so only the user's own typing is written
 * back.
 */
#include "ui/detail/NotesBox.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

NotesBox::NotesBox(RideDetailModel& model, QWidget* parent) : TitledBox(QStringLiteral("Notes"), parent), model_(model)
{
    setObjectName(QStringLiteral("notesBox"));
    contentLayout()->setContentsMargins(10, 4, 10, 4);
    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("notesEditor"));
    editor_->setPlaceholderText(QStringLiteral("Add notes about this activity..."));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    addWidget(editor_);
    fitHeight();
    // Fires on every keystroke, so each edit is stored at once and the height follows the text as
    // it grows or shrinks.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        model_.setNotes(editor_->toPlainText());
    });
}

void NotesBox::refresh()
{
    const QString notes = model_.notesText();
    if (editor_->toPlainText() == notes) return;
    // Without the blocker, setting the stored text would fire textChanged and save the same notes
    // straight back.
    const QSignalBlocker block(editor_);
    editor_->setPlainText(notes);
    fitHeight();
}

void NotesBox::fitHeight()
{
    const int line = editor_->fontMetrics().lineSpacing();
    // A plain text document's layout reports its height in lines, not pixels. One line of text
    // still gets 3 lines of room, and 14 lines are held to 10 with the scroll bar taking over.
    const int lines = std::clamp(int(std::ceil(editor_->document()->size().height())), 3, 10);
    const int margins = int(editor_->document()->documentMargin() * 2) + editor_->contentsMargins().top() +
                        editor_->contentsMargins().bottom();
    editor_->setFixedHeight(lines * line + margins);
}

} // namespace ridgeloom
