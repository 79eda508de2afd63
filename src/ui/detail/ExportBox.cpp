/*
 * Hosts the two export buttons and carries an export from click to written file. A click starts
 * exportAsked as a detached coroutine, which awaits the save panel. It then checks that the box,
 * the shown ride and the ride itself still stand, and runs the job on a worker thread through
 * QtConcurrent. askedFor_ records the ride a panel is open for. When the model switches rides,
 * withdrawStalePanel rejects the box's child file dialogs, so the waiting coroutine gets an empty
 * path. The result returns on the GUI thread through a QFutureWatcher, which emits exported or
 * shows and emits the failure.
 */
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
#include "platform/diagnostics/DetachedTask.h"
#include "platform/ui/Sheet.h"
#include "store/PersistedRide.h"
#include "ui/detail/RideDetailModel.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

// Returns an empty string when the question went unanswered, the dialog was not accepted or no
// file was selected. Only a chosen path updates the remembered export folder.
[[nodiscard]] QCoro::Task<QString> defaultSavePanel(QWidget* parent, QString proposedName, QString filter, QString suffix)
{
    // The dialog is parented to `parent`, the box, which is how withdrawStalePanel finds it among
    // the box's direct children.
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(suffix);
    // The folder of the last export, from here or from the main window.
    dialog->setDirectory(RememberedFolders::startFolder(RememberedFolders::Use::exporting, UserDefaults::shared()));
    dialog->selectFile(proposedName);
    const bool answered = co_await Questions::ask(dialog);
    if (!answered || dialog->result() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return QString();
    const QString path = dialog->selectedFiles().constFirst();
    RememberedFolders::rememberFileFolder(RememberedFolders::Use::exporting, path, UserDefaults::shared());
    co_return path;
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
    // Connected after refresh, so on a ride change the buttons update before a stale panel is
    // rejected.
    connect(&model_, &RideDetailModel::rideChanged, this, &ExportBox::withdrawStalePanel);
    refresh();
}

void ExportBox::refresh()
{
    const auto& ride = model_.ride();
    // GPX needs route data. With no ride, the button is off. The archive button is not touched
    // here.
    gpx_->setEnabled(ride && ride->routeData().has_value());
}

void ExportBox::start(RideExport::Format format) { runDetached(exportAsked(format), "Activity export"); }

void ExportBox::withdrawStalePanel()
{
    // Nothing happens while no panel is open or while the pane still shows the ride the panel was
    // opened for.
    if (!askedFor_ || model_.ride() == askedFor_) return;
    for (QFileDialog* panel : findChildren<QFileDialog*>(Qt::FindDirectChildrenOnly)) panel->reject();
}

QCoro::Task<> ExportBox::exportAsked(RideExport::Format format)
{
    const std::shared_ptr<PersistedRide> ride = model_.ride();
    if (!ride) co_return;
    if (format == RideExport::Format::gpx && !ride->routeData()) co_return;
    // Watches the box across the await, since the box may be destroyed while the panel is open.
    const QPointer<ExportBox> self(this);
    const QString name = RideExport::proposedName(format, ride->date(), model_.timeZone());
    const QString filter = RideExport::filter(format);
    const QString suffix = RideExport::defaultSuffix(format);
    // Set before awaiting, so a ride change during the panel can be matched against it.
    askedFor_ = ride;
    const QString path = co_await panel_(this, name, filter, suffix);
    if (!self) co_return;
    // Cleared only if no later export replaced it, so the first panel ending does not forget the
    // second panel's ride.
    if (askedFor_ == ride) askedFor_.reset();
    // The pane may have moved on to another activity meanwhile, or this one was deleted: its panel was withdrawn,
    // and nothing is written for it.
    if (path.isEmpty() || model_.ride() != ride || !ride->isLive()) co_return;

    // The job is made on the GUI thread from the ride and then captured by value into the worker
    // lambda, so the worker never reads the ride object.
    const RideExport::Job job = RideExport::makeJob(*ride, format, path);
    using Written = Expected<void, QString>;
    // The watcher is a child of the box and deletes itself once finished.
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
    // An alert still up is closed first, so at most one failure alert is open from this box.
    if (alert_) alert_->close();
    alert_ = new Sheet(window(), QStringLiteral("Export Failed"));
    alert_->setObjectName(QStringLiteral("exportFailedAlert"));
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    auto* message = new QLabel(QStringLiteral("\u201C") + name + QStringLiteral("\u201D could not be saved: ") + error,
                               alert_);
    // Plain text, so a file name or error message containing markup is shown literally.
    message->setTextFormat(Qt::PlainText);
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    alert_->contentLayout()->addWidget(message);
    alert_->setDefaultButton(QStringLiteral("OK"));
    // Clears alert_ only while it still points at this sheet. When a newer alert has replaced it,
    // closing the old one must not null the new pointer.
    connect(alert_, &QObject::destroyed, this, [this, sheet = alert_] {
        if (alert_ == sheet) alert_ = nullptr;
    });
    Questions::open(*alert_);
}

} // namespace ridgeloom
