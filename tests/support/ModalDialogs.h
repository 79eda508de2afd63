#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace ridgeloom::test {

// Presses `key` in the next modal dialog, on the widget that has its keyboard focus, the way a user answers
// a question with the keyboard. Notes the dialog's title in `title`.
inline void pressInNextDialog(Qt::Key key, QString* title = nullptr)
{
    QTimer::singleShot(0, [key, title] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        if (title) *title = dialog->windowTitle();
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
        // A dialog that ignored the key would block the test: close it.
        if (dialog->isVisible()) QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
    });
}

} // namespace ridgeloom::test
