/*
 * Tests the GPX and Ridgeloom Format exports of the selected rides, of one year and of all rides,
 * both through ExportActions on a MainWindowModel and through the offscreen MacMainView menus.
 * Each test adds rides to the fixture's store and then calls start(), which builds the model and
 * the actions with a fixed clock. It queues the answers the ScriptedDialogs will give, triggers an
 * export and waits on exportFinished. It then checks the files on disk, the ExportState fields,
 * the alert text and the log. Several tests hook ExportState::changed to act at a given step of a
 * running export: cancelling it, asking for more exports, or deleting rides.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include <unistd.h>

#include <functional>
#include <map>

#include "ImportTestSupport.h"
#include "MainWindowTestSupport.h"
#include "interchange/RideArchiveImporter.h"
#include "ui/main/ExportActions.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

// Rides are added to the store before start() is called. One test adds more rides after start()
// and then calls loadYearSummaries, so the model sees the new year counts.
class ExportActionsTest : public MainWindowFixture {
protected:
    // Builds the model from the store, then the actions on that model, with the fixture's dialogs
    // and a fixed clock.
    void start()
    {
        model = loadedModel();
        ExportActions::Options o;
        // The clock is fixed at 18:30 UTC on 10 January 2025, so any name built from "now" is
        // known in advance. For example, an archive of four selected rides is proposed as
        // Ridgeloom_20250110_1830_4activities.json.
        o.now = [] { return QDateTime(QDate(2025, 1, 10), QTime(18, 30), QTimeZone::utc()); };
        actions = std::make_unique<ExportActions>(*model, dialogs, o);
    }

    // The spy is shared by every export in a test, so count is a running total: the second export
    // of a test waits for 2. An ASSERT in a void helper returns only from the helper, so a
    // 30-second timeout fails the test but the caller carries on.
    void waitForExport(QSignalSpy& finished, int count = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= count; }, 30000));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Selects every ride the store's fetch returns, by persistent ID. The test relies on the fetch
    // succeeding, since value() is taken unchecked.
    void selectAll()
    {
        RideSelection ids;
        const auto rides = store.context().fetch<PersistedRide>().value();
        for (const auto& r : rides) ids.insert(r->persistentModelID());
        model->setSelectedRides(ids);
    }

    // Members are destroyed in reverse order, so the actions go first, then the model, then the
    // dialogs they were built with.
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindowModel> model;
    std::unique_ptr<ExportActions> actions;
};

// Lists regular files only, sorted by name, so subfolders are left out and comparisons with
// QStringList literals do not depend on directory order.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Both rides fall in the minute 2024-03-05 07:09, so both share the name stem 202403050709.
TEST_F(ExportActionsTest, gpxFilesOfOneMinuteGetNumberedNamesAndOverwriteNothing)
{
    addRide(at(2024, 3, 5, 7, 9, 10));
    addRide(at(2024, 3, 5, 7, 9, 40));
    start();
    selectAll();
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    // Each round queues the folder again, because every export asks for it. round doubles as the
    // running total of finished exports.
    for (int round = 1; round <= 2; ++round) {
        dialogs.folders.push_back(path(QStringLiteral("out")));
        actions->exportSelectedGPX();
        // The dialog text and title are checked before the export is waited on.
        EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Export 2 selected rides as GPX files."));
        EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Export Here"));
        waitForExport(finished, round);
    }
    // Round one writes 202403050709.gpx and _2. Round two finds both names taken and goes on at _3
    // and _4 instead of replacing them.
    EXPECT_EQ(filesIn(path(QStringLiteral("out/RidgeloomExport/activities"))),
              (QStringList{"202403050709.gpx", "202403050709_2.gpx", "202403050709_3.gpx", "202403050709_4.gpx"}));
    // The state fields describe only the last run: two rides, and progress at 1.0.
    EXPECT_EQ(model->exportState().fields().exportCount, 2);
    EXPECT_EQ(model->exportState().fields().exportProgress, 1.0);
    EXPECT_EQ(model->alertMessage(AlertKind::exportComplete), QStringLiteral("Exported 2 activities."));
}

TEST_F(ExportActionsTest, proposedArchiveNamesAndSizes)
{
    addRide(at(2024, 3, 5, 7, 9));
    start();
    selectAll();
    // With one ride, the proposed name comes from that ride's own date and time, 20240305_0709,
    // and not from the fixed clock.
    actions->exportSelectedArchive(); // cancelled
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Ridgeloom_20240305_0709.json"));
    EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Save 1 selected activity in Ridgeloom Format."));
    // Three rides on 1, 2 and 3 April 2023 give a second year, so the store now holds four rides.
    for (int i = 0; i < 3; ++i) addRide(at(2023, 4, 1 + i));
    model->loadYearSummaries();
    selectAll();
    actions->exportSelectedArchive();
    // With four rides, the name uses the fixed clock, 20250110_1830, plus the count of activities.
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Ridgeloom_20250110_1830_4activities.json"));
    EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Save 4 selected activities in Ridgeloom Format."));

    // The year archive always asks for the year; the list says "rides" for one ride too.
    dialogs.choices.push_back(2024);
    actions->exportYearArchive();
    ASSERT_EQ(dialogs.listsShown.size(), 1u);
    // The years are listed newest first, each with its ride count, and each row's value is its
    // year.
    EXPECT_EQ(dialogs.listsShown[0], (std::vector<std::pair<QString, int64_t>>{{"2024 (1 rides)", 2024}, {"2023 (3 rides)", 2023}}));
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Ridgeloom_2024.json"));
    // No save path was queued, so the year archive never starts and nothing is left marked as
    // exporting.
    EXPECT_FALSE(model->exportState().fields().isExporting);

    // 2,345,678 bytes shows as 2.3, which is 2,345,678 / 1,000,000 rounded to one decimal; divided
    // by 1,048,576 it would give 2.2. 999,999 bytes rounds up to 1.0.
    EXPECT_EQ(ExportRun::megabytesText(2'345'678), QStringLiteral("2.3"));
    EXPECT_EQ(ExportRun::megabytesText(999'999), QStringLiteral("1.0"));
    EXPECT_EQ(ExportActions::exportSelectedTitle(3), QStringLiteral("Export Selected (3)"));
}

TEST_F(ExportActionsTest, archivesByYearReplaceTheirFilesAndAFailedWriteKeepsThePreviousFile)
{
    addRide(at(2024, 3, 5));
    addRide(at(2023, 3, 5));
    start();
    const QString out = path(QStringLiteral("years"));
    // A three-byte file stands in the way of the 2023 archive.
    writeFile(out + QStringLiteral("/Ridgeloom_2023.json"), "old");
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    dialogs.folders.push_back(out);
    actions->exportAllArchivesByYear();
    waitForExport(finished);
    EXPECT_EQ(filesIn(out), (QStringList{"Ridgeloom_2023.json", "Ridgeloom_2024.json"}));
    // The 2023 file now holds more than 100 bytes, so the export replaced the old three bytes
    // rather than skipping the file.
    EXPECT_GT(QFileInfo(out + QStringLiteral("/Ridgeloom_2023.json")).size(), 100);
    EXPECT_EQ(model->exportState().fields().exportCount, 2);

    // Now neither the folder nor the file can be written (a writable file in a folder that takes no new files
    // is written in place). Root writes anywhere, so there the export goes where nothing can be created
    // instead, and only the report is checked.
    const bool root = ::geteuid() == 0;
    writeFile(out + QStringLiteral("/Ridgeloom_2024.json"), "previous");
    QFile::setPermissions(out + QStringLiteral("/Ridgeloom_2024.json"), QFileDevice::ReadOwner);
    // With the folder set to read and search only, no new file can be created in it, and the file
    // itself is read-only too.
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    dialogs.folders.push_back(root ? QStringLiteral("/proc/ridgeloom-nowhere") : out);
    actions->exportAllArchivesByYear();
    waitForExport(finished, 2);
    // Write permission comes back as soon as the export ends, before any ASSERT below could end
    // the test and leave the folder locked.
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_FALSE(model->exportState().fields().isExporting);
    ASSERT_EQ(dialogs.asked.back().kind, QStringLiteral("notify"));
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Export Failed"));
    // The message starts with the format and the file name. The system's error text after them is
    // not checked.
    EXPECT_TRUE(dialogs.asked.back().text.startsWith(QStringLiteral("Ridgeloom Format export failed: Ridgeloom_2024.json: ")));
    QFile previous(out + QStringLiteral("/Ridgeloom_2024.json"));
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    EXPECT_EQ(previous.readAll(), "previous");
    // Still only two files: no partial or temporary file was left beside the previous one.
    EXPECT_EQ(filesIn(out).size(), 2);
}

// "Cancel" on the export card: the year files already written stay, the one in hand and the rest are not written.
// The folder holds a file of an earlier export: the alert names the file this one wrote, and says the others are
// from before.
TEST_F(ExportActionsTest, cancellingArchivesByYearKeepsTheFilesWrittenAndWritesNoMore)
{
    // One ride in each of three years, so the year export has three files to write.
    for (int year : {2022, 2023, 2024}) addRide(at(year, 3, 5));
    start();
    const QString out = path(QStringLiteral("years"));
    writeFile(out + QStringLiteral("/Ridgeloom_2019.json"), "from an earlier export");
    bool cancelShown = false;
    // This runs on every state change. It acts only once, while exporting, when the folder holds
    // exactly two files: the 2019 file and the first year written. cancelShown records whether the
    // card offered Cancel at that point, and it also stops the hook from acting a second time.
    QObject::connect(&model->exportState(), &ExportState::changed, [&] {
        if (!model->exportState().fields().isExporting || filesIn(out).size() != 2 || cancelShown) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::exportCard) cancelShown = c.hasCancel;
        model->cancelCard(ProgressCard::exportCard);
    });
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    dialogs.folders.push_back(out);
    actions->exportAllArchivesByYear();
    waitForExport(finished);
    EXPECT_TRUE(cancelShown);
    // Only 2024 was written, so years are written newest first, and 2023, the year in hand at the
    // Cancel, was not written.
    EXPECT_EQ(filesIn(out), (QStringList{"Ridgeloom_2019.json", "Ridgeloom_2024.json"}));
    // The count is that of activities written, one, not of files in the folder.
    EXPECT_EQ(model->exportState().fields().exportCount, 1);
    EXPECT_FALSE(model->exportState().fields().isExporting);
    EXPECT_EQ(model->currentAlert(), AlertKind::exportCancelled);
    EXPECT_EQ(model->currentAlertMessage(),
              QStringLiteral("The export was cancelled. It wrote 1 activity to:\n") + QDir::toNativeSeparators(out) +
                  QStringLiteral("\nin 1 file:\nRidgeloom_2024.json\nAny other file in that folder is from before.\n"
                                 "Nothing more was written."));
}

// A file in Ridgeloom Format cancelled before it is written: nothing is, and the alert names the folder it was for.
TEST_F(ExportActionsTest, anArchiveCancelledBeforeItsFileIsWrittenSaysSoAndNamesItsFolder)
{
    addRide(at(2024, 3, 5));
    start();
    selectAll();
    QObject::connect(&model->exportState(), &ExportState::changed, [&] {
        // Cancels at the first change that shows the export running, before any file can be
        // written.
        if (model->exportState().fields().isExporting) model->cancelCard(ProgressCard::exportCard);
    });
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    const QString out = path(QStringLiteral("archive"));
    QDir().mkpath(out);
    // The save dialog answers with a file inside the folder made above.
    dialogs.saveFiles.push_back(out + QStringLiteral("/mine.json"));
    actions->exportSelectedArchive();
    waitForExport(finished);
    // The folder exists but is empty: the cancelled archive left no file behind, not even a
    // partial one.
    EXPECT_TRUE(filesIn(out).isEmpty());
    EXPECT_EQ(model->currentAlert(), AlertKind::exportCancelled);
    EXPECT_EQ(MainWindowModel::alertTitle(AlertKind::exportCancelled), QStringLiteral("Export Cancelled"));
    EXPECT_EQ(model->currentAlertMessage(),
              QStringLiteral("The export was cancelled before it wrote anything to:\n") + QDir::toNativeSeparators(out));
}

TEST_F(ExportActionsTest, gpxWritesThatFailAreCountedOutAndReported)
{
    addRide(at(2024, 3, 5));
    start();
    // "RidgeloomExport" is a file, so the activities folder cannot be made.
    writeFile(path(QStringLiteral("blocked/RidgeloomExport")), "x");
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    // The folder answer is the parent of the blocking file, so the export tries to create
    // RidgeloomExport inside it.
    dialogs.folders.push_back(path(QStringLiteral("blocked")));
    actions->exportAllGPX();
    waitForExport(finished);
    // The one ride failed, so none counts as exported.
    EXPECT_EQ(model->exportState().fields().exportCount, 0);
    EXPECT_TRUE(model->alertMessage(AlertKind::exportComplete)
                    .startsWith(QStringLiteral("Exported 0 activities. 1 could not be written (202403051200.gpx: ")));
}

TEST_F(ExportActionsTest, gpxYearTakesTheOnlyOpenYearAndOtherwiseAsks)
{
    addRide(at(2024, 3, 5));
    addRide(at(2023, 3, 5));
    start();
    // After loading, only 2024 is open, so that year needs no question.
    ASSERT_EQ(model->expandedYears(), (std::set<int64_t>{2024}));
    actions->exportYearGPX();
    // One open year: the text names it and counts its single ride, with no list shown first.
    EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Export all 1 ride from 2024 as GPX files."));
    model->setExpanded(2023, true);
    actions->exportYearGPX();
    // With two years open, the export asks for the year with a list. No choice is queued, so it
    // goes no further.
    EXPECT_EQ(dialogs.asked.back().kind, QStringLiteral("list"));
}

// With no activities, "Export Year…" says there is nothing to export instead of offering an empty chooser.
TEST_F(ExportActionsTest, exportYearOnAnEmptyStoreSaysThereIsNothingToExport)
{
    start();
    actions->exportYearArchive();
    // Exactly one dialog, a message, and no year chooser behind it.
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("message"));
    EXPECT_EQ(dialogs.asked[0].text, QStringLiteral("There are no activities to export yet."));
    EXPECT_TRUE(dialogs.listsShown.empty());
}

// "Export Year as GPX" of the only open year, which holds no activities, says so instead of doing nothing.
TEST_F(ExportActionsTest, gpxOfAnOpenYearWithoutActivitiesSaysThereIsNothingToExport)
{
    addRide(at(2023, 3, 5));
    start();
    model->setExpanded(2023, false);
    // The only open year is now 2024, which holds no rides, while 2023, which has rides, is
    // closed.
    model->setExpanded(2024, true);
    actions->exportYearGPX();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("message"));
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Export Year"));
    EXPECT_EQ(dialogs.asked[0].text, QStringLiteral("There are no activities from 2024 to export."));
}

// The window itself, offscreen: the Import menu's Strava item with a pick of mixed files fills the sidebar.
TEST_F(ExportActionsTest, importingMixedFilesThroughTheWindowShowsThemUnderTheirYears)
{
    const QString folder = path(QStringLiteral("mixed"));
    writeFile(folder + QStringLiteral("/a.gpx"), gpxFile(at(2024, 2, 1)));
    writeFile(folder + QStringLiteral("/b.tcx"), tcxFile(at(2024, 3, 1)));
    writeFile(folder + QStringLiteral("/c.fit"), fitFile(at(2023, 5, 1)));
    // The last file is a FIT file wrapped in a gzip member, covering compressed input.
    writeFile(folder + QStringLiteral("/d.fit.gz"), testsupport::gzipMember(fitFile(at(2022, 6, 1))));

    MacMainView view(store.context(), options());
    auto scripted = std::make_shared<ScriptedDialogs>();
    // The scripted dialogs replace the window's own, so the file picker answers with the list
    // queued below.
    view.useActionDialogs(scripted);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Importing before the model has loaded could race with the load, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().hasLoaded(); }));

    QStringList picked;
    // Full paths, in name order: the GPX, the TCX and the two FIT files.
    for (const QString& f : filesIn(folder)) picked << folder + QLatin1Char('/') + f;
    scripted->files.push_back(picked);
    // The first item of the Import menu is expected to be the Strava import.
    QAction* strava = view.importMenu()->actions().value(0);
    ASSERT_TRUE(strava);
    EXPECT_EQ(strava->text(), QStringLiteral("Import from Strava\u2026"));
    strava->trigger();

    QAbstractItemModel* items = view.sidebarList()->model();
    // Waits both for three year rows in the sidebar and for one selected ride, because the import
    // fills them in steps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->rowCount() == 3 && view.model().selectedRides().size() == 1; }));
    QStringList years;
    for (int r = 0; r < 3; ++r) years << items->index(r, 0).data().toString();
    EXPECT_EQ(years, (QStringList{"2024", "2023", "2022"}));
    EXPECT_EQ(items->rowCount(items->index(0, 0)), 2); // the current year is open with its two activities

    // The first item of the Export menu holds the GPX submenu.
    const QMenu* gpx = view.exportMenu()->actions().value(0)->menu();
    ASSERT_TRUE(gpx);
    const QList<QAction*> gpxItems = gpx->actions();
    const auto selected = std::find_if(gpxItems.begin(), gpxItems.end(), [](QAction* a) {
        return a->text().startsWith(QStringLiteral("Export Selected"));
    });
    ASSERT_NE(selected, gpxItems.end());
    EXPECT_EQ((*selected)->text(), QStringLiteral("Export Selected (1)"));
    EXPECT_TRUE((*selected)->isEnabled());
    EXPECT_TRUE(view.importMenu()->actions().value(4)->isEnabled()); // "Import Ridgeloom Format…"
}

// A damaged page of the activities table, in 2023's rows: each export (all, a year, the selection; archive and GPX)
// writes every activity the store can read, and its summary counts them and names the ones it cannot read. The
// store's failure is told once for each export, and the export's log names what it left out in one line.
TEST_F(ExportActionsTest, exportsOfAStoreWithActivitiesItCannotReadWriteTheRestAndNameThem)
{
    std::vector<data::PersistentIdentifier> ids; // oldest first: 2023's rows take the table's first pages
    for (const int year : {2023, 2024})
        for (int i = 0; i < 30; ++i) {
            // Rides go one day apart, 86400 seconds, from 1 March of each year.
            auto ride = addRide(at(year, 3, 1) + 86400.0 * i, 10000, false);
            ride->setNotes(std::string(400, 'n')); // long notes spread the rows over several leaf pages
            ids.push_back(ride->persistentModelID());
        }
    // The rides are saved and the store closed, so the page is damaged in the file on disk and not
    // in memory.
    ASSERT_TRUE(store.context().save());
    store.close();
    // Damages a leaf page of the PersistedRide table. Reopening the store makes its rows
    // unreadable.
    damagePage(store.path(), "PersistedRide", "leaf");
    store.open();
    std::map<int64_t, int> readable;  // by year
    std::vector<Date> unreadableById; // in the order they were stored
    for (size_t i = 0; i < ids.size(); ++i) {
        // Rebuilds each ride's date from its index. The first 30 are 2023, and i % 30 is the
        // number of days after 1 March. For example, index 31 is 2 March 2024.
        const Date date = at(i < 30 ? 2023 : 2024, 3, 1) + 86400.0 * double(i % 30);
        // A ride that the reopened store still returns is counted as readable in its year. The
        // others are kept in the order they were stored.
        if (store.context().existingModel(ids[i])) ++readable[RideHistoryQuery::yearOf(date, calendar)];
        else unreadableById.push_back(date);
    }
    // Reversed to newest first, the order the summary names them in.
    const std::vector<Date> unreadable(unreadableById.rbegin(), unreadableById.rend()); // newest first
    // More than three are unreadable, so the summary names three and points to the log for the
    // rest.
    ASSERT_GT(unreadable.size(), 3u);
    ASSERT_GT(readable[2023], 0);
    // The damage must lie in 2023's pages only, so every 2024 ride stays readable.
    ASSERT_EQ(readable[2024], 30);
    const int allReadable = readable[2023] + readable[2024];

    start();
    // Opening 2023 beside 2024 makes the GPX year export ask for its year, so the queued choice of
    // 2023 is the one used.
    model->setExpanded(2023, true);
    // Builds the expected summary tail: the count, then the first three dates in ISO 8601, then
    // the pointer to the log.
    const auto leftOut = [](const std::vector<Date>& dates) {
        QString text = QStringLiteral("Left out ") + QString::number(dates.size()) + QStringLiteral(" activities:");
        for (size_t i = 0; i < 3; ++i)
            text += QStringLiteral(" The activity of ") + QString::fromStdString(time::iso8601(dates[i])) +
                    QStringLiteral(" could not be read from the activity store.");
        return text + QStringLiteral(" The others are named in the log.");
    };
    // Counts the rides decoded from an archive file, or gives -1 if the file cannot be opened.
    const auto archived = [](const QString& file) {
        QFile json(file);
        return json.open(QIODevice::ReadOnly) ? int(RideArchiveImporter::decode(json.readAll().toStdString()).rides.size())
                                              : -1;
    };
    const auto gpxFiles = [](const QString& folder) {
        return int(filesIn(folder + QStringLiteral("/RidgeloomExport/activities")).size());
    };
    // Selects every ID that was stored, the unreadable ones included, so the selection exports
    // face the damage too.
    const auto selectAllStored = [&] { model->setSelectedRides(RideSelection(ids.begin(), ids.end())); };
    struct Case {
        const char* what;
        std::function<void()> run;               // answers its dialogs and starts the export
        std::function<void()> check;             // the files written
        int exported;
        std::vector<Date> named;                 // in the summary's order
    };
    const QString out = path(QStringLiteral("out"));
    const Case cases[] = {
        {"Ridgeloom Format, Export All",
         [&] {
             dialogs.folders.push_back(out + QStringLiteral("/all"));
             // The folder is made before the export runs, so it exists to be chosen.
             QDir().mkpath(out + QStringLiteral("/all"));
             actions->exportAllArchivesByYear();
         },
         [&] {
             EXPECT_EQ(filesIn(out + QStringLiteral("/all")), (QStringList{"Ridgeloom_2023.json", "Ridgeloom_2024.json"}));
             EXPECT_EQ(archived(out + QStringLiteral("/all/Ridgeloom_2023.json")), readable[2023]);
             EXPECT_EQ(archived(out + QStringLiteral("/all/Ridgeloom_2024.json")), 30);
         },
         allReadable, unreadable},
        {"GPX, Export All",
         [&] {
             dialogs.folders.push_back(out + QStringLiteral("/gpx-all"));
             actions->exportAllGPX();
         },
         [&] { EXPECT_EQ(gpxFiles(out + QStringLiteral("/gpx-all")), allReadable); }, allReadable, unreadable},
        {"Ridgeloom Format, Export Year",
         [&] {
             // The choice answers the year list and the save path answers the save dialog, in that
             // order.
             dialogs.choices.push_back(2023);
             dialogs.saveFiles.push_back(out + QStringLiteral("/2023.json"));
             actions->exportYearArchive();
         },
         [&] { EXPECT_EQ(archived(out + QStringLiteral("/2023.json")), readable[2023]); }, readable[2023], unreadable},
        {"GPX, Export Year",
         [&] {
             dialogs.choices.push_back(2023);
             dialogs.folders.push_back(out + QStringLiteral("/gpx-2023"));
             actions->exportYearGPX();
         },
         [&] { EXPECT_EQ(gpxFiles(out + QStringLiteral("/gpx-2023")), readable[2023]); }, readable[2023], unreadable},
        {"Ridgeloom Format, Export Selected",
         [&] {
             selectAllStored();
             dialogs.saveFiles.push_back(out + QStringLiteral("/selected.json"));
             actions->exportSelectedArchive();
         },
         [&] { EXPECT_EQ(archived(out + QStringLiteral("/selected.json")), allReadable); }, allReadable, unreadable},
        {"GPX, Export Selected",
         [&] {
             selectAllStored();
             dialogs.folders.push_back(out + QStringLiteral("/gpx-selected"));
             actions->exportSelectedGPX();
         },
         [&] { EXPECT_EQ(gpxFiles(out + QStringLiteral("/gpx-selected")), allReadable); }, allReadable, unreadable},
    };
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case, so readFailed is counted for that export alone: the store's
        // failure must be told exactly once per export.
        QSignalSpy told(&store.context(), &data::ModelContext::readFailed);
        c.run();
        waitForExport(finished, ++runs);
        c.check();
        EXPECT_EQ(model->exportState().fields().exportCount, c.exported);
        // Every case leaves out the same unreadable rides, because the selection and the year 2023
        // both include them.
        EXPECT_EQ(model->alertMessage(AlertKind::exportComplete),
                  QStringLiteral("Exported ") + QString::number(c.exported) + QStringLiteral(" activities. ") +
                      leftOut(c.named));
        EXPECT_EQ(told.count(), 1);
    }
    // Each export's left-out line names them all.
    logger.waitUntilIdle();
    QFile log(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // Each run writes one left-out line that holds the full count of unreadable rides.
    EXPECT_EQ(lines.count(QStringLiteral("[Export] Left out ") + QString::number(unreadable.size()) +
                          QStringLiteral(" activities: ")),
              runs);
    // The pointer to the log belongs only to the alert; the log line names every left-out ride.
    EXPECT_EQ(lines.count(QStringLiteral("The others are named in the log.")), 0);
}

// One export at a time. Two more asked for while a GPX export runs are not started: the card stays the running
// export's and names it, and its Cancel stops that export, whose summary says so and is the only one raised. The
// files written stay, each whole, and the log tells how many of how many were written.
TEST_F(ExportActionsTest, anExportAskedForWhileOneRunsIsNotStartedAndCancelStopsTheRunningOne)
{
    for (int i = 0; i < 12; ++i) addRide(at(2024, 3, 1 + i));
    start();
    const QString gpx = path(QStringLiteral("gpx")), years = path(QStringLiteral("years")),
                  again = path(QStringLiteral("again"));
    QDir().mkpath(years);
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    QStringList cards; // the export card's text at each step
    bool othersAsked = false;
    // Records the export card's label at each step while the export runs, and acts at steps 3 and
    // 6.
    QObject::connect(&model->exportState(), &ExportState::changed, [&] {
        const ExportFields& e = model->exportState().fields();
        if (!e.isExporting) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::exportCard) cards << c.label;
        // At the third file, asks once for an archive export and a second GPX export, each with
        // its own folder queued.
        if (e.exportCurrent == 3 && !othersAsked) {
            othersAsked = true;
            dialogs.folders.push_back(years);
            actions->exportAllArchivesByYear();
            dialogs.folders.push_back(again);
            actions->exportAllGPX();
        }
        // Cancels at the sixth file, so the file in hand is finished and no more are started.
        if (e.exportCurrent == 6) model->cancelCard(ProgressCard::exportCard);
    });
    dialogs.folders.push_back(gpx);
    actions->exportAllGPX();
    waitForExport(finished);

    EXPECT_TRUE(othersAsked);
    EXPECT_FALSE(model->exportState().fields().isExporting);
    // Only the running export finished. The two refused requests never emit exportFinished.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(filesIn(years).isEmpty());
    // The second GPX export never even made its folder.
    EXPECT_FALSE(QDir(again).exists());
    ASSERT_FALSE(cards.isEmpty());
    // Every label seen belongs to the running GPX export, out of 12, and never to one of the
    // refused exports.
    for (const QString& card : cards)
        EXPECT_TRUE(card.startsWith(QStringLiteral("Exporting GPX: ")) && card.endsWith(QStringLiteral(" of 12\u2026")))
            << card.toStdString();
    EXPECT_EQ(cards.back(), QStringLiteral("Exporting GPX: 6 of 12\u2026"));
    // The file in hand at the Cancel was finished; nothing else is in the folder, no part of a file.
    const QString activities = gpx + QStringLiteral("/RidgeloomExport/activities");
    // Hidden entries are included, so a temporary or partial file would show up in the count.
    const QStringList everything = QDir(activities).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(everything.size(), 6) << everything.join(QLatin1Char(' ')).toStdString();
    // The alert names the first five files it wrote, in the order written, and counts the rest.
    QStringList written = model->exportState().fields().exportFiles;
    ASSERT_EQ(written.size(), 6);
    const QStringList firstFive = written.mid(0, 5);
    written.sort();
    EXPECT_EQ(written, everything);
    // Only one alert is queued. It names the first five files in the order written and counts the
    // sixth as "1 more".
    EXPECT_EQ(model->queuedAlertMessages(),
              QStringList{QStringLiteral("The export was cancelled. It wrote 6 activities to:\n") +
                          QDir::toNativeSeparators(activities) + QStringLiteral("\nin 6 files:\n") +
                          firstFive.join(QLatin1Char('\n')) +
                          QStringLiteral("\n\u2026and 1 more.\nAny other file in that folder is from before.\n"
                                         "Nothing more was written.")});
    for (const QString& name : everything) {
        QFile file(activities + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Each file ends with the closing gpx tag, so none was cut off at the Cancel.
        EXPECT_TRUE(name.endsWith(QStringLiteral(".gpx")) && file.readAll().trimmed().endsWith("</gpx>")) << name.toStdString();
    }
    logger.waitUntilIdle();
    QFile log(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // Each of the two refused requests is logged once.
    EXPECT_EQ(lines.count(QStringLiteral("[Export] An export was asked for while another one runs; it was not started.")), 2);
    EXPECT_EQ(lines.count(QStringLiteral("[Export] GPX export cancelled: 6 of 12 files written to RidgeloomExport/activities")),
              1);
}

// Activities deleted while an export runs, one from its row (kept, stamped) and one gone from the store as Delete
// All takes them, are not written, and the summary says how many were left out for that reason.
TEST_F(ExportActionsTest, activitiesDeletedWhileAnExportRunsAreLeftOutAndCounted)
{
    std::vector<std::shared_ptr<PersistedRide>> rides;
    for (int i = 0; i < 8; ++i) rides.push_back(addRide(at(2024, 3, 1 + i)));
    start();
    struct Case {
        const char* what;
        std::function<void()> run;
        // The progress step at which the hook deletes the rides. In the archive case, 0 means
        // before anything is written.
        int deleteAtStep; // the export's progress at the deletion
        std::function<int()> written;
    };
    const QString out = path(QStringLiteral("out"));
    const Case cases[] = {
        {"GPX, Export All",
         [&] {
             dialogs.folders.push_back(out + QStringLiteral("/gpx"));
             actions->exportAllGPX();
         },
         2, [&] { return int(filesIn(out + QStringLiteral("/gpx/RidgeloomExport/activities")).size()); }},
        {"Ridgeloom Format, Export Year",
         [&] {
             dialogs.choices.push_back(2024);
             dialogs.saveFiles.push_back(out + QStringLiteral("/2024.json"));
             actions->exportYearArchive();
         },
         0,
         [&] {
             QFile json(out + QStringLiteral("/2024.json"));
             return json.open(QIODevice::ReadOnly)
                        ? int(RideArchiveImporter::decode(json.readAll().toStdString()).rides.size())
                        : -1;
         }},
    };
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // rides[1] is stamped as deleted and kept in the store, while rides[5] is removed from the
        // store outright.
        std::vector<std::shared_ptr<PersistedRide>> deleting = {rides[1], rides[5]};
        // The lambda captures c and deleting, both local to this iteration, by reference. It must
        // be disconnected before the iteration ends.
        const QMetaObject::Connection deleteOnce = QObject::connect(&model->exportState(), &ExportState::changed, [&] {
            const ExportFields& e = model->exportState().fields();
            // Acts once, at the chosen step. Clearing deleting afterwards stops any later change
            // from acting again.
            if (!e.isExporting || e.exportCurrent != c.deleteAtStep || deleting.empty()) return;
            deleting[0]->setDeletedAt(at(2024, 6, 15));
            store.context().deleteModel(*deleting[1]);
            EXPECT_TRUE(store.context().save());
            deleting.clear();
        });
        c.run();
        waitForExport(finished, ++runs);
        QObject::disconnect(deleteOnce);
        // The deletion did happen during the run.
        EXPECT_TRUE(deleting.empty());
        // Eight rides minus the two deleted gives six written.
        EXPECT_EQ(c.written(), 6);
        EXPECT_EQ(model->alertMessage(AlertKind::exportComplete),
                  QStringLiteral("Exported 6 activities. Left out 2 activities that were deleted while the export ran."));
        // The next case starts from the eight again.
        rides[1]->setDeletedAt(std::nullopt);
        rides[5] = addRide(rides[5]->date());
    }
}

// A selection may still name an activity deleted before the export (by another window of the store): the export
// leaves it out from the start and does not call it deleted while the export ran, which it was not.
TEST_F(ExportActionsTest, anActivityDeletedBeforeTheExportIsNotToldAsDeletedWhileItRan)
{
    addRide(at(2024, 3, 5));
    const auto gone = addRide(at(2024, 3, 6));
    start();
    selectAll();
    // The ride is deleted after the selection was made, and the deletion is saved before any
    // export starts.
    gone->setDeletedAt(at(2024, 6, 15));
    ASSERT_TRUE(store.context().save());
    QSignalSpy finished(actions.get(), &ExportActions::exportFinished);
    dialogs.folders.push_back(path(QStringLiteral("gpx")));
    actions->exportSelectedGPX();
    // Two rides are selected, but the text already counts only the one still there.
    EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Export 1 selected ride as GPX files."));
    waitForExport(finished, 1);
    dialogs.saveFiles.push_back(path(QStringLiteral("mine.json")));
    actions->exportSelectedArchive();
    EXPECT_EQ(dialogs.asked.back().text, QStringLiteral("Save 1 selected activity in Ridgeloom Format."));
    waitForExport(finished, 2);
    // Both summaries count one activity in the singular and say nothing of a deletion during the
    // run.
    EXPECT_EQ(model->queuedAlertMessages(),
              (QStringList{QStringLiteral("Exported 1 activity."), QStringLiteral("Exported 1 activity.")}));
}

// The window while a GPX export runs: every export item waits (the help stays), the card names the export, and its
// Cancel stops it; then the items are offered again.
TEST_F(ExportActionsTest, theWindowOffersNoExportWhileOneRunsAndItsCardNamesIt)
{
    for (int i = 0; i < 12; ++i) addRide(at(2024, 3, 1 + i));
    MacMainView view(store.context(), options());
    auto scripted = std::make_shared<ScriptedDialogs>();
    view.useActionDialogs(scripted);
    // A fixed size gives the screenshots below a known layout.
    view.resize(1100, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().hasLoaded(); }));
    // Selecting one ride makes the Export Selected items read "(1)".
    view.model().setSelectedRides({store.context().fetch<PersistedRide>().value().front()->persistentModelID()});

    // Keys join the format menu's text and the item's text with a slash, for example "GPX
    // Format/Export All…".
    std::map<QString, QAction*> items; // "GPX Format/Export All…"
    std::vector<QAction*> whys;        // at the top of each format's menu: why its items are greyed out
    for (QAction* menu : view.exportMenu()->actions())
        for (QAction* a : menu->menu()->actions())
            if (a->objectName() == QStringLiteral("exportUnavailable"))
                whys.push_back(a);
            else if (!a->isSeparator())
                items[menu->text() + QLatin1Char('/') + a->text()] = a;
    // Seven items: three per format, plus the Ridgeloom Format help. There are two explanations,
    // one per format.
    ASSERT_EQ(items.size(), 7u);
    ASSERT_EQ(whys.size(), 2u);
    // Counts the explanations that are visible, disabled and showing the running-export text.
    const auto whysShown = [&] {
        return std::count_if(whys.begin(), whys.end(), [](QAction* a) {
            return a->isVisible() && !a->isEnabled() && a->text() == ExportActions::exportRunningText();
        });
    };
    EXPECT_EQ(whysShown(), 0);
    const auto enabled = [&] {
        std::map<QString, bool> out;
        for (const auto& [name, a] : items) out[name] = a->isEnabled();
        return out;
    };
    // When idle, every item is enabled.
    const std::map<QString, bool> idle = {
        {"GPX Format/Export Selected (1)", true},        {"GPX Format/Export Year\u2026", true},
        {"GPX Format/Export All\u2026", true},            {"Ridgeloom Format/Export Selected (1)", true},
        {"Ridgeloom Format/Export Year\u2026", true},     {"Ridgeloom Format/Export All\u2026", true},
        {"Ridgeloom Format/What is Ridgeloom Format?", true},
    };
    EXPECT_EQ(enabled(), idle);

    std::map<QString, bool> running;
    long whysWhileRunning = 0;
    QString cardText;
    // Passing view as the context object ends this connection when the view is destroyed. The hook
    // acts once, at the fourth file, while running is still empty.
    QObject::connect(&view.model().exportState(), &ExportState::changed, &view, [&] {
        if (view.model().exportState().fields().exportCurrent != 4 || !running.empty()) return;
        running = enabled();
        whysWhileRunning = whysShown();
        QWidget* card = view.progressCard(ProgressCard::exportCard);
        ASSERT_NE(card, nullptr);
        cardText = card->findChild<QLabel*>()->text();
        EXPECT_TRUE(view.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/export-running.png")));
        QMenu* archiveMenu = view.exportMenu()->actions().value(1)->menu();
        // The menu is never shown, so it is sized before it is grabbed.
        archiveMenu->adjustSize();
        EXPECT_TRUE(archiveMenu->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/export-menu-while-running.png")));
        QPushButton* cancel = card->findChild<QPushButton*>(QStringLiteral("cancelExport"));
        ASSERT_NE(cancel, nullptr);
        // Clicking Cancel from inside the hook stops the export at step 4.
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    scripted->folders.push_back(path(QStringLiteral("gpx")));
    items.at(QStringLiteral("GPX Format/Export All\u2026"))->trigger();
    // The export ends in a presented alert, which the test waits for instead of exportFinished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentedAlert() != nullptr; }, 30000));

    std::map<QString, bool> waiting = idle;
    // While an export runs, only the help item, the one ending in "?", stays enabled.
    for (auto& [name, on] : waiting) on = name.endsWith(QStringLiteral("?"));
    EXPECT_EQ(running, waiting);
    EXPECT_EQ(whysWhileRunning, 2);
    EXPECT_EQ(cardText, QStringLiteral("Exporting GPX: 4 of 12\u2026"));
    // The alert is titled as what happened and says where the files are.
    QMessageBox* alert = view.presentedAlert();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Export Cancelled"));
    const QStringList written = view.model().exportState().fields().exportFiles;
    EXPECT_EQ(written.size(), 4);
    // With four files, at most five, every name is listed and no "more" line is added.
    EXPECT_EQ(alert->text(), QStringLiteral("The export was cancelled. It wrote 4 activities to:\n") +
                                 QDir::toNativeSeparators(path(QStringLiteral("gpx/RidgeloomExport/activities"))) +
                                 QStringLiteral("\nin 4 files:\n") + written.join(QLatin1Char('\n')) +
                                 QStringLiteral("\nAny other file in that folder is from before.\nNothing more was written."));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(alert));
    EXPECT_TRUE(alert->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/export-cancelled-alert.png")));
    EXPECT_EQ(filesIn(path(QStringLiteral("gpx/RidgeloomExport/activities"))).size(), 4);
    // Once the export has ended, the items are enabled again and the explanations are hidden.
    EXPECT_EQ(enabled(), idle);
    EXPECT_EQ(whysShown(), 0);
    // Accepting the alert closes it before the view is destroyed.
    alert->accept();
}
