#pragma once

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ui/main/BatchDetectAction.h"
#include "ui/main/ExportActions.h"
#include "ui/main/GeocodeActions.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MainWindowModel.h"

class QFrame;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace ridgeloom {

class ActionDialogs;
class MacRideDetailView;
class SidebarItemModel;

// The main window: the "History" sidebar of activities grouped by year with the status bar under it, the
// detail column, the progress cards floating over the middle and the alerts. It draws its MainWindowModel
// and hands the user's clicks to it.
class MacMainView : public QMainWindow {
    Q_OBJECT
public:
    explicit MacMainView(data::ModelContext& context, QWidget* parent = nullptr);
    MacMainView(data::ModelContext& context, MainWindowModel::Options options, QWidget* parent = nullptr);
    ~MacMainView() override;

    MainWindowModel& model() { return *model_; }
    BatchDetectAction& batchDetectAction() { return *batchDetect_; }
    GeocodeActions& geocodeActions() { return *geocodeActions_; }
    // Replaces the Qt dialogs the import and export actions ask through (tests script them).
    void useActionDialogs(std::shared_ptr<ActionDialogs> dialogs, ImportActions::Options importOptions = {},
                          ExportActions::Options exportOptions = {});

    // Parts for the actions and for tests.
    QTreeView* sidebarList() const { return list_; }
    QMenu* importMenu() const { return importMenu_; }
    QMenu* geocodeMenu() const { return geocodeMenu_; }
    QMenu* exportMenu() const { return exportMenu_; }
    QMessageBox* presentedAlert() const { return alertBox_; }
    QWidget* detailColumn() const;
    // The detail pane while exactly one ride is selected; null otherwise.
    MacRideDetailView* rideDetail() const { return ridePane_; }
    // The text of every label in the detail column, status bar and cards now shown (for tests and
    // accessibility checks).
    QStringList visibleTexts() const;
    // The Delete key: asks about each selected activity as the row menu does, newest first, until one is
    // answered "Cancel" (as Return and Escape do), or the window goes. Answers whether any was deleted.
    [[nodiscard]] QCoro::Task<bool> deleteSelectedRides();
    // The card of `kind` when it has been built (it stays, hidden, once its action ends).
    QWidget* progressCard(ProgressCard kind) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildSidebar(QWidget* column);
    void buildDetail();
    void updateDetail();
    void updateStatusBar();
    void updateCards();
    void updateAlerts();
    void updateItems(const std::function<void()>& change);
    void applyExpansion();
    void applySelection();
    void takeSelectionFromList();
    void showRowMenu(const QPoint& pos);
    // Asks, then deletes on "Delete"; answers whether it deleted (not when cancelled, nor when the activity left the
    // history meanwhile, which is told). Awaited at once by its callers, whose locals `ride` names.
    [[nodiscard]] QCoro::Task<bool> askToDelete(const std::shared_ptr<PersistedRide>& ride);
    [[nodiscard]] QCoro::Task<> deleteFromRowMenu(std::shared_ptr<PersistedRide> ride);
    void layoutOverlay();
    void buildImportMenu();
    void buildExportMenu();
    void buildGeocodeMenu();

    std::unique_ptr<MainWindowModel> model_;
    std::shared_ptr<ActionDialogs> dialogs_;
    std::unique_ptr<ImportActions> importActions_;
    std::unique_ptr<ExportActions> exportActions_;
    std::unique_ptr<BatchDetectAction> batchDetect_;
    std::unique_ptr<GeocodeActions> geocodeActions_;
    SidebarItemModel* items_ = nullptr;
    QTreeView* list_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QMenu* importMenu_ = nullptr;
    QMenu* geocodeMenu_ = nullptr;
    QMenu* exportMenu_ = nullptr;

    QWidget* geocodingRow_ = nullptr;
    QLabel* geocodeText_ = nullptr;
    QPushButton* geocodeAbort_ = nullptr;
    QProgressBar* geocodeBar_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QLabel* totalLabel_ = nullptr;

    QStackedWidget* detail_ = nullptr;
    QWidget* singlePage_ = nullptr;
    MacRideDetailView* ridePane_ = nullptr;
    // The detail column's width as the divider last left it; a pane made again (after an import cleared the
    // selection, say) starts at it.
    double detailWidth_;
    QLabel* multiTitle_ = nullptr;
    QPushButton* batchButton_ = nullptr;

    // One card per kind, built when first shown and then only updated, hidden and shown again.
    struct Card {
        QFrame* frame = nullptr;
        QLabel* label = nullptr;
        QProgressBar* bar = nullptr;
        QPushButton* cancel = nullptr;
    };
    Card& card(ProgressCard kind);
    QWidget* overlayHost_ = nullptr;
    std::map<ProgressCard, Card> cards_;
    std::vector<ProgressCard> shownCards_;
    QMessageBox* alertBox_ = nullptr;

    bool syncingSelection_ = false;
    bool syncingExpansion_ = false;
};

} // namespace ridgeloom
