#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/tools/DiagnosticsModel.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace ridgeloom {

// The content of the "Diagnostics" window: the log files of the three platforms, one file's text with a line
// filter, "Copy", "Delete All" and the storage total. It draws its model and forwards the user's actions.
class MacDiagnosticsView : public QWidget {
    Q_OBJECT
public:
    explicit MacDiagnosticsView(PersistentLogger& logger = PersistentLogger::shared(), QWidget* parent = nullptr);

    DiagnosticsModel& model() { return model_; }
    // Asks for confirmation, then deletes every log file. Answers whether it deleted: not when the window closed
    // while it asked.
    [[nodiscard]] QCoro::Task<bool> confirmAndDeleteAll();
    void copyToClipboard();
    // Whether the text pane holds all of what the model shows (a large text goes in a slice per turn).
    bool isTextComplete() const { return !model_.isFiltering() && pendingAt_ >= pending_.size(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void showText(const QString& text);
    void appendPendingText(uint64_t generation);

    DiagnosticsModel model_;
    QButtonGroup* platforms_ = nullptr;
    QLabel* storage_ = nullptr;
    QLabel* caption_ = nullptr;
    QListWidget* files_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* copy_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QString shown_;
    QString pending_;        // the text going into the pane, a slice per turn of the event loop
    qsizetype pendingAt_ = 0; // how much of it is in
    uint64_t textGeneration_ = 0;
    QStringList listed_; // the files the list shows, rebuilt only when they change
    bool rendering_ = false;
};

} // namespace ridgeloom
