#include "ui/detail/ExportBox.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "diagnostics/PersistentLogger.h"
#include "interchange/GPXExporter.h"
#include "interchange/RideArchiveExporter.h"
#include "platform/ui/Sheet.h"
#include "store/PersistedRide.h"
#include "store/RideBlobCodec.h"
#include "ui/detail/RideDetailModel.h"

namespace ridgeloom {

namespace RideExport {

QString fileStamp(Date date, const QTimeZone& zone)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(std::floor(date.timeIntervalSince1970())), zone);
    return QLocale::c().toString(local, QStringLiteral("yyyyMMddHHmm"));
}

QString proposedName(Format format, Date date, const QTimeZone& zone)
{
    const QString stamp = fileStamp(date, zone);
    return format == Format::gpx ? stamp + QStringLiteral(".gpx") : QStringLiteral("Ridgeloom_") + stamp + QStringLiteral(".json");
}

QString filter(Format format)
{
    return format == Format::gpx ? QStringLiteral("GPX files (*.gpx)") : QStringLiteral("JSON files (*.json)");
}

QString defaultSuffix(Format format) { return format == Format::gpx ? QStringLiteral("gpx") : QStringLiteral("json"); }

namespace {

template <class T>
std::optional<std::vector<T>> decodedOrEmpty(const std::optional<data::Blob>& blob)
{
    if (!blob || blob->empty()) return std::vector<T>{};
    return decodeSeriesBlob<T>(blob->view());
}

} // namespace

Job makeJob(const PersistedRide& ride, Format format, const QString& path)
{
    Job job;
    job.format = format;
    job.path = path;
    if (format == Format::gpx) {
        GPXExporter::RideInput input;
        input.date = ride.date();
        input.duration = ride.duration();
        input.activeTime = ride.activeTime();
        input.activity = ride.activity();
        job.encode = [input = std::move(input), route = ride.routeData(),
                      heartRate = ride.heartRateData()](QString& error) mutable -> std::optional<QByteArray> {
            auto points = decodedOrEmpty<RoutePoint>(route);
            auto samples = decodedOrEmpty<HeartRateSample>(heartRate);
            if (!points || !samples) {
                error = QStringLiteral("The activity's recorded data could not be read.");
                return std::nullopt;
            }
            input.routePoints = std::move(*points);
            input.heartRateSamples = std::move(*samples);
            return QByteArray::fromStdString(GPXExporter::exportGPX(input));
        };
    } else {
        RideArchiveExporter::Archive archive;
        archive.exportDate = Date::now();
        archive.rides.push_back(RideArchiveExporter::archivedRide(ride));
        job.encode = [archive = std::move(archive)](QString& error) -> std::optional<QByteArray> {
            try {
                return QByteArray::fromStdString(RideArchiveExporter::encode(archive));
            } catch (const RideArchiveExporter::EncodingError& e) {
                error = QString::fromStdString(e.localizedDescription());
                return std::nullopt;
            }
        };
    }
    return job;
}

QString run(const Job& job)
{
    QString error;
    const auto bytes = job.encode(error);
    if (!bytes) return error;
    QSaveFile file(job.path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(*bytes) != bytes->size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) return file.errorString();
    return {};
}

} // namespace RideExport

namespace {

QString defaultSavePanel(QWidget* parent, const QString& proposedName, const QString& filter, const QString& suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

ExportBox::ExportBox(RideDetailModel& model, QWidget* parent)
    : TitledBox(QStringLiteral("Export"), parent), model_(model), panel_(defaultSavePanel)
{
    setObjectName(QStringLiteral("exportBox"));
    auto* host = new QWidget(this);
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    gpx_ = new QPushButton(QStringLiteral("GPX"), host);
    gpx_->setObjectName(QStringLiteral("exportGPX"));
    archive_ = new QPushButton(QStringLiteral("Ridgeloom Format"), host);
    archive_->setObjectName(QStringLiteral("exportArchive"));
    for (QPushButton* b : {gpx_, archive_}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    addWidget(host);
    connect(gpx_, &QPushButton::clicked, this, &ExportBox::exportGPX);
    connect(archive_, &QPushButton::clicked, this, &ExportBox::exportArchive);
    connect(&model_, &RideDetailModel::rideChanged, this, &ExportBox::refresh);
    refresh();
}

void ExportBox::refresh()
{
    const auto& ride = model_.ride();
    gpx_->setEnabled(ride && ride->routeData().has_value());
}

void ExportBox::start(RideExport::Format format)
{
    if (!model_.ride()) return;
    if (format == RideExport::Format::gpx && !model_.ride()->routeData()) return;
    const QString name = RideExport::proposedName(format, model_.ride()->date(), model_.timeZone());
    const QString path = panel_(window(), name, RideExport::filter(format), RideExport::defaultSuffix(format));
    // The panel ran its own loop: the pane may have moved on to another ride meanwhile.
    if (path.isEmpty() || !model_.ride()) return;

    const RideExport::Job job = RideExport::makeJob(*model_.ride(), format, path);
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const QString error = watcher->result();
        if (!error.isEmpty()) showFailure(path, error);
        emit exportFinished(path, error);
    });
    watcher->setFuture(QtConcurrent::run([job] { return RideExport::run(job); }));
}

void ExportBox::showFailure(const QString& path, const QString& error)
{
    const QString name = QFileInfo(path).fileName();
    model_.logger().log(PersistentLogger::Level::error, QStringLiteral("Export"),
                        QStringLiteral("Export of ") + path + QStringLiteral(" failed \u2014 ") + error);
    if (alert_) alert_->close();
    alert_ = new Sheet(window(), QStringLiteral("Export Failed"));
    alert_->setObjectName(QStringLiteral("exportFailedAlert"));
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    auto* message = new QLabel(QStringLiteral("\u201C") + name + QStringLiteral("\u201D could not be saved: ") + error,
                               alert_);
    message->setTextFormat(Qt::PlainText);
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    alert_->contentLayout()->addWidget(message);
    alert_->setDefaultButton(QStringLiteral("OK"));
    connect(alert_, &QObject::destroyed, this, [this, sheet = alert_] {
        if (alert_ == sheet) alert_ = nullptr;
    });
    alert_->open();
}

} // namespace ridgeloom
