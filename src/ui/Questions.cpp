#include "ui/Questions.h"

#include <QDialog>
#include <QMessageBox>

#include <utility>

#include "diagnostics/PersistentLogger.h"

namespace ridgeloom::Questions {

namespace {

std::function<bool()>& quitWord()
{
    static std::function<bool()> word;
    return word;
}

// What the log calls the question: its title, else its text.
QString nameOf(const QDialog& dialog)
{
    if (!dialog.windowTitle().isEmpty()) return dialog.windowTitle();
    if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) return box->text();
    return dialog.objectName();
}

// True when the quit stops `dialog`: said in the session log.
bool stoppedByQuit(const QDialog& dialog)
{
    if (!quitBegun()) return false;
    PersistentLogger::shared().log(PersistentLogger::Level::info, QStringLiteral("App"),
                                   QStringLiteral("\u201C") + nameOf(dialog) +
                                       QStringLiteral("\u201D not asked: the quit stopped it"));
    return true;
}

} // namespace

void setQuitBegun(std::function<bool()> quitBegun) { quitWord() = std::move(quitBegun); }

bool quitBegun() { return quitWord() && quitWord()(); }

int exec(QDialog& dialog)
{
    if (stoppedByQuit(dialog)) return QDialog::Rejected;
    return dialog.exec();
}

bool open(QDialog& dialog)
{
    if (stoppedByQuit(dialog)) {
        dialog.reject();
        return false;
    }
    dialog.open();
    return true;
}

} // namespace ridgeloom::Questions
