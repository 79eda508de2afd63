#pragma once

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

#include "platform/ui/TitledBox.h"
#include "platform/time/Date.h"

class QPushButton;

namespace ridgeloom {

class PersistedRide;
class RideDetailModel;
class Sheet;

// The exports of one activity, without widgets: the proposed names and the work that runs off the GUI thread.
namespace RideExport {

enum class Format { gpx, archive };

// The start time as twelve Western digits, "yyyyMMddHHmm" on a 24-hour Gregorian clock, in `zone`.
QString fileStamp(Date date, const QTimeZone& zone);
// "202612131504.gpx" or "Ridgeloom_202612131504.json".
QString proposedName(Format format, Date date, const QTimeZone& zone);
// The save panel's filter and default suffix.
QString filter(Format format);
QString defaultSuffix(Format format);

// Everything an export needs, copied off the ride on the GUI thread so the encoding can run elsewhere.
struct Job {
    Format format = Format::gpx;
    QString path;
    std::function<std::optional<QByteArray>(QString& error)> encode; // nothing on failure, with the reason
};
Job makeJob(const PersistedRide& ride, Format format, const QString& path);

// Encodes and writes the file atomically (the old file, if any, stays whole on failure). Empty on success,
// else the reason. Runs on any thread.
QString run(const Job& job);

} // namespace RideExport

// The "Export" box: "GPX" (off while the activity has no route) and "Ridgeloom Format". Each asks for the place
// with a save panel proposing a name from the start time, then encodes and writes off the GUI thread. A failure
// is logged under "Export" and shown in an alert naming the file and the reason; a cancelled panel does nothing.
class ExportBox : public TitledBox {
    Q_OBJECT
public:
    // The save panel: the chosen path, or empty when cancelled.
    using SavePanel = std::function<QString(QWidget* parent, const QString& proposedName, const QString& filter,
                                            const QString& defaultSuffix)>;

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
    // An export ended; `error` is empty when the file was written.
    void exportFinished(const QString& path, const QString& error);

private:
    void start(RideExport::Format format);
    void showFailure(const QString& path, const QString& error);

    RideDetailModel& model_;
    SavePanel panel_;
    QPushButton* gpx_ = nullptr;
    QPushButton* archive_ = nullptr;
    Sheet* alert_ = nullptr;
};

} // namespace ridgeloom
