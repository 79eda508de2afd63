#pragma once

#include <QApplication>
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

} // namespace ridgeloom::test
