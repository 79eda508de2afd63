// The Import menu as the window shows it: its pickers and dialogs, the import card and its Cancel, and the
// alerts that end the runs. What a run imports, skips, counts and lists is ImportRun's, tested without a window
// in tests/usecases/ImportRunTests.cpp and ImportRunFilesTests.cpp; here one run per menu item shows the wiring.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>

#include <functional>
#include <map>

#include "MainWindowTestSupport.h"
#include "ImportTestSupport.h"
#include "interchange/ZipWriter.h"
#include "support/LayoutCheck.h"
#include "ui/main/ImportActions.h"
#include "ui/main/MacMainView.h"

using namespace ridgeloom;
using namespace ridgeloom::test;

namespace {

class ImportActionsTest : public MainWindowFixture {
protected:
    ImportActionsTest()
    {
        QDir().mkpath(tempRoot());
        model = loadedModel();
        ImportActions::Options o;
        o.temporaryRoot = tempRoot();
        actions = std::make_unique<ImportActions>(*model, dialogs, o);
        QObject::connect(&model->importState(), &ImportState::changed, [this] {
            const ImportFields& a = model->importState().fields();
            if (progress.empty() || progress.back() != std::pair(a.importCurrent, a.importTotal))
                progress.emplace_back(a.importCurrent, a.importTotal);
        });
    }

    QString tempRoot() const { return dir.filePath(QStringLiteral("tmp")); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QString zipOf(const QString& name, const std::vector<std::pair<QString, QByteArray>>& files)
    {
        return zipFiles(QDir(dir.path()), name, files);
    }

    void waitForRun(QSignalSpy& finished, int runs = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= runs; }, 60000));
    }

    int64_t storedCount(bool liveOnly = false)
    {
        data::FetchDescriptor<PersistedRide> d;
        if (liveOnly) d.predicate = PersistedRide::Attr::deletedAt.isNull();
        return store.context().fetchCount(d).value();
    }

    bool tempRootIsEmpty() const
    {
        return QDir(tempRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
    }

    // The window itself, offscreen, with its dialogs answered from `windowDialogs`.
    std::unique_ptr<MacMainView> shownView()
    {
        auto view = std::make_unique<MacMainView>(store.context(), options());
        ImportActions::Options o;
        o.temporaryRoot = tempRoot();
        view->useActionDialogs(windowDialogs, o);
        view->resize(1100, 720);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }));
        return view;
    }

    // The Import menu's items by their text.
    static std::map<QString, QAction*> importItems(const MacMainView& view)
    {
        std::map<QString, QAction*> items;
        for (QAction* a : view.importMenu()->actions())
            if (!a->isSeparator()) items[a->text()] = a;
        return items;
    }

    // The boxes the window shows one after the other, each answered with OK: title and text.
    static std::vector<std::pair<QString, QString>> answerEveryBox(MacMainView& view)
    {
        std::vector<std::pair<QString, QString>> shown;
        while (QMessageBox* box = view.presentedAlert()) {
            shown.emplace_back(box->windowTitle(), box->text());
            box->accept();
        }
        return shown;
    }

    // The lines logged under "Import" that contain `text`.
    QStringList importLogLines(const QString& text)
    {
        logger.waitUntilIdle();
        QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("[Import] ")) && line.contains(text)) out << line;
        return out;
    }

    ScriptedDialogs dialogs;
    std::shared_ptr<ScriptedDialogs> windowDialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<MainWindowModel> model;
    std::unique_ptr<ImportActions> actions;
    std::vector<std::pair<int, int>> progress;
};

Date day(int d, int hour = 8)
{
    const QDateTime t(QDate(2024, 3, d), QTime(hour, 0), QTimeZone::utc());
    return Date::fromTimeIntervalSince1970(double(t.toSecsSinceEpoch()));
}

} // namespace

// "Import from ZIP…" end to end: the card names each archive while it is opened and is recalculated when the
// second archive grows the total; the run ends in "Import Complete". What the run imports, skips and refuses
// is ImportRun's, tested in tests/usecases.
TEST_F(ImportActionsTest, importFromZipShowsEveryArchiveOnTheCardAsTheTotalGrows)
{
    const QString first = zipOf(QStringLiteral("first.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                                              {QStringLiteral("Sub/Deeper/B.GPX"), gpxFile(day(2))},
                                                              {QStringLiteral("Sub/c.Fit"), fitFile(day(3))},
                                                              {QStringLiteral("notes.txt"), "hello"},
                                                              {QStringLiteral("README"), "x"}});
    const QString second = zipOf(QStringLiteral("second.zip"), {{QStringLiteral("d.tcx"), tcxFile(day(4))},
                                                                {QStringLiteral("e.gpx.gz"), testsupport::gzipMember(gpxFile(day(5)))}});

    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    // What the import card shows at each step.
    std::vector<std::pair<QString, int>> shown;
    QObject::connect(&model->importState(), &ImportState::changed, [&] {
        for (const CardState& c : model->visibleCards()) {
            if (c.card != ProgressCard::importCard) continue;
            const std::pair<QString, int> now{c.label, int(std::lround(c.value / c.total * 100))};
            if (shown.empty() || shown.back() != now) shown.push_back(now);
        }
    });
    dialogs.files.push_back({first, second});
    actions->importFromZIP();
    EXPECT_TRUE(model->importState().fields().isImporting);
    waitForRun(finished);

    const std::vector<std::pair<int, int>> expected{{0, 0}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(progress, expected);
    // Unpacking is named, never "Importing 0 of 0…"; the bar is recalculated when the second archive grows the
    // total (3 of 5 is 60 %, not full).
    const std::vector<std::pair<QString, int>> cards{
        {QStringLiteral("Preparing import\u2026"), 0},     {QStringLiteral("Unpacking first.zip\u2026"), 0},
        {QStringLiteral("Importing 0 of 3\u2026"), 0},
        {QStringLiteral("Importing 1 of 3\u2026"), 33},    {QStringLiteral("Importing 2 of 3\u2026"), 67},
        {QStringLiteral("Importing 3 of 3\u2026"), 100},   {QStringLiteral("Unpacking second.zip\u2026"), 100},
        {QStringLiteral("Importing 3 of 5\u2026"), 60},    {QStringLiteral("Importing 4 of 5\u2026"), 80},
        {QStringLiteral("Importing 5 of 5\u2026"), 100}};
    EXPECT_EQ(shown, cards);
    EXPECT_EQ(storedCount(), 5);
    EXPECT_FALSE(model->importState().fields().isImporting);
    EXPECT_EQ(model->importState().fields().importCount, 5);
    EXPECT_EQ(model->importState().fields().importSkipped, 0);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_TRUE(tempRootIsEmpty());
}

// The advice for a deleted activity, followed as written, brings it back; picking the archive again in the
// same menu item (which the advice does not say) does not.
TEST_F(ImportActionsTest, theDeletedActivityAdviceFollowedAsWrittenBringsItBack)
{
    const QString a = zipOf(QStringLiteral("a.zip"), {{QStringLiteral("kept.gpx"), gpxFile(day(1))},
                                                      {QStringLiteral("gone.gpx"), gpxFile(day(9))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({a}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    ASSERT_EQ(storedCount(true), 2);
    data::FetchDescriptor<PersistedRide> gone;
    gone.predicate = PersistedRide::Attr::date == day(9);
    auto deleted = store.context().fetch(gone).value();
    ASSERT_EQ(deleted.size(), 1u);
    deleted.front()->setDeletedAt(day(10));
    ASSERT_TRUE(store.context().save());

    dialogs.files.push_back({a});
    actions->importFromStrava();
    waitForRun(finished, 2);
    EXPECT_EQ(storedCount(true), 1);
    // The skipped copy of the deleted activity is told apart from the duplicate, with the way back.
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              QStringLiteral("Imported 0 activities. Skipped 1 duplicate. Skipped 1 activity that was deleted: "
                             "to bring one back, take its file out of the archive and pick only that file "
                             "in \u201cImport from Strava\u2026\u201d."));

    // As the alert says: the file out of the archive, picked alone.
    writeFile(path(QStringLiteral("out/gone.gpx")), gpxFile(day(9)));
    dialogs.files.push_back({path(QStringLiteral("out/gone.gpx"))});
    actions->importFromStrava();
    waitForRun(finished, 3);
    EXPECT_EQ(storedCount(true), 2);
}

// One import at a time. A run asked for while one goes on (a picker or a question that was open when it began)
// is not started, and the user is told why: two runs at once would each test their files against the activities
// stored when they began, and both store what they share. Each entry point in turn.
TEST_F(ImportActionsTest, anImportAskedForWhileOneRunsIsNotStartedAndTheUserIsToldWhy)
{
    const QString zip = zipOf(QStringLiteral("rides.zip"), manyRides(30, day(1)));
    writeFile(path(QStringLiteral("rides.json")), archiveOf(hourlyRides(3, day(1))));
    writeFile(path(QStringLiteral("loose.gpx")), gpxFile(day(1)));
    const std::vector<std::pair<const char*, std::function<void()>>> asks{
        {"ZIP pick", [&] { actions->startBulkImport({zip}, QStringLiteral("ZIP Import")); }},
        {"Garmin", [&] { actions->startGarminImport({zip}, {}, false); }},
        {"archive pick", [&] { actions->handleArchivePick({path(QStringLiteral("rides.json"))}); }},
        {"picked files", [&] { actions->importActivityFiles({path(QStringLiteral("loose.gpx"))}, QStringLiteral("Strava")); }},
        // The menu's items themselves, were they reached: no picker is opened.
        {"Import from Strava", [&] { actions->importFromStrava(); }},
        {"Import from Garmin", [&] { actions->importFromGarmin(); }},
        {"Import from ZIP", [&] { actions->importFromZIP(); }},
        {"Import Ridgeloom Format", [&] { actions->chooseArchivesToImport(); }},
    };
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    // The run waits for its archive to be opened on a worker: it cannot have ended yet.
    ASSERT_TRUE(model->importState().fields().isImporting);
    for (const auto& [name, ask] : asks) {
        SCOPED_TRACE(name);
        dialogs.asked.clear();
        ask();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].kind, QStringLiteral("message"));
        EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Import Not Started"));
        EXPECT_EQ(dialogs.asked[0].text, QStringLiteral("An import is running. One import runs at a time, so that no "
                                                        "activity is stored twice. Start this one when it has ended."));
    }
    waitForRun(finished);
    EXPECT_EQ(storedCount(), 30);
    EXPECT_EQ(model->queuedAlertMessages(), QStringList{QStringLiteral("Imported 30 activities. Skipped 0 duplicates.")});
}

// Cancel on the card: the run stops before its next file, but until it has ended a new run is not started (it
// would test its files against a store the cancelled run still writes); once it has, the next one starts.
TEST_F(ImportActionsTest, afterCancelTheNextImportStartsOnceTheCancelledRunHasEnded)
{
    const QString zip = zipOf(QStringLiteral("two.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))},
                                                          {QStringLiteral("b.gpx"), gpxFile(day(2))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    ASSERT_TRUE(model->importState().fields().importTask.has_value());
    model->cancelCard(ProgressCard::importCard);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Import Not Started"));
    waitForRun(finished);
    EXPECT_EQ(storedCount(), 0);
    EXPECT_FALSE(model->importState().fields().isImporting);
    EXPECT_TRUE(model->importState().fields().importCancelled);

    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_FALSE(model->importState().fields().importCancelled);
    waitForRun(finished, 2);
    EXPECT_EQ(storedCount(), 2);
    EXPECT_EQ(model->currentAlertMessage(), QStringLiteral("Cancelled. Imported 0 activities. Skipped 0 duplicates."));
    model->dismissCurrentAlert();
    EXPECT_EQ(model->currentAlertMessage(), QStringLiteral("Imported 2 activities. Skipped 0 duplicates."));
}

// The window as a user drives it: "Import from ZIP…" of a ZIP, and at once the menu again to pick the same ZIP.
// While the first run goes on the import items wait and say why (the help stays), so the ZIP is stored once;
// once it has ended, the same ZIP picked again skips every activity as a duplicate.
TEST_F(ImportActionsTest, theWindowRunsOneImportAtATimeSoAZipPickedTwiceIsStoredOnce)
{
    const QString zip = zipOf(QStringLiteral("rides.zip"), manyRides(60, day(1)));
    auto view = shownView();
    const std::map<QString, QAction*> items = importItems(*view);
    ASSERT_EQ(items.size(), 6u);
    const QString why = QStringLiteral("An import is running. One import runs at a time, so that no activity is stored twice.");
    const auto offered = [&] {
        std::map<QString, std::pair<bool, bool>> out; // enabled, says why it waits
        for (const auto& [name, a] : items) out[name] = {a->isEnabled(), a->toolTip() == why};
        return out;
    };
    const auto idle = offered();
    for (const auto& [name, state] : idle) EXPECT_EQ(state, std::pair(true, false)) << name.toStdString();
    QAction* fromZip = items.at(QStringLiteral("Import from ZIP\u2026"));

    windowDialogs->files.push_back({zip});
    windowDialogs->files.push_back({zip});
    fromZip->trigger();
    ASSERT_TRUE(view->model().importState().fields().isImporting);
    const auto running = offered();
    fromZip->trigger(); // the user picks the same ZIP again
    items.at(QStringLiteral("Import from Strava\u2026"))->trigger();

    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().isPresented(AlertKind::importComplete); }, 60000));
    EXPECT_EQ(storedCount(), 60);
    EXPECT_EQ(windowDialogs->files.size(), 1u); // the second pick was never asked for
    for (const auto& [name, state] : running) {
        const bool help = name.startsWith(QStringLiteral("How to"));
        EXPECT_EQ(state, std::pair(help, !help)) << name.toStdString();
    }
    EXPECT_TRUE(view->importMenu()->toolTipsVisible());
    EXPECT_EQ(answerEveryBox(*view), (std::vector<std::pair<QString, QString>>{
                                         {QStringLiteral("Import Complete"),
                                          QStringLiteral("Imported 60 activities. Skipped 0 duplicates.")}}));
    EXPECT_EQ(offered(), idle);

    fromZip->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().isPresented(AlertKind::importComplete); }, 60000));
    EXPECT_EQ(storedCount(), 60);
    EXPECT_EQ(answerEveryBox(*view), (std::vector<std::pair<QString, QString>>{
                                         {QStringLiteral("Import Complete"),
                                          QStringLiteral("Imported 0 activities. Skipped 60 duplicates.")}}));
}

// Three archives of a run that cannot be read, beside a good one: the run shows one box, its summary, which names
// each with its reason; the log has a line for each. A later run of its own shows its own box, naming only its own.
TEST_F(ImportActionsTest, aRunTellsItsUnreadableArchivesInOneBox)
{
    writeFile(path(QStringLiteral("first.zip")), "not a zip at all");
    writeFile(path(QStringLiteral("second.zip")), QByteArray("PK\x03\x04 broken", 12));
    writeFile(path(QStringLiteral("third.zip")), QByteArray(300, 'x'));
    const QString good = zipOf(QStringLiteral("good.zip"), {{QStringLiteral("a.gpx"), gpxFile(day(1))}});
    auto view = shownView();
    QAction* fromZip = importItems(*view).at(QStringLiteral("Import from ZIP\u2026"));
    windowDialogs->files.push_back({path(QStringLiteral("first.zip")), good, path(QStringLiteral("second.zip")),
                                    path(QStringLiteral("third.zip"))});
    fromZip->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().isPresented(AlertKind::importComplete); }, 60000));

    const auto boxes = answerEveryBox(*view);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("Import Complete"));
    const QStringList lines = boxes[0].second.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << boxes[0].second.toStdString();
    EXPECT_EQ(lines.mid(0, 3), (QStringList{QStringLiteral("Imported 1 activity. Skipped 0 duplicates."), QString(),
                                            QStringLiteral("Could not import 3 files:")}));
    const QStringList failed = importLogLines(QStringLiteral("Failed to unzip "));
    ASSERT_EQ(failed.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringList{QStringLiteral("first.zip"), QStringLiteral("second.zip"), QStringLiteral("third.zip")}[i];
        EXPECT_TRUE(lines[3 + i].startsWith(name + QStringLiteral(": "))) << lines[3 + i].toStdString();
        EXPECT_TRUE(failed[i].endsWith(QStringLiteral("Failed to unzip ") + lines[3 + i])) << failed[i].toStdString();
    }
    EXPECT_EQ(storedCount(), 1);

    windowDialogs->files.push_back({path(QStringLiteral("second.zip"))});
    fromZip->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().isPresented(AlertKind::importComplete); }, 60000));
    EXPECT_EQ(answerEveryBox(*view), (std::vector<std::pair<QString, QString>>{
                                         {QStringLiteral("Import Complete"),
                                          QStringLiteral("Imported 0 activities. Skipped 0 duplicates.\n\nCould not "
                                                         "import 1 file:\n") + lines[4]}}));
}

// Forty archives that cannot be read: the one box names the first ten and says how many more the log lists; it fits
// on the screen with every text whole.
TEST_F(ImportActionsTest, theBoxOfFortyUnreadableArchivesStaysReadable)
{
    QStringList picked;
    for (int i = 1; i <= 40; ++i) {
        picked << path(QStringLiteral("Garmin-export-part-%1.zip").arg(i, 2, 10, QLatin1Char('0')));
        writeFile(picked.back(), "not a zip at all");
    }
    auto view = shownView();
    windowDialogs->files.push_back(picked);
    importItems(*view).at(QStringLiteral("Import from ZIP\u2026"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().isPresented(AlertKind::importComplete); }, 60000));
    QMessageBox* box = view->presentedAlert();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    const QStringList lines = box->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 14) << box->text().toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("Could not import 40 files:"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Garmin-export-part-01.zip: ")));
    EXPECT_TRUE(lines[12].startsWith(QStringLiteral("Garmin-export-part-10.zip: ")));
    EXPECT_EQ(lines[13], QStringLiteral("\u2026and 30 more (see the log)."));
    EXPECT_EQ(importLogLines(QStringLiteral("Failed to unzip Garmin-export-part-")).size(), 40);
    EXPECT_EQ(test::clippedTextsOnceLaidOut(box), std::vector<std::string>{});
    // One archive a line: none is broken across two.
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    for (const QString& line : lines) EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << line.toStdString();
    const QRect screen = box->screen()->availableGeometry();
    EXPECT_LE(box->frameGeometry().height(), screen.height() / 2);
    EXPECT_LE(box->frameGeometry().width(), screen.width());
    EXPECT_TRUE(box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/import-forty-unreadable-archives.png")));
    EXPECT_EQ(answerEveryBox(*view).size(), 1u);
}

// "Cancel" on the import card reaches the run: it stops before the next file, and the summary says the run
// was cancelled.
TEST_F(ImportActionsTest, cancelOnTheImportCardStopsTheRun)
{
    const QString zip = zipOf(QStringLiteral("many.zip"), manyRides(120, day(1)));
    bool cancelShown = false;
    QObject::connect(&model->importState(), &ImportState::changed, [&] {
        if (model->importState().fields().importCurrent != 70) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::importCard) cancelShown = c.hasCancel;
        model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(model->importState().fields().importCount, 70);
    EXPECT_FALSE(model->importState().fields().importTask.has_value());
    EXPECT_TRUE(model->alertMessage(AlertKind::importComplete).startsWith(QStringLiteral("Cancelled. Imported 70 activities.")));
}

// Picked files too: "Cancel" reaches their run; they are not tested for duplicates, so the summary says
// nothing of them.
TEST_F(ImportActionsTest, cancellingPickedFilesSaysNothingOfDuplicates)
{
    QStringList picked;
    for (const auto& [name, bytes] : manyRides(30, day(1))) {
        writeFile(path(name), bytes);
        picked << path(name);
    }
    QObject::connect(&model->importState(), &ImportState::changed, [&] {
        if (model->importState().fields().importCurrent == 10) model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->importActivityFiles(picked, QStringLiteral("Strava"));
    waitForRun(finished);
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete), QStringLiteral("Cancelled. Imported 10 activities."));
}

// "Cancel" while the next archive is being opened: its name leaves the card, and nothing of it is told as an
// error.
TEST_F(ImportActionsTest, cancelWhileAnArchiveIsOpenedTakesItsNameOffTheCard)
{
    const QString small = zipOf(QStringLiteral("small.zip"), manyRides(60, day(1)));
    testsupport::ZipWriter writer;
    const testsupport::ZipWriter::Entry zeros = testsupport::ZipWriter::zeros(99'000);
    for (int i = 0; i < 10; ++i) writer.addEntry("big/" + QByteArray::number(i) + ".gpx", zeros);
    const QString big = path(QStringLiteral("big.zip"));
    writeFile(big, writer.finish());

    QObject::connect(&model->importState(), &ImportState::changed, [&] {
        if (model->importState().fields().importUnpacking == QStringLiteral("big.zip")) model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({small, big}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_TRUE(tempRootIsEmpty());
    EXPECT_TRUE(model->importState().fields().importUnpacking.isEmpty());
    EXPECT_FALSE(model->isPresented(AlertKind::importError));
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              QStringLiteral("Cancelled. Imported 60 activities. Skipped 0 duplicates."));
}

TEST_F(ImportActionsTest, stravaPickWithAZipImportsOnlyTheZip)
{
    writeFile(path(QStringLiteral("loose.gpx")), gpxFile(day(7)));
    const QString zip = zipOf(QStringLiteral("export.zip"), {{QStringLiteral("activities/1.gpx"), gpxFile(day(8))}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("loose.gpx")), zip});
    actions->importFromStrava();
    waitForRun(finished);
    const auto rides = store.context().fetch<PersistedRide>().value();
    ASSERT_EQ(rides.size(), 1u);
    EXPECT_EQ(rides[0]->date(), day(8));
    EXPECT_EQ(rides[0]->importSource(), "Strava (GPX)");
}

// Failed picked files are always told with their reasons: beside the successes in "Import Complete", alone as the
// "Import Error".
TEST_F(ImportActionsTest, failedPickedFilesAreToldBesideTheSuccessesOrAlone)
{
    writeFile(path(QStringLiteral("a.gpx")), gpxFile(day(1)));
    writeFile(path(QStringLiteral("b.gpx.gz")), testsupport::gzipMember(gpxFile(day(2))));
    writeFile(path(QStringLiteral("bad.gpx")), "<gpx><trk/></gpx>");
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("a.gpx")), path(QStringLiteral("bad.gpx")), path(QStringLiteral("b.gpx.gz"))});
    actions->importFromStrava();
    EXPECT_TRUE(model->importState().fields().isImporting);
    waitForRun(finished);
    EXPECT_EQ(progress.back(), std::pair(3, 3));
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              "Imported 2 activities.\n\nCould not import 1 file:\n"
              "bad.gpx: No GPS trackpoints found in the file.");
    model->dismissCurrentAlert();

    writeFile(path(QStringLiteral("empty.fit")), QByteArray());
    actions->importActivityFiles({path(QStringLiteral("bad.gpx")), path(QStringLiteral("empty.fit"))},
                                 QStringLiteral("Strava"));
    waitForRun(finished, 2);
    EXPECT_EQ(model->currentAlert(), AlertKind::importError);
    const QStringList told = model->alertMessage(AlertKind::importError).split(QLatin1Char('\n'));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0], "bad.gpx: No GPS trackpoints found in the file.");
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("empty.fit: "))) << told[1].toStdString();
}

TEST_F(ImportActionsTest, filesOfAnArchiveThatFailAreListedInImportComplete)
{
    const QString zip = zipOf(QStringLiteral("mixed.zip"), {{QStringLiteral("good.gpx"), gpxFile(day(3))},
                                                            {QStringLiteral("bad.gpx"), "<gpx><trk/></gpx>"}});
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->startBulkImport({zip}, QStringLiteral("ZIP Import"));
    waitForRun(finished);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_EQ(model->alertMessage(AlertKind::importComplete),
              "Imported 1 activity. Skipped 0 duplicates.\n\nCould not import 1 file:\n"
              "bad.gpx: No GPS trackpoints found in the file.");

    // Past ten failures only their number is told.
    QStringList many;
    for (int i = 0; i < 12; ++i) many << QStringLiteral("f%1.gpx: broken").arg(i);
    const QString text = MainWindowModel::failuresText(many);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n\nCould not import 12 files:\nf0.gpx: broken\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("f9.gpx: broken\n\u2026and 2 more (see the log).")));
}

// ---- Garmin ----

TEST_F(ImportActionsTest, garminChecksTheFolderAndAsksBeforeImporting)
{
    QDir().mkpath(path(QStringLiteral("g1/DI_CONNECT/DI-Connect-Fitness")));
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    ASSERT_EQ(dialogs.asked.back().kind, QStringLiteral("message"));
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Garmin Data Not Found"));

    QDir().mkpath(path(QStringLiteral("g1/DI_CONNECT/DI-Connect-Uploaded-Files")));
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("No Activity Files Found"));

    EXPECT_EQ(ImportActions::garminConfirmationText(1, 0), QStringLiteral("Found 1 ZIP file with activity data.\n\nImport now?"));
    EXPECT_EQ(ImportActions::garminConfirmationText(2, 3),
              QStringLiteral("Found 2 ZIP files with activity data. Also found 3 activity records for metadata "
                             "(activity type, HR, calories).\n\nImport now?"));

    // Cancelling the confirmation starts nothing.
    zipOf(QStringLiteral("g1/DI_CONNECT/DI-Connect-Uploaded-Files/a.zip"), {{QStringLiteral("x.fit"), fitFile(day(1))}});
    dialogs.folders.push_back(path(QStringLiteral("g1")));
    actions->importFromGarmin();
    // The activity records are read on a worker first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.asked.back().kind == QStringLiteral("confirm"); }));
    EXPECT_EQ(dialogs.asked.back().text,
              QStringLiteral("Found 1 ZIP file with activity data.\n\nImport now? [Replace existing activities]"));
    EXPECT_FALSE(model->importState().fields().isImporting);
}

// "Import from Garmin…" end to end: the export's activity records and the "Replace existing activities"
// choice reach the run.
TEST_F(ImportActionsTest, aConfirmedGarminImportTakesTheRecordsAndTheReplaceChoice)
{
    addRide(day(1) + 60.0, 5000); // overlaps x.fit
    zipOf(QStringLiteral("g/DI_CONNECT/DI-Connect-Uploaded-Files/a.zip"),
          {{QStringLiteral("x.fit"), fitFile(day(1))}, {QStringLiteral("y.fit"), fitFile(day(2))}});
    writeFile(path(QStringLiteral("g/DI_CONNECT/DI-Connect-Fitness/u_summarizedActivities.json")),
              garminSummaries({{day(2) + 120.0, "running", 150}}));
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.folders.push_back(path(QStringLiteral("g")));
    dialogs.confirmations.push_back(true);
    actions->importFromGarmin();
    waitForRun(finished);

    EXPECT_EQ(model->importState().fields().importCount, 2);
    EXPECT_EQ(model->importState().fields().importSkipped, 0);
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    const auto rides = store.context().fetch<PersistedRide>().value();
    ASSERT_EQ(rides.size(), 2u); // the stored ride replaced
    for (const auto& r : rides) {
        EXPECT_EQ(r->importSource(), "Garmin (FIT)");
        if (r->date() == day(2)) {
            EXPECT_EQ(r->activityType(), "running");
        }
    }
}

// ---- archives ----

// A run of archives the store stopped says why in "Import Complete".
TEST_F(ImportActionsTest, aStoppedArchiveRunSaysWhyInImportComplete)
{
    const auto rides = hourlyRides(10, day(1));
    writeFile(path(QStringLiteral("one.json")), archiveOf({rides.begin(), rides.begin() + 5}));
    writeFile(path(QStringLiteral("two.json")), archiveOf({rides.begin() + 5, rides.end()}));
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 1"));
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->handleArchivePick({path(QStringLiteral("one.json")), path(QStringLiteral("two.json"))});
    waitForRun(finished);
    EXPECT_EQ(model->queuedAlertMessages(),
              QStringList{QStringLiteral("Imported 0 activities. Skipped 0 duplicates.\n\nThe import stopped there: no "
                                         "more activities could be saved. The activity store cannot be written.")});
    ASSERT_TRUE(store.context().database().exec("PRAGMA query_only = 0"));
}

// "Import Ridgeloom Format…" end to end: the card counts every ride of every archive, and the run ends in
// "Import Complete", which names a file that is no archive: the one box of the run.
TEST_F(ImportActionsTest, chooseArchivesToImportCountsEveryRideAndTellsABadFile)
{
    const auto first = hourlyRides(10, day(1));
    writeFile(path(QStringLiteral("one.json")), archiveOf(first));
    writeFile(path(QStringLiteral("two.json")), archiveOf(hourlyRides(10, day(2))));
    writeFile(path(QStringLiteral("bad.json")), "{\"not\":\"an archive\"}");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.context().insert(first[size_t(i)]));
    ASSERT_TRUE(store.context().save());

    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    dialogs.files.push_back({path(QStringLiteral("one.json")), path(QStringLiteral("bad.json")), path(QStringLiteral("two.json"))});
    actions->chooseArchivesToImport();
    waitForRun(finished);

    std::vector<int> currents;
    for (const auto& [current, total] : progress)
        if (current > 0 && (currents.empty() || currents.back() != current)) currents.push_back(current);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i + 1;
    EXPECT_EQ(currents, expected);
    EXPECT_EQ(model->importState().fields().importTotal, 20);
    EXPECT_EQ(model->importState().fields().importCount, 16);
    EXPECT_EQ(model->importState().fields().importSkipped, 4);
    const QStringList told = model->queuedAlertMessages();
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(model->currentAlert(), AlertKind::importComplete);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Imported 16 activities. Skipped 4 duplicates.\n\nCould not import 1 "
                                                  "file:\nbad.json: ")))
        << told[0].toStdString();
}

// An archive is inserted in slices, so "Cancel" on the card lands inside one archive.
TEST_F(ImportActionsTest, cancelOnTheCardStopsAnArchiveImportWithinAnArchive)
{
    const auto rides = hourlyRides(120, day(1));
    writeFile(path(QStringLiteral("year.json")), archiveOf(rides));
    writeFile(path(QStringLiteral("next.json")), archiveOf({rides.begin(), rides.begin() + 3}));
    bool cancelShown = false;
    QObject::connect(&model->importState(), &ImportState::changed, [&] {
        if (model->importState().fields().importCurrent != 60 || cancelShown) return;
        for (const CardState& c : model->visibleCards())
            if (c.card == ProgressCard::importCard) cancelShown = c.hasCancel;
        model->cancelCard(ProgressCard::importCard);
    });
    QSignalSpy finished(actions.get(), &ImportActions::runFinished);
    actions->handleArchivePick({path(QStringLiteral("year.json")), path(QStringLiteral("next.json"))});
    waitForRun(finished);
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(model->importState().fields().importCount, 60);
    EXPECT_EQ(model->importState().fields().importTotal, 120);
    EXPECT_TRUE(model->alertMessage(AlertKind::importComplete).startsWith(QStringLiteral("Cancelled. Imported 60 activities.")));
}
