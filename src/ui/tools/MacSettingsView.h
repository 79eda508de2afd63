#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ui/tools/SettingsModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ridgeloom {

// The settings form: unit system, log level, the cadence option, the diagnostics window, the tile-name
// history backfill and "Delete All Activities…".
class MacSettingsView : public QWidget {
    Q_OBJECT
public:
    MacSettingsView(data::ModelContext& context, UserDefaults& defaults, QWidget* parent = nullptr);

    SettingsModel& model() { return model_; }
    // The question "Delete All Activities…" asks before it deletes, awaited: true only for "Delete All".
    using Confirm = std::function<QCoro::Task<bool>(const QString& message, const QString& informative)>;
    // Replaces that question (a message box of this window until then).
    void setConfirmation(Confirm confirm) { confirm_ = std::move(confirm); }

signals:
    void openDiagnosticsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    // Asks, then deletes what the question named once the person answered "Delete All"; nothing when the window
    // closed meanwhile.
    [[nodiscard]] QCoro::Task<> deleteAllAsked();
    [[nodiscard]] QCoro::Task<bool> confirmDeleteAll(const QString& message, const QString& informative);

    SettingsModel model_;
    Confirm confirm_;
    QComboBox* units_ = nullptr;
    QComboBox* level_ = nullptr;
    QCheckBox* cadence_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* backfill_ = nullptr;
    QPushButton* cancelBackfill_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
    QLabel* deleteUnavailable_ = nullptr; // why "Delete All Activities…" is not offered now
    QLabel* deleteFailure_ = nullptr;     // why "Delete All Activities…" deleted nothing
};

} // namespace ridgeloom
