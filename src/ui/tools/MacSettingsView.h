#pragma once

#include <QWidget>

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
    // The confirmation used by "Delete All Activities…"; tests replace it.
    SettingsModel::Confirm confirm;

signals:
    void openDiagnosticsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    SettingsModel model_;
    QComboBox* units_ = nullptr;
    QComboBox* level_ = nullptr;
    QCheckBox* cadence_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* backfill_ = nullptr;
    QPushButton* cancelBackfill_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* deleteFailure_ = nullptr; // why "Delete All Activities…" deleted nothing
};

} // namespace ridgeloom
