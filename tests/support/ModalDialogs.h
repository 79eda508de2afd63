#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QStringList>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace ridgeloom::test {

// Presses `key` in the next modal dialog, on the widget that has its keyboard focus, the way a user answers
// a question with the keyboard. Notes the dialog's title in `title` and its width in `width`.
inline void pressInNextDialog(Qt::Key key, QString* title = nullptr, int* width = nullptr)
{
    QTimer::singleShot(0, [key, title, width] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        if (title) *title = dialog->windowTitle();
        if (width) *width = dialog->width();
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
        // A dialog that ignored the key would block the test: close it.
        if (dialog->isVisible()) QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
    });
}

// Runs `answer` on the next modal dialog once it is shown; closes the dialog when the answer left it open.
inline void answerNextDialog(std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            ADD_FAILURE() << "no dialog is shown";
            return;
        }
        answer(dialog);
        if (dialog->isVisible()) QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
    });
}

// Every dialog shown while it lives, by title; one the test did not expect to see (any but the quit's own
// question and those titled in `held`) is answered "Cancel" as soon as it shows, so that a box run in a loop of its
// own cannot hold the test. `onShow` hears each as it shows.
class ShownDialogs : public QObject {
public:
    explicit ShownDialogs(QStringList held = {}) : held_(std::move(held)) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || event->type() != QEvent::Show) return false;
        titles << dialog->windowTitle();
        if (onShow) onShow(dialog);
        if (dialog->objectName() != QStringLiteral("quitQuestion") && !held_.contains(dialog->windowTitle()))
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return false;
    }
    QStringList titles;
    std::function<void(QDialog*)> onShow;

private:
    QStringList held_;
};

} // namespace ridgeloom::test
