/*
 * Turns the Export menu's items into tasks that run by themselves. Each item hands an ask
 * coroutine to `start`; the coroutine picks the activities (the selection, a year or all) and
 * lists them. It then passes them to exportGPXToFolder or exportArchiveToFile, which start a
 * second detached task that asks ActionDialogs for a folder or a file and gives rides and place to
 * the ExportRun `run_`. A coroutine that awaits takes a QPointer to itself first and stops if the
 * object went meanwhile. ExportRun's completed, failed and finished signals become the window's
 * alert, a warning and exportFinished.
 */
#include "ui/main/ExportActions.h"

#include <QLocale>
#include <QPointer>

#include <cmath>
#include <set>

#include "diagnostics/PersistentLogger.h"
#include "interchange/ImportFormats.h"
#include "platform/diagnostics/DetachedTask.h"
#include "ui/main/ActionDialogs.h"
#include "usecases/LeftOut.h"

namespace ridgeloom {

namespace {

// The plural ending for a count: empty for exactly one, "s" otherwise, so 0 gives "0 rides", 1
// gives "1 ride" and 2 gives "2 rides".
QString plural(size_t n) { return n == 1 ? QString() : QStringLiteral("s"); }

} // namespace

// Default options: an empty clock, so proposed names take the current time, and an empty writer.
ExportActions::ExportActions(MainWindowModel& model, ActionDialogs& dialogs, QObject* parent)
    : ExportActions(model, dialogs, Options{}, parent)
{
}

ExportActions::ExportActions(MainWindowModel& model, ActionDialogs& dialogs, Options options, QObject* parent)
    : QObject(parent),
      model_(model),
      dialogs_(dialogs),
      options_(std::move(options)),
      run_(model.modelContext(), model.log(), model.exportState(), model.calendar())
{
    // Reads the member options_, not the parameter, which the initializer list has already moved
    // from.
    run_.setWriter(options_.write);
    // The alert is chosen when the run reports completion, from the exportCancelled flag of the
    // shared export state at that moment.
    connect(&run_, &ExportRun::completed, this, [this] {
        model_.presentAlert(model_.exportState().fields().exportCancelled ? AlertKind::exportCancelled
                                                                          : AlertKind::exportComplete);
    });
    // A failure is a warning that nothing waits for, titled "Export Failed" like the listing
    // failures of reportUnlisted.
    connect(&run_, &ExportRun::failed, this,
            [this](const QString& text) { dialogs_.notify(QStringLiteral("Export Failed"), text); });
    connect(&run_, &ExportRun::finished, this, &ExportActions::exportFinished);
}

QString ExportActions::exportSelectedTitle(size_t count)
{
    return QStringLiteral("Export Selected (") + QString::number(qlonglong(count)) + QLatin1Char(')');
}

QString ExportActions::exportRunningText()
{
    return QStringLiteral("Not available while an export runs: its card shows how far it is");
}

QString ExportActions::format(Date date, const QString& pattern) const
{
    // Whole seconds, rounded down rather than toward zero: 12.9 becomes 12 and -0.5 becomes -1, so
    // a time is never moved to a later minute.
    const auto seconds = qint64(std::floor(date.timeIntervalSince1970()));
    // The C locale keeps the digits of file names the same whatever the user's locale, and the
    // time is taken in the calendar's time zone.
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds, model_.calendar().timeZone), pattern);
}

QString ExportActions::proposedArchiveName(const std::vector<std::shared_ptr<PersistedRide>>& rides) const
{
    // One ride is named after its own date: "Ridgeloom_" plus yyyyMMdd_HHmm plus ".json".
    if (rides.size() == 1)
        return QStringLiteral("Ridgeloom_") + format(rides.front()->date(), QStringLiteral("yyyyMMdd_HHmm")) +
               QStringLiteral(".json");
    // Several rides are named after now (options_.now when given) and their count, with nothing
    // between the count and "activities": 3 rides give "Ridgeloom_<stamp>_3activities.json".
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTime();
    const QString stamp = QLocale::c().toString(now.toTimeZone(model_.calendar().timeZone), QStringLiteral("yyyyMMdd_HHmm"));
    return QStringLiteral("Ridgeloom_") + stamp + QLatin1Char('_') + QString::number(rides.size()) +
           QStringLiteral("activities.json");
}

// ---- which activities ----

data::Expected<RideHistoryQuery::ReadRides> ExportActions::selectedLiveRides()
{
    // The selection is copied into the query's container; the result keeps the rides it could read
    // apart from the unreadable ones.
    const RideSelection& selected = model_.selectedRides();
    return RideHistoryQuery::liveRidesAmong({selected.begin(), selected.end()}, model_.modelContext());
}

void ExportActions::reportUnlisted(const QString& format, const data::DataError& error)
{
    // The user sees the format and LeftOut's short text; the log also gets the error's localized
    // description in parentheses.
    const QString text = format + QStringLiteral(" export failed: ") + LeftOut::unlistedText(error);
    model_.log().log(PersistentLogger::Level::error, QStringLiteral("Export"),
                     text + QStringLiteral(" (") + QString::fromStdString(error.localizedDescription()) + QLatin1Char(')'));
    dialogs_.notify(QStringLiteral("Export Failed"), text);
}

QCoro::Task<std::optional<int64_t>> ExportActions::chooseExportYear()
{
    // One item per year summary, labelled with its year and count (a year with 12 rides reads
    // "<year> (12 rides)") and tagged with the year itself.
    std::vector<std::pair<QString, int64_t>> items;
    for (const auto& s : model_.allYearSummaries())
        items.emplace_back(QString::number(s.year) + QStringLiteral(" (") + QString::number(s.count) +
                               QStringLiteral(" rides)"),
                           s.year);
    // With no activities there is no year to offer: an empty chooser whose "Export" does nothing says less.
    if (items.empty()) {
        dialogs_.showMessage(QStringLiteral("Export Year"), QStringLiteral("There are no activities to export yet."));
        // showMessage does not wait, so the task ends while the alert is still up.
        co_return std::nullopt;
    }
    const QString title = QStringLiteral("Export Year");
    const QString text = QStringLiteral("Select which year to export:");
    const QString confirm = QStringLiteral("Export");
    const QString cancel = QStringLiteral("Cancel");
    // The chosen year's tag, or none on "Cancel".
    const std::optional<int64_t> year = co_await dialogs_.chooseFromList(title, text, items, confirm, cancel);
    co_return year;
}

// Each menu item's task goes through runDetached, named by `what`; the caller returns before any
// question shows.
void ExportActions::start(QCoro::Task<> action, const char* what) { runDetached(std::move(action), what); }

// ---- GPX ----

void ExportActions::exportSelectedGPX() { start(askExportSelectedGPX(), "Export Selected as GPX"); }
void ExportActions::exportYearGPX() { start(askExportYearGPX(), "Export Year as GPX"); }
void ExportActions::exportAllGPX() { start(askExportAllGPX(), "Export All as GPX"); }

QCoro::Task<> ExportActions::askExportSelectedGPX()
{
    // No await comes before the listing, so the selection is the one at the moment the menu item
    // was chosen.
    auto rides = selectedLiveRides();
    // A listing failure is reported and ends the task; nothing is asked.
    if (!rides) co_return reportUnlisted(QStringLiteral("GPX"), rides.error());
    const size_t n = rides->rides.size();
    const QString message = QStringLiteral("Export ") + QString::number(n) + QStringLiteral(" selected ride") + plural(n) +
                            QStringLiteral(" as GPX files.");
    // An empty selection goes on too: askFolderForGPX then returns without a chooser unless some
    // selected rides were unreadable.
    exportGPXToFolder(std::move(*rides), message);
}

QCoro::Task<> ExportActions::askExportYearGPX()
{
    // Taken before the only await: the chooser can outlive this object.
    const QPointer<ExportActions> self(this);
    // The years offered are the years open in the list, else every year with a summary; exactly
    // one is exported without asking. One open year exports that year; two open years lead to
    // chooseExportYear, which lists every year, not only the open ones.
    std::set<int64_t> candidates = model_.expandedYears();
    if (candidates.empty())
        for (const auto& s : model_.allYearSummaries()) candidates.insert(s.year);
    std::optional<int64_t> year;
    if (candidates.size() == 1)
        year = *candidates.begin();
    else
        year = co_await chooseExportYear();
    // Gone, cancelled, or no years at all (chooseExportYear has already said so).
    if (!self || !year) co_return;
    // Listed after the answer, so activities removed while the chooser was open are not exported.
    auto rides = RideHistoryQuery::rides(*year, model_.modelContext(), model_.calendar());
    if (!rides) co_return reportUnlisted(QStringLiteral("GPX"), rides.error());
    // An open year whose activities have all gone meanwhile: said, rather than nothing happening.
    if (rides->rides.empty() && rides->unreadable.empty()) {
        dialogs_.showMessage(QStringLiteral("Export Year"), QStringLiteral("There are no activities from ") +
                                                                QString::number(*year) + QStringLiteral(" to export."));
        co_return;
    }
    // The count in the message is of readable rides; unreadable ones reach the run as left-out
    // texts.
    const size_t n = rides->rides.size();
    const QString message = QStringLiteral("Export all ") + QString::number(n) + QStringLiteral(" ride") + plural(n) +
                            QStringLiteral(" from ") + QString::number(*year) + QStringLiteral(" as GPX files.");
    exportGPXToFolder(std::move(*rides), message);
}

QCoro::Task<> ExportActions::askExportAllGPX()
{
    auto rides = RideHistoryQuery::allRides(model_.modelContext());
    if (!rides) co_return reportUnlisted(QStringLiteral("GPX"), rides.error());
    // The same "nothing to export" check as for a year, with the all-time wording.
    if (rides->rides.empty() && rides->unreadable.empty()) {
        dialogs_.showMessage(QStringLiteral("Export All"), QStringLiteral("There are no activities to export yet."));
        co_return;
    }
    const size_t n = rides->rides.size();
    const QString message = QStringLiteral("Export all ") + QString::number(n) + QStringLiteral(" ride") + plural(n) +
                            QStringLiteral(" as GPX files.");
    exportGPXToFolder(std::move(*rides), message);
}

// Returns at once; the folder question runs in its own task named "Export as GPX".
void ExportActions::exportGPXToFolder(RideHistoryQuery::ReadRides rides, const QString& message)
{
    start(askFolderForGPX(std::move(rides), message), "Export as GPX");
}

// The run starts as soon as the folder is picked, before any question that waited behind the chooser shows.
QCoro::Task<> ExportActions::askFolderForGPX(RideHistoryQuery::ReadRides rides, QString message)
{
    // Nothing at all to export: no chooser. With only unreadable rides the chooser still shows,
    // and the run gets no rides and the left-out texts.
    if (rides.rides.empty() && rides.unreadable.empty()) co_return;
    const QPointer<ExportActions> self(this);
    const QString prompt = QStringLiteral("Export Here");
    // Opens where the user last chose a folder for exporting.
    const auto folder = co_await dialogs_.chooseFolder(message, prompt, ActionDialogs::FileUse::exporting);
    if (!self || !folder) co_return;
    run_.exportGPX(rides.rides, *folder, LeftOut::unreadableTexts(rides.unreadable));
}

// ---- Ridgeloom Format ----

void ExportActions::exportSelectedArchive() { start(askExportSelectedArchive(), "Export Selected in Ridgeloom Format"); }
void ExportActions::exportYearArchive() { start(askExportYearArchive(), "Export Year in Ridgeloom Format"); }
void ExportActions::exportAllArchivesByYear() { start(askExportAllArchivesByYear(), "Export All in Ridgeloom Format"); }

QCoro::Task<> ExportActions::askExportSelectedArchive()
{
    auto rides = selectedLiveRides();
    if (!rides) co_return reportUnlisted(QStringLiteral("Ridgeloom Format"), rides.error());
    const size_t n = rides->rides.size();
    // With no rides there is no proposed name, since proposedArchiveName would stamp
    // "_0activities".
    const QString name = rides->rides.empty() ? QString() : proposedArchiveName(rides->rides);
    // "activity" for one, "activities" for any other count.
    const QString message = QStringLiteral("Save ") + QString::number(n) + QStringLiteral(" selected activit") +
                            (n == 1 ? QStringLiteral("y") : QStringLiteral("ies")) +
                            QStringLiteral(" in Ridgeloom Format.");
    exportArchiveToFile(std::move(*rides), name, message);
}

QCoro::Task<> ExportActions::askExportYearArchive()
{
    const QPointer<ExportActions> self(this);
    // Unlike the GPX year export, this always asks, even with one year open.
    const auto year = co_await chooseExportYear();
    if (!self || !year) co_return;
    // No emptiness check here: a year emptied meanwhile reaches askFileForArchive, which ends
    // silently when nothing is left, readable or not.
    auto rides = RideHistoryQuery::rides(*year, model_.modelContext(), model_.calendar());
    if (!rides) co_return reportUnlisted(QStringLiteral("Ridgeloom Format"), rides.error());
    const size_t n = rides->rides.size();
    // Named after the year alone ("Ridgeloom_<year>.json"), whatever the clock says.
    const QString name = QStringLiteral("Ridgeloom_") + QString::number(*year) + QStringLiteral(".json");
    const QString message = QStringLiteral("Save ") + QString::number(n) + QStringLiteral(" ride") + plural(n) +
                            QStringLiteral(" from ") + QString::number(*year) + QStringLiteral(" in Ridgeloom Format.");
    exportArchiveToFile(std::move(*rides), name, message);
}

void ExportActions::exportArchiveToFile(RideHistoryQuery::ReadRides rides, const QString& fileName, const QString& message)
{
    start(askFileForArchive(std::move(rides), fileName, message), "Export in Ridgeloom Format");
}

QCoro::Task<> ExportActions::askFileForArchive(RideHistoryQuery::ReadRides rides, QString fileName, QString message)
{
    // The same guard as askFolderForGPX.
    if (rides.rides.empty() && rides.unreadable.empty()) co_return;
    const QPointer<ExportActions> self(this);
    // One filter, for JSON files of the archive kind, as ImportFormats builds it.
    const QStringList filters{ImportFormats::saveFilter(QStringLiteral("JSON"), ImportFormats::Kind::archive)};
    const auto path = co_await dialogs_.chooseSaveFile(fileName, message, filters);
    if (!self || !path) co_return;
    // The rides are moved: this task owns them and ends here.
    run_.exportArchive(std::move(rides.rides), *path, LeftOut::unreadableTexts(rides.unreadable));
}

QCoro::Task<> ExportActions::askExportAllArchivesByYear()
{
    const QPointer<ExportActions> self(this);
    const QString message = QStringLiteral("One Ridgeloom Format JSON file per year will be saved to the selected folder.");
    const QString prompt = QStringLiteral("Export Here");
    const auto folder = co_await dialogs_.chooseFolder(message, prompt, ActionDialogs::FileUse::exporting);
    if (!self || !folder) co_return;
    // No rides are listed here: the run gets the folder and the year summaries as they stand when
    // the folder was picked, and with no years the folder is still asked for.
    run_.exportArchivesByYear(*folder, model_.allYearSummaries());
}

QString ExportActions::archiveFormatHelpText()
{
    // The empty strings become blank lines between paragraphs after the join.
    return QStringList{
        QStringLiteral("Ridgeloom Format is a richer format with additional meta-data."),
        QString(),
        QStringLiteral("Included data:"),
        QStringLiteral("\u2022 GPS route with coordinates, altitude, and timestamps"),
        QStringLiteral("\u2022 Heart rate time-series samples"),
        QStringLiteral("\u2022 Start and end temperature, humidity, wind, air quality"),
        QStringLiteral("\u2022 Calories, active time, and elapsed time"),
        QStringLiteral("\u2022 Distance and elevation gain"),
        QStringLiteral("\u2022 Average and maximum heart rate"),
        QStringLiteral("\u2022 Activity (Running, Biking...)"),
        QStringLiteral("\u2022 Geo-location and notes"),
        QString(),
        QStringLiteral("GPX may not include meta-data captured by Ridgeloom. Use Ridgeloom Format for a richer and more "
                       "comprehensive data backup."),
    }.join(QLatin1Char('\n'));
}

void ExportActions::showArchiveFormatHelp()
{
    // Through showMessage, so nothing waits for it.
    dialogs_.showMessage(QStringLiteral("Ridgeloom Format"), archiveFormatHelpText());
}

} // namespace ridgeloom
