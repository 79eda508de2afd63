/*
 * Implements the Qt side of the action dialogs: file, folder and save pickers, a message, a
 * confirmation with a checkbox and a choice from a list. Each coroutine builds its dialog on the
 * heap, awaits Questions::ask, and treats an unanswered or rejected dialog as no result. The
 * pickers start in a remembered folder for their use and remember the folder of an accepted
 * choice. Button and checkbox texts go through literalText so an ampersand shows instead of
 * marking a shortcut.
 */
#include "ui/main/ActionDialogs.h"

#include "platform/defaults/RememberedFolders.h"
#include "platform/ui/DialogFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/defaults/UserDefaults.h"
#include "ui/Questions.h"

namespace ridgeloom {

// Doubles each '&' so Qt shows it as typed, e.g. "Save & Close" becomes "Save && Close".
QString literalText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Undoes the shortcut marking: "Save && Close" gives "Save & Close" and "&Open" gives "Open"; a
// lone '&' at the end is kept.
QString shownText(const QString& widgetText)
{
    QString out;
    for (qsizetype i = 0; i < widgetText.size(); ++i) {
        if (widgetText[i] == QLatin1Char('&') && i + 1 < widgetText.size()) ++i; // "&&" shows one "&"; "&x" shows "x"
        out += widgetText[i];
    }
    return out;
}

namespace {

RememberedFolders::Use folderUse(ActionDialogs::FileUse use)
{
    // Any use other than importing counts as exporting.
    return use == ActionDialogs::FileUse::importing ? RememberedFolders::Use::importing : RememberedFolders::Use::exporting;
}

QMessageBox* alertBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // The title also serves as the box's main text, shown as plain text, with the message beneath
    // it as informative text.
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    return box;
}

} // namespace

// A null defaults pointer falls back to the shared UserDefaults, so defaults_ is never null.
QtActionDialogs::QtActionDialogs(QWidget* parent, UserDefaults* defaults)
    : parent_(parent), defaults_(defaults ? defaults : &UserDefaults::shared())
{
}

QString QtActionDialogs::startFolder(FileUse use) const { return RememberedFolders::startFolder(folderUse(use), *defaults_); }

void QtActionDialogs::remember(FileUse use, const QString& folder) { RememberedFolders::remember(folderUse(use), folder, *defaults_); }

QCoro::Task<QStringList> QtActionDialogs::doChooseFiles(QString message, QStringList nameFilters)
{
    auto* dialog = new QFileDialog(parent_, message, startFolder(FileUse::importing));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(nameFilters);
    // Questions::ask answers false when the dialog went unanswered; a rejected dialog or an empty
    // selection also yields an empty list.
    const bool answered = co_await Questions::ask(dialog);
    if (!answered || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return QStringList{};
    const QStringList picked = dialog->selectedFiles();
    // Only the first picked file's folder is remembered for the next import.
    remember(FileUse::importing, QFileInfo(picked.front()).absolutePath());
    co_return picked;
}

QCoro::Task<std::optional<QString>> QtActionDialogs::doChooseFolder(QString message, QString prompt, FileUse use)
{
    auto* dialog = new QFileDialog(parent_, message, startFolder(use));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The prompt replaces the accept button's label.
    dialog->setLabelText(QFileDialog::Accept, prompt);
    const bool answered = co_await Questions::ask(dialog);
    if (!answered || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString folder = dialog->selectedFiles().front();
    remember(use, folder);
    co_return folder;
}

QCoro::Task<std::optional<QString>> QtActionDialogs::doChooseSaveFile(QString proposedName, QString message,
                                                                      QStringList nameFilters)
{
    auto* dialog = new QFileDialog(parent_, message, startFolder(FileUse::exporting));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(nameFilters);
    // A name typed without ".json" still gets it, so the import's file filter finds the file again.
    dialog->setDefaultSuffix(QFileInfo(proposedName).suffix());
    dialog->selectFile(proposedName);
    const bool answered = co_await Questions::ask(dialog);
    if (!answered || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString path = dialog->selectedFiles().front();
    // The folder of the chosen path, not the path itself, is remembered for the next export.
    remember(FileUse::exporting, QFileInfo(path).absolutePath());
    co_return path;
}

void QtActionDialogs::showMessage(const QString& title, const QString& text)
{
    QMessageBox* box = alertBox(parent_, QMessageBox::NoIcon, title, text);
    // The box deletes itself when closed, and showMessage returns without waiting for the Ok.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QMessageBox::Ok);
    fitMessageBox(*box);
    Questions::open(*box);
}

QCoro::Task<std::optional<bool>> QtActionDialogs::doConfirmWithOption(QString title, QString text, QString optionTitle,
                                                                      QString confirmButton, QString cancelButton)
{
    QMessageBox* box = alertBox(parent_, QMessageBox::NoIcon, title, text);
    auto* option = new QCheckBox(literalText(optionTitle), box);
    box->setCheckBox(option);
    QPushButton* yes = box->addButton(literalText(confirmButton), QMessageBox::AcceptRole);
    box->addButton(literalText(cancelButton), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    fitMessageBox(*box);
    const bool answered = co_await Questions::ask(box);
    // Only the confirm button counts; cancelling or closing gives nullopt, otherwise the checkbox
    // state is returned.
    if (!answered || box->clickedButton() != yes) co_return std::nullopt;
    co_return option->isChecked();
}

// A dialog of its own rather than a message box: the pop-up sits between the texts and the buttons, with room
// around it, so a click beside it never lands on a button.
QCoro::Task<std::optional<int64_t>> QtActionDialogs::doChooseFromList(QString title, QString text,
                                                                      std::vector<std::pair<QString, int64_t>> items,
                                                                      QString confirmButton, QString cancelButton)
{
    auto* dialog = new QDialog(parent_);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* message = new QLabel(text, dialog);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    auto* popup = new QComboBox(dialog);
    popup->setObjectName(QStringLiteral("listChoice"));
    // Each title keeps its tag as qlonglong item data, which an accepted dialog reads back.
    for (const auto& [itemTitle, tag] : items) popup->addItem(itemTitle, QVariant::fromValue<qlonglong>(tag));
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* yes = buttons->addButton(literalText(confirmButton), QDialogButtonBox::AcceptRole);
    buttons->addButton(literalText(cancelButton), QDialogButtonBox::RejectRole);
    yes->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(heading);
    layout->addWidget(message);
    layout->addWidget(popup);
    layout->addSpacing(12);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(360);
    const bool answered = co_await Questions::ask(dialog);
    // An empty item list leaves currentIndex at -1, which gives nullopt even when the confirm
    // button was pressed.
    if (!answered || dialog->result() != QDialog::Accepted || popup->currentIndex() < 0)
        co_return std::nullopt;
    co_return popup->currentData().toLongLong();
}

void QtActionDialogs::notify(const QString& title, const QString& text)
{
    // Unlike showMessage, this box has a warning icon, the text as its main text and a standard Ok
    // button.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent_);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    fitMessageBox(*box);
    Questions::open(*box);
}

} // namespace ridgeloom
