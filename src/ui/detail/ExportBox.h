#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/ui/TitledBox.h"
#include "usecases/RideExport.h"

class QPushButton;

namespace ridgeloom {

class RideDetailModel;
class Sheet;

// The "Export" box: "GPX" (off while the activity has no route) and "Ridgeloom Format". Each asks for the place
// with a save panel proposing a name from the start time, then encodes and writes off the GUI thread. A failure
// is logged under "Export" and shown in an alert naming the file and the reason; a cancelled panel does nothing.
class ExportBox : public TitledBox {
    Q_OBJECT
public:
    // The save panel, awaited: the chosen path, or empty when cancelled or withdrawn. Its dialog's parent is
    // `parent`, the box: a panel whose activity the pane no longer shows is withdrawn.
    using SavePanel = std::function<QCoro::Task<QString>(QWidget* parent, const QString& proposedName,
                                                         const QString& filter, const QString& defaultSuffix)>;

    explicit ExportBox(RideDetailModel& model, QWidget* parent = nullptr);

    void setSavePanel(SavePanel panel) { panel_ = std::move(panel); }
    void refresh();
    void exportGPX() { start(RideExport::Format::gpx); }
    void exportArchive() { start(RideExport::Format::archive); }

    QPushButton* gpxButton() const { return gpx_; }
    QPushButton* archiveButton() const { return archive_; }
    // The failure alert while it is up.
    Sheet* alert() const { return alert_; }

signals:
    // An export ended: the file at `path` was written, or it was not, for `reason` (told in the alert too).
    void exported(const QString& path);
    void exportFailed(const QString& path, const QString& reason);

private:
    void start(RideExport::Format format);
    [[nodiscard]] QCoro::Task<> exportAsked(RideExport::Format format);
    // The pane moved on from the activity a save panel was opened for: that panel is withdrawn.
    void withdrawStalePanel();
    void showFailure(const QString& path, const QString& error);

    RideDetailModel& model_;
    SavePanel panel_;
    QPushButton* gpx_ = nullptr;
    QPushButton* archive_ = nullptr;
    Sheet* alert_ = nullptr;
    std::shared_ptr<class PersistedRide> askedFor_; // the activity of the save panel open now
};

} // namespace ridgeloom
