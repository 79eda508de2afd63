#include "ui/main/ActionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace ridgeloom {

QStringList QtActionDialogs::chooseFiles(const QString& message, const QStringList& nameFilters)
{
    QFileDialog dialog(parent_, message);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(nameFilters);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

std::optional<QString> QtActionDialogs::chooseFolder(const QString& message, const QString& prompt)
{
    QFileDialog dialog(parent_, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

std::optional<QString> QtActionDialogs::chooseSaveFile(const QString& proposedName, const QString& message,
                                                       const QStringList& nameFilters)
{
    QFileDialog dialog(parent_, message);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(nameFilters);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

void QtActionDialogs::showMessage(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, title, QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    box.exec();
}

std::optional<bool> QtActionDialogs::confirmWithOption(const QString& title, const QString& text,
                                                       const QString& optionTitle, const QString& confirmButton,
                                                       const QString& cancelButton)
{
    QMessageBox box(QMessageBox::NoIcon, title, title, QMessageBox::NoButton, parent_);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    auto* option = new QCheckBox(optionTitle, &box);
    box.setCheckBox(option);
    QPushButton* yes = box.addButton(confirmButton, QMessageBox::AcceptRole);
    box.addButton(cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    if (box.clickedButton() != yes) return std::nullopt;
    return option->isChecked();
}

std::optional<int64_t> QtActionDialogs::chooseFromList(const QString& title, const QString& text,
                                                       const std::vector<std::pair<QString, int64_t>>& items,
                                                       const QString& confirmButton, const QString& cancelButton)
{
    QMessageBox box(QMessageBox::NoIcon, title, title, QMessageBox::NoButton, parent_);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    auto* popup = new QComboBox(&box);
    popup->setFixedSize(200, 28);
    for (const auto& [itemTitle, tag] : items) popup->addItem(itemTitle, QVariant::fromValue<qlonglong>(tag));
    // The pop-up sits under the texts, where the alert's own layout has room for it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) grid->addWidget(popup, grid->rowCount(), 1);
    QPushButton* yes = box.addButton(confirmButton, QMessageBox::AcceptRole);
    box.addButton(cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    if (box.clickedButton() != yes || popup->currentIndex() < 0) return std::nullopt;
    return popup->currentData().toLongLong();
}

void QtActionDialogs::notify(const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent_);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace ridgeloom
