#include "ui/detail/ExportBox.h"

#include "platform/defaults/RememberedFolders.h"
#include "platform/defaults/UserDefaults.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "diagnostics/PersistentLogger.h"
#include "platform/ui/Sheet.h"
#include "store/PersistedRide.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

QString defaultSavePanel(QWidget* parent, const QString& proposedName, const QString& filter, const QString& suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    // The folder of the last export, from here or from the main window.
    dialog.setDirectory(RememberedFolders::startFolder(RememberedFolders::Use::exporting, UserDefaults::shared()));
    dialog.selectFile(proposedName);
    if (Questions::exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    RememberedFolders::rememberFileFolder(RememberedFolders::Use::exporting, dialog.selectedFiles().constFirst(),
                                          UserDefaults::shared());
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
    using Written = Expected<void, QString>;
    auto* watcher = new QFutureWatcher<Written>(this);
    connect(watcher, &QFutureWatcher<Written>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        const Written written = watcher->result();
        if (written) {
            emit exported(path);
            return;
        }
        showFailure(path, written.error());
        emit exportFailed(path, written.error());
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
    Questions::open(*alert_);
}

} // namespace ridgeloom
