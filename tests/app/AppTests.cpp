#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QDateTime>
#include <QDialog>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <sys/fsuid.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <functional>
#include <future>
#include <iostream>
#include <map>

#include "app/QuitSignals.h"
#include "app/RidgeloomMacApp.h"
#include "diagnostics/PersistentLogger.h"
#include "interchange/RideArchiveImporter.h"
#include "platform/time/DateText.h"
#include "platform/data/Sqlite.h"
#include "platform/defaults/UserDefaults.h"
#include "store/OSMTileName.h"
#include "store/PersistedRide.h"
#include "store/StoreTestSupport.h"
#include "support/LayoutCheck.h"
#include "support/LockWaits.h"
#include "support/ModalDialogs.h"
#include "support/PendingLock.h"
#include "support/RunStateTestSeam.h"
#include "ui/components/RideChartView.h"
#include "ui/detail/MacRideDetailView.h"
#include "platform/diagnostics/RunsInProgress.h"
#include "app/GarminExportPicked.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/ImportTestSupport.h"
#include "ui/Questions.h"
#include "ui/main/MacMainView.h"
#include "ui/tools/MacDiagnosticsView.h"
#include "ui/tools/MacSettingsView.h"

using namespace ridgeloom;

namespace {

// Before any connection opens: the save before quitting is seen waiting for a lock.
const bool lockWaitsSeen = test::LockWaits::install();

std::vector<std::string> persistenceLines(PersistentLogger& logger, const char* category = "[Persistence] ")
{
    logger.waitUntilIdle();
    QFile f(logger.logFiles(PersistentLogger::Platform::macOS).value(0));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<std::string> out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int at = line.indexOf(category);
        if (at >= 0) out.push_back(line.mid(at + static_cast<int>(strlen(category))).toStdString());
    }
    return out;
}

// What the main window says under its content of a save that waits or failed; empty while it says nothing.
QString saveNotice(RidgeloomMacApp& app)
{
    auto* bar = app.mainWindow()->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    auto* label = bar ? bar->findChild<QLabel*>(RidgeloomMacApp::saveNoticeName) : nullptr;
    return label && bar->isVisible() ? label->text() : QString();
}

// While it lives, this thread opens files as an unprivileged user would, when the tests run as root: root may
// write any file whatever its mode, so only then does a file of mode 0444 refuse to be written, as it does for
// the ordinary user who runs the application. A test already run by such a user changes nothing.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::geteuid() != 0) return;
        ::setfsgid(nobody);
        ::setfsuid(nobody);
        changed_ = true;
    }
    ~AsOrdinaryUser()
    {
        if (!changed_) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }

private:
    static constexpr uid_t nobody = 65534;
    bool changed_ = false;
};

// Runs `action` each time `watched` receives an event of `type`, while it lives.
class OnEvent : public QObject {
public:
    OnEvent(QObject* watched, QEvent::Type type, std::function<void()> action)
        : type_(type), action_(std::move(action))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == type_) action_();
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};

// A quit of `app` has a question open.
bool quitAsking(const RidgeloomMacApp& app)
{
    using Step = RidgeloomMacApp::QuitStep;
    return app.quitStep() == Step::askingAboutChanges || app.quitStep() == Step::askingAboutExport;
}

// Clicks the button of `box` named `title`.
void clickButton(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return b->click();
    ADD_FAILURE() << "no button " << title.toStdString();
}

// What a question box shows: its title, its text, its buttons (sorted) and its default one.
struct Asked {
    QString title, text, defaultButton;
    QStringList buttons;
    explicit Asked(const QMessageBox* box = nullptr)
    {
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        buttons.sort();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    }
};

std::shared_ptr<PersistedRide> storedRide(data::ModelContext& context, double secondsSince1970, const std::string& notes)
{
    auto ride = std::make_shared<PersistedRide>();
    ride->setDate(Date::fromTimeIntervalSince1970(secondsSince1970));
    ride->setNotes(notes);
    EXPECT_TRUE(context.insert(ride));
    return ride;
}

// The real application over a store of its own holding one activity, its main window shown.
struct AppWithOneRide {
    QTemporaryDir dir;
    RidgeloomMacApp app{makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared())};
    data::ModelContext& context = app.modelContainer().mainContext();
    std::shared_ptr<PersistedRide> ride = storedRide(context, 1717228800, "before");

    AppWithOneRide()
    {
        EXPECT_TRUE(context.save());
        app.showMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    }
    // A change to the activity that the full disk refuses: more pages than it has room for.
    void changeThatCannotBeSaved()
    {
        test::fillDisk(context);
        ride->setNotes(std::string(20'000, 'n'));
    }
};

// A store file at `path` of 60 activities an hour apart from 2 January of this year (so its section opens at
// launch), whose long notes spread the rows over several leaf pages, the first of them damaged.
void storeSixtyDamaged(const std::string& path)
{
    const QDateTime january(QDate(QDate::currentDate().year(), 1, 2), QTime(6, 0));
    {
        auto made = makeContainer(path, PersistentLogger::shared());
        for (int i = 0; i < 60; ++i)
            (void)storedRide(made.container->mainContext(), double(january.toSecsSinceEpoch()) + i * 3600.0,
                             std::string(400, 'n'));
        ASSERT_TRUE(made.container->mainContext().save());
    }
    test::damagePage(path, "PersistedRide", "leaf");
}

// Shows the main window of `app`, whose store cannot all be read, and waits until it has loaded and its alert says
// so: the window and that alert (null when it never came).
std::pair<MacMainView*, QMessageBox*> showWithReadAlert(RidgeloomMacApp& app)
{
    app.showMainWindow();
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    if (!view) return {nullptr, nullptr};
    view->resize(1100, 760);
    QMessageBox* alert = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            alert = view->findChild<QMessageBox*>(QStringLiteral("readFailedAlert"));
            return alert && alert->isVisible() && view->model().hasLoaded();
        },
        60000);
    return {view, shown ? alert : nullptr};
}

// "Export All…" of `format` ("Ridgeloom Format", "GPX Format") from the window's Export menu into `folder`: the
// text of the "Export Complete" box it ends with (its picture saved to `picture`); empty when none came.
QString exportAll(MacMainView& view, test::ScriptedDialogs& dialogs, const char* format, const QString& folder,
                  const QString& picture)
{
    QMenu* menu = nullptr;
    for (QAction* a : view.exportMenu()->actions())
        if (a->menu() && a->text() == QLatin1String(format)) menu = a->menu();
    EXPECT_NE(menu, nullptr);
    if (!menu) return QString();
    QDir().mkpath(folder);
    dialogs.folders.push_back(folder);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Export All\u2026")) a->trigger();
    QMessageBox* done = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMessageBox* box : view.findChildren<QMessageBox*>())
                if (box->isVisible() && box->windowTitle() == QStringLiteral("Export Complete")) done = box;
            return done != nullptr;
        },
        60000));
    if (!done) return QString();
    done->grab().save(picture);
    const QString text = done->text();
    done->accept();
    QApplication::processEvents();
    return text;
}

// The lines of the session log under `category` written since `before` of them were there.
std::vector<std::string> linesSince(size_t before, const char* category = "[Persistence] ")
{
    auto lines = persistenceLines(PersistentLogger::shared(), category);
    return {lines.begin() + std::ptrdiff_t(std::min(before, lines.size())), lines.end()};
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Another program's connection `other` to the store at `path` takes its write lock. The start-up work may still be
// writing: the lock is taken once that is done.
::testing::AssertionResult holdWriteLock(data::Database& other, const std::string& path)
{
    if (!other.open(path) || !other.exec("PRAGMA busy_timeout = 30000") || !other.exec("BEGIN IMMEDIATE"))
        return ::testing::AssertionFailure() << "the other connection could not take the lock";
    return ::testing::AssertionSuccess();
}

// The real application over the store at `path`, its main window shown, with a new activity not saved yet while
// another program holds the store's write lock.
struct ChangeWaitingForLock {
    RidgeloomMacApp app;
    data::ModelContext& context = app.modelContainer().mainContext();
    data::Database other;

    ChangeWaitingForLock(const std::string& path, const std::string& notes)
        : app(makeContainer(path, PersistentLogger::shared()))
    {
        app.showMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
        (void)storedRide(context, 1717228800, notes);
        EXPECT_TRUE(holdWriteLock(other, path));
    }
};

// A pool of one thread that the test holds until `release`, so a read handed to it waits for the test.
class HeldPool {
public:
    HeldPool()
    {
        pool.setMaxThreadCount(1);
        (void)QtConcurrent::run(&pool, [this] { gate_.acquire(); });
    }
    ~HeldPool()
    {
        release();
        pool.waitForDone();
    }
    void release()
    {
        if (!released_) gate_.release();
        released_ = true;
    }
    QThreadPool pool;

private:
    QSemaphore gate_;
    bool released_ = false;
};

// "Import from Garmin…" of an export in `dir`, in the window `view`, its activity records read in a pool the test
// holds until `records.release()`.
class GarminRecordsHeld {
public:
    GarminRecordsHeld(MacMainView* view, const QTemporaryDir& dir)
    {
        ImportActions::Options options;
        options.recordPool = &records.pool;
        const auto garmin = test::garminExport(QDir(dir.filePath(QStringLiteral("garmin"))));
        EXPECT_TRUE(garmin);
        view->useActionDialogs(std::make_shared<test::FolderPicked>(view, garmin.value_or(QString())), options);
        for (QAction* a : view->importMenu()->actions())
            if (a->text() == QStringLiteral("Import from Garmin\u2026")) a->trigger();
    }
    // The Garmin runs going.
    static long runs()
    {
        const auto running = RunsInProgress::shared().running();
        return std::count(running.begin(), running.end(), std::string("Garmin import"));
    }
    HeldPool records;
};

// The real application over a store of one activity in each of 2022, 2023 and 2024, its main window shown and its
// years loaded (`view` is null when they did not load).
struct ThreeYears {
    QTemporaryDir dir;
    RidgeloomMacApp app{makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared())};
    MacMainView* view = nullptr;

    ThreeYears()
    {
        auto& context = app.modelContainer().mainContext();
        for (const int year : {2022, 2023, 2024})
            (void)storedRide(context, double(QDateTime(QDate(year, 3, 5), QTime(12, 0)).toSecsSinceEpoch()), "");
        EXPECT_TRUE(context.save());
        app.showMainWindow();
        auto* shown = qobject_cast<MacMainView*>(app.mainWindow());
        if (QTest::qWaitFor([&] { return shown->model().hasLoaded(); }, 60000)) view = shown;
    }
};

// "Export" › `format` › "Export All…" of `view`; false when the menu has no such item.
bool exportAllYears(MacMainView* view, const QString& format = QStringLiteral("Ridgeloom Format"))
{
    for (QAction* a : view->exportMenu()->actions())
        if (a->menu() && a->text() == format)
            for (QAction* item : a->menu()->actions())
                if (item->text() == QStringLiteral("Export All\u2026")) {
                    item->trigger();
                    return true;
                }
    return false;
}

} // namespace

TEST(MakeContainer, FallsBackFromCloudToLocalToMemory)
{
    QTemporaryDir dir;
    {
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs1"))});
        auto made = makeContainer(dir.filePath(QStringLiteral("store/Ridgeloom.store")).toStdString(), logger);
        EXPECT_EQ(made.kind, StoreKind::local);
        // The cloud store cannot exist here: its skip is an INFO line, not an error.
        EXPECT_EQ(persistenceLines(logger, "[INFO] [Persistence] "),
                  (std::vector<std::string>{"CloudKit ModelContainer skipped (no cloud sync on this platform); "
                                            "using the local-only store"}));
        EXPECT_TRUE(persistenceLines(logger, "[ERROR] [Persistence] ").empty());
    }
    {
        // A regular file where the store's folder should be: the local store cannot be opened either.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs2"))});
        auto made = makeContainer(dir.filePath(QStringLiteral("blocker/Ridgeloom.store")).toStdString(), logger);
        EXPECT_EQ(made.kind, StoreKind::inMemory);
        const auto lines = persistenceLines(logger);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("CloudKit ModelContainer skipped (", 0), 0u);
        EXPECT_EQ(lines[1].rfind("Local ModelContainer failed (", 0), 0u);
        EXPECT_NE(lines[1].find("); using an in-memory store for this launch"), std::string::npos);
        EXPECT_TRUE(made.container->mainContext().save());
    }
}

TEST(RidgeloomMacApp, StartupWorkRunsOnEveryShowing)
{
    QTemporaryDir dir;
    auto& logger = PersistentLogger::shared();
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), logger));
    const auto before = persistenceLines(logger, "[MetricKit] ").size();
    app.showMainWindow();
    app.mainWindow()->hide();
    app.showMainWindow();
    const auto lines = persistenceLines(logger, "[MetricKit] ");
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines.back(), "CrashReportingService started");
    // The queued migration runs and marks itself done.
    EXPECT_TRUE(QTest::qWaitFor([] { return UserDefaults::shared().boolValue(QStringLiteral("rideCompressionMigrationV1Done")); }, 60000));
}

TEST(RidgeloomMacApp, MapMatchDebugShortcutOpensOneWindow)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    app.showMainWindow();
    QApplication::setActiveWindow(app.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(app.mainWindow(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(app.mainWindow());
    }
    QWidget* debug = app.windows().window(RidgeloomMacApp::mapMatchDebugIdentifier);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->size(), QSize(1100, 820));
    EXPECT_EQ(debug->windowTitle(), QStringLiteral("Map-Match Debug"));
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Map-Match Debug")) ++open;
    EXPECT_EQ(open, 1);

    app.openWindow(RidgeloomMacApp::diagnosticsIdentifier);
    EXPECT_EQ(app.windows().window(RidgeloomMacApp::diagnosticsIdentifier)->size(), QSize(900, 600));
}

// Settings and the tool windows open over the main window, wherever it stands, not in a corner of the screen,
// and stay on the screen.
TEST(RidgeloomMacApp, ToolWindowsOpenOverTheMainWindow)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    const QRect screen = app.mainWindow()->screen()->availableGeometry();
    app.mainWindow()->resize(screen.width() * 3 / 4, screen.height() * 3 / 4);
    app.mainWindow()->move(screen.topLeft() + QPoint(screen.width() / 2, screen.height() / 4)); // off to one side
    app.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    app.openSettings();
    QWidget* settings = app.windows().window(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(app.mainWindow()->frameGeometry().contains(settings->frameGeometry().center()));
    EXPECT_TRUE(screen.contains(settings->frameGeometry().center()));

    app.openWindow(RidgeloomMacApp::diagnosticsIdentifier);
    QWidget* diagnostics = app.windows().window(RidgeloomMacApp::diagnosticsIdentifier);
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_TRUE(app.mainWindow()->frameGeometry().contains(diagnostics->frameGeometry().center()));
    EXPECT_TRUE(screen.contains(diagnostics->frameGeometry().topLeft()));
}

TEST(RidgeloomMacApp, ASaveWaitingOnAnotherProgramIsShownUntilItGoesThrough)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    app.showMainWindow();
    auto& context = app.modelContainer().mainContext();
    ASSERT_TRUE(context.insert(std::make_shared<PersistedRide>()));
    {
        data::Database other;
        ASSERT_TRUE(other.open(path));
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        ASSERT_FALSE(context.save());
        auto* bar = app.mainWindow()->findChild<QStatusBar*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = app.mainWindow()->findChild<QStatusBar*>()) && bar->isVisible(); }, 30000));
        EXPECT_EQ(saveNotice(app), RidgeloomMacApp::saveWaitingMessage);
        app.mainWindow()->resize(900, 600);
        QCoreApplication::processEvents();
        app.mainWindow()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-save-waiting.png"));
        ASSERT_TRUE(other.exec("COMMIT"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !context.hasChanges(); }, 30000));
    EXPECT_FALSE(app.mainWindow()->findChild<QStatusBar*>()->isVisible());
    const auto lines = persistenceLines(PersistentLogger::shared());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Save waiting for another connection's lock"), lines.end());
}

// A save that met another program's lock and then fails for another reason (the disk filled meanwhile) is said
// under the window with that reason in place of the wait, and logged; its changes stay. The next save that works
// writes them and takes the notice away; when none does, the quit box says why and a relaunch finds the store as
// it was.
TEST(RidgeloomMacApp, AWaitingSaveThatThenFailsOtherwiseIsToldWithItsReasonUntilASaveWorks)
{
    const QString full = QStringLiteral("Your latest changes are not saved yet: The disk is full. They stay in this "
                                        "session and are saved with the next save that works; if none works before "
                                        "Ridgeloom quits, they are lost.");
    EXPECT_EQ(RidgeloomMacApp::saveFailedMessage(QStringLiteral("The disk is full.")), full);
    for (const bool roomComesBack : {true, false}) {
        SCOPED_TRACE(roomComesBack ? "room comes back" : "the disk stays full");
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
        {
            RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
            app.showMainWindow();
            auto& context = app.modelContainer().mainContext();
            const auto told = [&] { return saveNotice(app); };
            auto ride = std::make_shared<PersistedRide>();
            ride->setCity(std::string("Bergen"));
            ride->setNotes(std::string(20'000, 'n')); // more pages than a full disk has
            ASSERT_TRUE(context.insert(ride));
            {
                data::Database other;
                ASSERT_TRUE(other.open(path));
                // The start-up work may still be writing: the lock is taken once that is done.
                ASSERT_TRUE(other.exec("PRAGMA busy_timeout = 30000"));
                ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
                ASSERT_FALSE(context.save());
                ASSERT_TRUE(QTest::qWaitFor([&] { return told() == RidgeloomMacApp::saveWaitingMessage; }, 30000));
                test::fillDisk(context);
                ASSERT_TRUE(other.exec("COMMIT"));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return told() == full; }, 30000)) << told().toStdString();
            EXPECT_TRUE(context.hasChanges());
            if (roomComesBack) {
                app.mainWindow()->resize(900, 600);
                QCoreApplication::processEvents();
                app.mainWindow()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-save-failed.png"));
            }
            const auto lines = persistenceLines(PersistentLogger::shared());
            EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                          return l.starts_with("Save that waited for another connection's lock failed; the changes "
                                               "stay for the next save \u2014 ");
                      }),
                      lines.end());
            // A save that fails again leaves the notice as it is.
            ASSERT_FALSE(context.save());
            EXPECT_EQ(told(), full);
            if (roomComesBack) {
                test::makeRoom(context);
                ride->setCity(std::string("Bergen Harbour")); // the next change, saved as every change is
                ASSERT_TRUE(context.save());
                EXPECT_EQ(told(), QString());
                EXPECT_TRUE(app.saveBeforeExit(200));
            } else {
                const auto quit = app.saveBeforeExit(200);
                ASSERT_FALSE(quit);
                EXPECT_EQ(quit.error(), QStringLiteral("Ridgeloom could not save your latest changes before quitting. "
                                                       "The disk is full."));
            }
        }
        // A relaunch reads what the store holds.
        auto again = makeContainer(path, PersistentLogger::shared());
        data::FetchDescriptor<PersistedRide> all;
        const auto rides = again.container->mainContext().fetch(all);
        ASSERT_TRUE(rides);
        if (roomComesBack) {
            ASSERT_EQ(rides->size(), 1u);
            EXPECT_EQ(rides->front()->city(), std::optional<std::string>("Bergen Harbour"));
            EXPECT_EQ(rides->front()->notes()->size(), 20'000u);
        } else {
            EXPECT_TRUE(rides->empty());
        }
    }
}

// A change waiting to be saved on a full disk (said under the window) outlives a "Delete All Activities…" that
// fails: the deletion alone is taken back, the notice stays, the pane shows the change the context holds, and
// once there is room the next save stores it, as a relaunch finds.
TEST(RidgeloomMacApp, AFailedDeleteAllKeepsTheChangesWaitingAndTheirNotice)
{
    const QString full = RidgeloomMacApp::saveFailedMessage(QStringLiteral("The disk is full."));
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    {
        RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
        auto& context = app.modelContainer().mainContext();
        auto edited = storedRide(context, 1717228800, "first");
        auto other = storedRide(context, 1717315200, "second");
        ASSERT_TRUE(context.save());
        app.showMainWindow();
        auto* window = static_cast<MacMainView*>(app.mainWindow());
        window->model().loadYearSummaries();
        window->model().setSelectedRides({edited->persistentModelID()});
        QApplication::processEvents();
        MacRideDetailView* pane = window->rideDetail();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(pane->model().waitForLoad());
        const auto told = [&] { return saveNotice(app); };

        // Street names learnt (they take pages) and the activity's type, changed in the pane while another
        // program holds the store; the disk fills meanwhile.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(context.insert(std::make_shared<OSMTileName>(47000 + i, -122000, "ELM ST", std::string(200, 'e'), 1, Date(0))));
        {
            data::Database holder;
            ASSERT_TRUE(holder.open(path));
            // The start-up work may still be writing: the lock is taken once that is done.
            ASSERT_TRUE(holder.exec("PRAGMA busy_timeout = 30000"));
            ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
            pane->model().setActivityType(QStringLiteral("hiking"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return told() == RidgeloomMacApp::saveWaitingMessage; }, 30000));
            test::fillDisk(context);
            ASSERT_TRUE(holder.exec("COMMIT"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return told() == full; }, 30000)) << told().toStdString();

        app.openSettings();
        auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
        ASSERT_NE(settings, nullptr);
        settings->setConfirmation([](const QString&, const QString&) -> QCoro::Task<bool> { co_return true; });
        settings->findChild<QPushButton*>(QStringLiteral("deleteAllActivities"))->click();
        EXPECT_EQ(settings->model().deleteAllFailure(), QStringLiteral("The activities were not deleted. The disk is full."));
        QApplication::processEvents();
        EXPECT_EQ(told(), full);
        app.mainWindow()->resize(1000, 650);
        QApplication::processEvents();
        app.mainWindow()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-delete-all-failed-main.png"));
        settings->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-delete-all-failed-settings.png"));
        EXPECT_TRUE(context.hasChanges());
        EXPECT_EQ(context.fetchCount<PersistedRide>().value(), 2);
        EXPECT_EQ(pane->model().activityPickerValue(), QStringLiteral("hiking"));
        EXPECT_EQ(edited->activityType(), std::optional<std::string>("hiking"));

        // Room again: the next change is saved with the ones waiting, and the notice goes.
        test::makeRoom(context);
        other->setCity(std::string("Bergen"));
        ASSERT_TRUE(context.save());
        EXPECT_EQ(told(), QString());
    }
    auto again = makeContainer(path, PersistentLogger::shared());
    auto& context = again.container->mainContext();
    data::FetchDescriptor<PersistedRide> byDate;
    byDate.sortBy = {PersistedRide::Attr::date.ascending()};
    const auto rides = context.fetch(byDate);
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 2u);
    EXPECT_EQ((*rides)[0]->activityType(), std::optional<std::string>("hiking"));
    EXPECT_EQ((*rides)[1]->city(), std::optional<std::string>("Bergen"));
    EXPECT_EQ(context.fetchCount<OSMTileName>().value(), 200);
}

// "Quit" (or closing the main window, which ends the application) with a change that cannot be saved asks while
// the window is still open, naming the reason once in the words every failed save uses. "Don't Quit" (the
// default) keeps the change and the window, and quitting again once there is room stores it; "Quit Without
// Saving" ends without it. A relaunch finds what was kept.
TEST(RidgeloomMacApp, QuitWithChangesThatCannotBeSavedAsksFirst)
{
    const QString question = QStringLiteral(
        "Ridgeloom could not save your latest changes. The disk is full.\n\nIf you quit now, they are lost. "
        "\u201CDon't Quit\u201D keeps them in this session; they are saved with the next save that works, or when you "
        "quit again.");
    EXPECT_EQ(RidgeloomMacApp::quitQuestionText({SQLITE_FULL, "database or disk is full"}), question);
    const struct {
        bool closeWindow;
        bool stay;
    } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const auto& [closeWindow, stay] : cases) {
        SCOPED_TRACE(std::string(closeWindow ? "window closed, " : "Quit, ") + (stay ? "Don't Quit" : "Quit Without Saving"));
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
        const std::string notes(20'000, 'n'); // more pages than the full disk has
        {
            RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
            auto& context = app.modelContainer().mainContext();
            auto ride = storedRide(context, 1717228800, "before");
            ASSERT_TRUE(context.save());
            app.showMainWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
            test::fillDisk(context);
            ride->setNotes(notes);
            ASSERT_FALSE(context.save());

            const auto quit = [&] {
                if (closeWindow)
                    app.mainWindow()->close();
                else
                    app.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"))->trigger();
            };
            bool windowOpenWhileAsked = false;
            Asked asked;
            test::answerNextDialog([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                ASSERT_NE(box, nullptr);
                windowOpenWhileAsked = app.mainWindow()->isVisible();
                asked = Asked(box);
                if (stay) {
                    if (!closeWindow) box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-quit-question.png"));
                    QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
                } else {
                    clickButton(box, RidgeloomMacApp::quitWithoutSavingTitle);
                }
            });
            quit();
            // The question is open beside the running window; its answer ends the quit one way or the other.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !quitAsking(app); }));
            EXPECT_TRUE(windowOpenWhileAsked);
            EXPECT_EQ(asked.title, QStringLiteral("Changes Not Saved"));
            EXPECT_EQ(asked.text, question);
            EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Don't Quit"), QStringLiteral("Quit Without Saving")}));
            EXPECT_EQ(asked.defaultButton, QStringLiteral("Don't Quit"));
            if (stay) {
                EXPECT_TRUE(app.mainWindow()->isVisible());
                EXPECT_TRUE(context.hasChanges());
                EXPECT_EQ(ride->notes(), std::optional<std::string>(notes));
                // Room again: Quit saves and ends without a question.
                test::makeRoom(context);
                quit();
                EXPECT_FALSE(context.hasChanges());
            }
            EXPECT_FALSE(app.mainWindow()->isVisible());
            // The last save after the loop says nothing more: what is left was given up on purpose.
            EXPECT_TRUE(app.saveBeforeExit(0));
        }
        auto again = makeContainer(path, PersistentLogger::shared());
        const auto rides = again.container->mainContext().fetch<PersistedRide>();
        ASSERT_TRUE(rides);
        ASSERT_EQ(rides->size(), 1u);
        EXPECT_EQ(rides->front()->notes(), std::optional<std::string>(stay ? notes : std::string("before")));
    }
}

// Quit with a change while another program holds the store's write lock: the window keeps answering and says
// under its content that the quit waits, with a button that stops the wait; Quit or the close button again is
// the same quit (no second wait, no box). When the program lets go the change is saved and the application
// ends; a stopped wait asks as a failed save does, and "Don't Quit" keeps the change for the save that follows.
TEST(RidgeloomMacApp, QuitWaitingForAnotherProgramsLockKeepsTheWindowAnswering)
{
    using Step = RidgeloomMacApp::QuitStep;
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "the other program lets go" : "the user stops waiting");
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
        {
            ChangeWaitingForLock locked(path, "kept through the wait");
            auto& [app, context, other] = locked;

            auto* quit = app.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"));
            bool ticked = false;
            QTimer::singleShot(0, app.mainWindow(), [&] { ticked = true; });
            quit->trigger();
            ASSERT_EQ(app.quitStep(), Step::waitingForLock);
            // The event loop turns and the window paints while the quit waits.
            ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }));
            EXPECT_EQ(saveNotice(app), RidgeloomMacApp::quitWaitingMessage);
            auto* stop = app.mainWindow()->findChild<QPushButton*>(RidgeloomMacApp::stopWaitingName);
            ASSERT_NE(stop, nullptr);
            EXPECT_TRUE(stop->isVisible());
            app.mainWindow()->resize(900, 600);
            QWidget* bar = app.mainWindow()->statusBar();
            bool painted = false;
            OnEvent paint(bar, QEvent::Paint, [&] { painted = true; });
            bar->update();
            ASSERT_TRUE(QTest::qWaitFor([&] { return painted; }));
            if (!letGo) app.mainWindow()->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-quit-waiting.png"));
            // The same quit again, by the menu and by the close button.
            quit->trigger();
            EXPECT_FALSE(app.mainWindow()->close());
            QApplication::processEvents();
            EXPECT_EQ(app.quitStep(), Step::waitingForLock);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

            if (letGo) {
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return app.quitStep() == Step::ending; }, 60000));
                EXPECT_FALSE(context.hasChanges());
                EXPECT_FALSE(app.mainWindow()->isVisible());
            } else {
                Asked asked;
                test::answerNextDialog([&](QWidget* dialog) {
                    asked = Asked(qobject_cast<QMessageBox*>(dialog));
                    QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
                });
                stop->click();
                ASSERT_TRUE(QTest::qWaitFor([&] { return app.quitStep() == Step::none; }));
                EXPECT_EQ(asked.title, RidgeloomMacApp::quitQuestionTitle);
                EXPECT_EQ(asked.text, RidgeloomMacApp::quitQuestionText({SQLITE_BUSY, "database is locked"}));
                EXPECT_EQ(asked.buttons, (QStringList{RidgeloomMacApp::dontQuitTitle, RidgeloomMacApp::quitWithoutSavingTitle}));
                EXPECT_TRUE(app.mainWindow()->isVisible());
                EXPECT_TRUE(context.hasChanges());
                EXPECT_NE(saveNotice(app), RidgeloomMacApp::quitWaitingMessage);
                // The store goes on trying: once the program lets go, the change is written.
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return !context.hasChanges(); }, 60000));
                EXPECT_TRUE(app.mainWindow()->isVisible());
            }
        }
        auto again = makeContainer(path, PersistentLogger::shared());
        EXPECT_EQ(again.container->mainContext().fetchCount<PersistedRide>().value(), 1);
    }
}

// A quit from a signal (the session ends) with a change that cannot be saved on a full disk shows nothing and
// waits for no click, also when the quit question is open: the question closes, one last save is tried, and
// what it could not keep is said in the session log and on standard error, with an exit status that says so.
TEST(RidgeloomMacApp, ASignalEndsTheAppWithoutAQuestionAndTellsWhatWasLost)
{
    using Step = RidgeloomMacApp::QuitStep;
    for (const bool questionOpen : {false, true}) {
        SCOPED_TRACE(questionOpen ? "the quit question is open" : "nothing is open");
        AppWithOneRide shown;
        RidgeloomMacApp& app = shown.app;
        shown.changeThatCannotBeSaved();
        const QuitSignals quitSignals([&app] { app.quitWithoutAsking(); });
        QPointer<QWidget> question;
        if (questionOpen) {
            app.quit();
            question = QApplication::activeModalWidget();
            ASSERT_NE(question, nullptr);
            ASSERT_EQ(app.quitStep(), Step::askingAboutChanges);
        }
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quitStep() == Step::ending; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !question; }));
        EXPECT_FALSE(app.mainWindow()->isVisible());

        // What main does after the loop. A box would wait there for a click: none may show.
        bool boxShown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                boxShown = true;
                box->close();
            }
        });
        watch.start(0);
        testing::internal::CaptureStderr();
        const int status = app.exitStatusAfterLastSave();
        const std::string said = testing::internal::GetCapturedStderr();
        std::cout << "  exit status " << status << ", "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count()
                  << " ms after the signal\n";
        EXPECT_FALSE(boxShown);
        EXPECT_EQ(status, 1);
        const std::string lost = "Ridgeloom could not save your latest changes before quitting. The disk is full. "
                                 "Lost: 1 change made in this session.";
        EXPECT_NE(said.find(lost + "\n"), std::string::npos) << said; // the log's lines may be mirrored there too
        const auto lines = persistenceLines(PersistentLogger::shared());
        EXPECT_NE(std::find(lines.begin(), lines.end(), lost), lines.end());
    }
}

// Closing the main window ends the application as Quit does: the tool windows close with it. A quit given up
// leaves nothing of its answer behind: the next close asks again.
TEST(RidgeloomMacApp, ClosingTheMainWindowEndsTheAppWithItsToolWindows)
{
    using Step = RidgeloomMacApp::QuitStep;
    // Nothing pending: the close ends at once. A change the full disk refuses: asked, twice.
    const std::vector<QString> stayThenGo{RidgeloomMacApp::dontQuitTitle, RidgeloomMacApp::quitWithoutSavingTitle};
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "a change cannot be saved" : "nothing pending");
        AppWithOneRide shown;
        RidgeloomMacApp& app = shown.app;
        app.openSettings();
        app.openWindow(RidgeloomMacApp::diagnosticsIdentifier);
        app.openWindow(RidgeloomMacApp::mapMatchDebugIdentifier);
        std::vector<QPointer<QWidget>> tools;
        for (const QString& id : {QStringLiteral("settings"), RidgeloomMacApp::diagnosticsIdentifier, RidgeloomMacApp::mapMatchDebugIdentifier})
            tools.emplace_back(app.windows().window(id));
        if (pending) shown.changeThatCannotBeSaved();
        const std::vector<QString> noQuestion{QString()};
        for (const QString& answer : pending ? stayThenGo : noQuestion) {
            SCOPED_TRACE(answer.toStdString());
            if (pending)
                test::answerNextDialog([&](QWidget* dialog) { clickButton(qobject_cast<QMessageBox*>(dialog), answer); });
            app.mainWindow()->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !quitAsking(app); }));
            const bool ends = answer != RidgeloomMacApp::dontQuitTitle;
            EXPECT_EQ(app.quitStep(), ends ? Step::ending : Step::none);
            EXPECT_EQ(app.mainWindow()->isVisible(), !ends);
            // Closed and deleted with the main window, or open as they were.
            for (const QPointer<QWidget>& tool : tools)
                EXPECT_TRUE(QTest::qWaitFor([&] { return ends ? !tool : tool && tool->isVisible(); }));
        }
        EXPECT_TRUE(app.saveBeforeExit(0));
    }
}

// Quit while an export writes its files asks first: "Don't Quit" (the default) lets the export finish; "Stop
// Export and Quit" stops it where it is and ends. A quit from a signal stops it without asking.
TEST(RidgeloomMacApp, QuitDuringAnExportAsksFirst)
{
    using Step = RidgeloomMacApp::QuitStep;
    const struct {
        const char* name;
        std::optional<QString> answer; // none: a signal
        int files;
        Step step;
    } cases[] = {
        {"Don't Quit", RidgeloomMacApp::dontQuitTitle, 3, Step::none},
        {"Stop Export and Quit", RidgeloomMacApp::stopExportTitle, 1, Step::ending},
        {"a signal", std::nullopt, 1, Step::ending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeYears years;
        auto& [dir, app, view] = years;
        ASSERT_TRUE(view);
        auto dialogs = std::make_shared<test::ScriptedDialogs>();
        view->useActionDialogs(dialogs);
        const QString out = dir.filePath(QStringLiteral("years"));
        QDir().mkpath(out);
        dialogs->folders.push_back(out);
        const auto written = [&] { return QDir(out).entryList(QDir::Files).size(); };

        // The quit comes once the first year's file is written; the export waits there for the answer.
        const ExportState& exporting = view->model().exportState();
        bool quitSent = false;
        Asked asked;
        QObject::connect(&exporting, &ExportState::changed, &app, [&] {
            if (quitSent || !exporting.fields().isExporting || written() != 1) return;
            quitSent = true;
            if (!c.answer) return app.quitWithoutAsking();
            test::answerNextDialog([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                asked = Asked(box);
                if (c.step == Step::none) box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-quit-during-export.png"));
                clickButton(box, *c.answer);
            });
            app.quit();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !quitAsking(app); }));
        });
        ASSERT_TRUE(exportAllYears(view));
        ASSERT_TRUE(QTest::qWaitFor([&] { return quitSent && !exporting.fields().isExporting; }, 60000));

        EXPECT_EQ(written(), c.files);
        EXPECT_EQ(app.quitStep(), c.step);
        EXPECT_EQ(app.mainWindow()->isVisible(), c.step == Step::none);
        if (c.answer) {
            EXPECT_EQ(asked.title, RidgeloomMacApp::exportQuestionTitle);
            EXPECT_EQ(asked.text, RidgeloomMacApp::exportQuestionText(1, 0, 3));
            EXPECT_EQ(asked.buttons, (QStringList{RidgeloomMacApp::dontQuitTitle, RidgeloomMacApp::stopExportTitle}));
            EXPECT_EQ(asked.defaultButton, RidgeloomMacApp::dontQuitTitle);
        } else {
            EXPECT_EQ(asked.title, QString());
        }
    }
}

// The export goes on behind its question: while the question is open its count follows the export, and once the
// export has ended it says so.
TEST(RidgeloomMacApp, TheExportQuestionFollowsTheExportWhileItIsOpen)
{
    ThreeYears years;
    auto& [dir, app, view] = years;
    ASSERT_TRUE(view);
    auto dialogs = std::make_shared<test::ScriptedDialogs>();
    view->useActionDialogs(dialogs);
    const QString out = dir.filePath(QStringLiteral("years"));
    QDir().mkpath(out);
    dialogs->folders.push_back(out);

    // The quit comes once the first year's file is written; nobody answers until the export has ended.
    const ExportState& exporting = view->model().exportState();
    QPointer<QMessageBox> box;
    QStringList shown; // the question's text after each step of the export
    QObject::connect(&exporting, &ExportState::changed, &app, [&] {
        if (box || !exporting.fields().isExporting || QDir(out).entryList(QDir::Files).size() != 1) return;
        app.quit();
        box = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("quitQuestion"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), RidgeloomMacApp::exportQuestionText(1, 0, 3));
        // Heard after the application has heard the same step.
        QObject::connect(&exporting, &ExportState::changed, box, [&] {
            const ExportFields& e = exporting.fields();
            shown << box->text();
            EXPECT_EQ(box->text(), e.isExporting
                                       ? RidgeloomMacApp::exportQuestionText(e.exportCount, e.exportFailedCount, e.exportTotal)
                                       : RidgeloomMacApp::exportFinishedText);
        });
    });
    ASSERT_TRUE(exportAllYears(view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box && !exporting.fields().isExporting; }, 60000));

    EXPECT_TRUE(shown.contains(RidgeloomMacApp::exportQuestionText(2, 0, 3))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(box->text(), RidgeloomMacApp::exportFinishedText);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Export Finished"));
    EXPECT_EQ(app.quitStep(), RidgeloomMacApp::QuitStep::askingAboutExport);
    clickButton(box, RidgeloomMacApp::dontQuitTitle);
    EXPECT_EQ(app.quitStep(), RidgeloomMacApp::QuitStep::none);
    EXPECT_TRUE(app.mainWindow()->isVisible());
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

// An export that fails while the quit asks about it: the question says so (which file, why, how much was written),
// its stop answer now only quits, and the failure's alert waits for the answer. "Don't Quit" shows the alert;
// quitting leaves it unshown, and the log has the failure.
TEST(RidgeloomMacApp, AnExportThatFailsWhileTheQuitAsksIsToldTruly)
{
    using Step = RidgeloomMacApp::QuitStep;
    for (const QString& answer : {RidgeloomMacApp::dontQuitTitle, RidgeloomMacApp::quitTitle}) {
        SCOPED_TRACE(answer.toStdString());
        ThreeYears years;
        auto& [dir, app, view] = years;
        ASSERT_TRUE(view);
        // The folder refuses the second year's file: a folder stands where it would go.
        const QString out = dir.filePath(QStringLiteral("years"));
        ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/Ridgeloom_2023.json")));
        view->useActionDialogs(std::make_shared<test::FolderPicked>(view, out));
        const auto written = [&] { return QDir(out).entryList(QDir::Files).size(); };
        const size_t before = persistenceLines(PersistentLogger::shared(), "[App] ").size();
        const size_t exportBefore = persistenceLines(PersistentLogger::shared(), "[Export] ").size();

        // The quit comes once the first year's file is written; nobody answers until the export has ended.
        const ExportState& exporting = view->model().exportState();
        QPointer<QMessageBox> box;
        test::ShownDialogs shown;
        QObject::connect(&exporting, &ExportState::changed, &app, [&] {
            if (box || !exporting.fields().isExporting || written() != 1) return;
            app.quit();
            box = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("quitQuestion"));
        });
        ASSERT_TRUE(exportAllYears(view));
        ASSERT_TRUE(QTest::qWaitFor([&] { return box && !exporting.fields().isExporting; }, 60000));

        const ExportFields& ended = exporting.fields();
        ASSERT_TRUE(ended.exportFailure);
        EXPECT_EQ(box->text(), RidgeloomMacApp::exportEndedText(ended));
        EXPECT_TRUE(box->text().startsWith(QStringLiteral("The export failed: Ridgeloom_2023.json: ")))
            << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("It wrote 1 of 3 activities before it stopped")))
            << box->text().toStdString();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Export Failed"));
        EXPECT_EQ(Asked(box).buttons, (QStringList{RidgeloomMacApp::dontQuitTitle, RidgeloomMacApp::quitTitle}));
        EXPECT_EQ(test::clippedTextsOnceLaidOut(box), std::vector<std::string>{});
        box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-export-failed-while-quit-asks.png"));
        EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Export Failed")});
        EXPECT_EQ(shown.titles, QStringList{RidgeloomMacApp::exportQuestionTitle});

        clickButton(box, answer);
        QApplication::processEvents();
        const bool stays = answer == RidgeloomMacApp::dontQuitTitle;
        EXPECT_EQ(app.quitStep(), stays ? Step::none : Step::ending);
        EXPECT_TRUE(Questions::waiting().isEmpty());
        EXPECT_EQ(shown.titles, stays ? (QStringList{RidgeloomMacApp::exportQuestionTitle, QStringLiteral("Export Failed")})
                                      : QStringList{RidgeloomMacApp::exportQuestionTitle});
        EXPECT_EQ(written(), 1);
        const auto said = linesSince(before, "[App] ");
        EXPECT_FALSE(contains(said, "Export stopped to quit"));
        EXPECT_EQ(contains(said, "\u201CExport Failed\u201D not asked: the quit stopped it"), !stays);
        EXPECT_EQ(contains(said, stays ? "Quit cancelled after the export had ended" : "Quitting after the export had ended"),
                  true);
        const auto exportLines = linesSince(exportBefore, "[Export] ");
        EXPECT_TRUE(std::any_of(exportLines.begin(), exportLines.end(), [](const std::string& line) {
            return line.rfind("Ridgeloom Format export failed: Ridgeloom_2023.json: ", 0) == 0;
        }));
    }
}

// A GPX export whose files fail while the quit asks: the question counts the files written and those that failed
// apart, and once the export has ended its title says how it ended. A file that meets a full disk ends the export
// there: the files after it are not tried, and the question says the disk is full and how much was written.
TEST(RidgeloomMacApp, TheExportQuestionCountsFailedFilesApartAndAFullDiskEndsTheExport)
{
    const struct {
        const char* name;
        QString failure; // what the second file's write answers; the disk's full answers for every one after
        int tries;       // the writes the export asks for
        QString asked;   // the question's text once the second file has failed
        QString title;
        QString ended; // the question's text once the export has ended begins so
    } cases[] = {
        {"a file fails", QStringLiteral("Permission denied."), 3, RidgeloomMacApp::exportQuestionText(1, 1, 3),
         QStringLiteral("Export Finished With Failures"),
         QStringLiteral("The export has finished, but not everything was written: it wrote 2 of 3 activities. 1 could "
                        "not be written (")},
        {"the disk is full", RideExport::diskFullText(), 2, QString(), QStringLiteral("Export Failed"),
         QStringLiteral("The export failed: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeYears years;
        auto& [dir, app, view] = years;
        ASSERT_TRUE(view);
        const QString out = dir.filePath(QStringLiteral("gpx"));
        std::atomic<int> tries = 0;
        ExportActions::Options options;
        options.write = [&](const QString& path, const QByteArray& bytes, const Stop& stop) -> Expected<void, QString> {
            const int at = ++tries;
            if (at == 2 || (at > 2 && RideExport::isDiskFull(c.failure))) return c.failure;
            return RideExport::writeFile(path, bytes, stop);
        };
        view->useActionDialogs(std::make_shared<test::FolderPicked>(view, out), {}, std::move(options));

        // The quit comes as the second file is written; nobody answers until the export has ended.
        const ExportState& exporting = view->model().exportState();
        QPointer<QMessageBox> box;
        QStringList texts; // the question's text after each step of the export
        QObject::connect(&exporting, &ExportState::changed, &app, [&] {
            if (box || !exporting.fields().isExporting || exporting.fields().exportCurrent != 2) return;
            app.quit();
            box = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("quitQuestion"));
            ASSERT_NE(box, nullptr);
            texts << box->text();
            // Heard after the application has heard the same step.
            QObject::connect(&exporting, &ExportState::changed, box, [&] { texts << box->text(); });
        });
        ASSERT_TRUE(exportAllYears(view, QStringLiteral("GPX Format")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return box && !exporting.fields().isExporting; }, 60000));

        EXPECT_EQ(tries, c.tries);
        const ExportFields& ended = exporting.fields();
        EXPECT_EQ(texts.front(), RidgeloomMacApp::exportQuestionText(1, 0, 3));
        if (!c.asked.isEmpty()) {
            EXPECT_TRUE(texts.contains(c.asked)) << texts.join(QLatin1Char('|')).toStdString();
        }
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->text(), RidgeloomMacApp::exportEndedText(ended));
        EXPECT_TRUE(box->text().startsWith(c.ended)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(c.failure)) << box->text().toStdString();
        if (RideExport::isDiskFull(c.failure)) {
            EXPECT_TRUE(box->text().contains(QStringLiteral("It wrote 1 of 3 activities before it stopped")))
                << box->text().toStdString();
            EXPECT_EQ(ended.exportCount, 1);
            EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Export Failed")});
        }
        const QStringList files = QDir(out + QStringLiteral("/RidgeloomExport/activities")).entryList(QDir::Files);
        EXPECT_EQ(files.size(), c.tries - 1);
        QStringList told = ended.exportFiles;
        told.sort();
        EXPECT_EQ(told, files);
        EXPECT_EQ(test::clippedTextsOnceLaidOut(box), std::vector<std::string>{});
        box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-export-question-") +
                         QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".png"));
        clickButton(box, RidgeloomMacApp::quitTitle);
        QApplication::processEvents();
        EXPECT_EQ(app.quitStep(), RidgeloomMacApp::QuitStep::ending);
    }
}

TEST(RidgeloomMacApp, ASaveStillWaitingAtQuitIsWrittenOnceTheLockGoesOrReported)
{
    ASSERT_TRUE(lockWaitsSeen);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    auto& context = app.modelContainer().mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ride->setCity(std::string("Bergen"));
    ASSERT_TRUE(context.insert(ride));

    // Another program keeps the lock through the whole last try: the changes stay and the failure is said.
    {
        data::Database other;
        ASSERT_TRUE(other.open(path));
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        ASSERT_FALSE(context.save());
        const auto saved = app.saveBeforeExit(200);
        ASSERT_FALSE(saved);
        EXPECT_FALSE(saved.error().isEmpty());
        EXPECT_TRUE(context.hasChanges());
        ASSERT_TRUE(other.exec("COMMIT"));
    }

    // It lets go once the last try has met the lock and waits for it: everything reaches the file.
    const std::thread::id saving = std::this_thread::get_id();
    std::promise<void> locked;
    std::promise<int> lastTryStarts;
    std::thread holder([&] {
        data::Database other;
        EXPECT_TRUE(other.open(path));
        EXPECT_TRUE(other.exec("BEGIN IMMEDIATE"));
        locked.set_value();
        const int sleptBefore = lastTryStarts.get_future().get();
        EXPECT_TRUE(test::LockWaits::waitForSleepAfter(saving, sleptBefore)) << "the last try never waited for the lock";
        EXPECT_TRUE(other.exec("COMMIT"));
    });
    locked.get_future().wait();
    EXPECT_FALSE(context.save());
    lastTryStarts.set_value(test::LockWaits::sleepsOn(saving));
    EXPECT_TRUE(app.saveBeforeExit());
    holder.join();
    EXPECT_FALSE(context.hasChanges());

    data::Database reader;
    ASSERT_TRUE(reader.open(path));
    data::Statement count(reader, "SELECT count(*) FROM \"PersistedRide\"");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.columnInt(0), 1);
}

// A change waits for another program's lock; Quit, then "Stop Waiting": the question says the change is lost if
// the user quits now. In every order of what comes next, the question and the log tell what the store holds
// after the exit: a save that stores the change while the question is open (the store's own wait once the other
// program lets go, or a run's save) closes it and the quit ends as after a save that worked; after "Quit Without
// Saving" neither the store's wait nor a run's last save stores the change; after "Don't Quit" the store's wait
// stores it and the application goes on.
TEST(RidgeloomMacApp, TheQuitQuestionAndTheLogTellWhatTheStoreHolds)
{
    using Step = RidgeloomMacApp::QuitStep;
    enum class Next { lockGoes, runSaves, quitWithoutSaving, dontQuit };
    const std::string savedMeanwhile = "The changes were saved while the quit asked; the quit goes on";
    const struct {
        const char* name;
        Next next;
        bool stored;
        Step step;
        std::string logLine;
    } cases[] = {
        {"the other program lets go", Next::lockGoes, true, Step::ending, savedMeanwhile},
        {"a run's save gets through", Next::runSaves, true, Step::ending, savedMeanwhile},
        {"Quit Without Saving, then the other program lets go and a run saves", Next::quitWithoutSaving, false,
         Step::ending, "Quitting without the 1 change that could not be saved"},
        {"Don't Quit, then the other program lets go", Next::dontQuit, true, Step::none,
         "Quit cancelled: the changes stay in this session for the next save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
        const size_t before = persistenceLines(PersistentLogger::shared()).size();
        {
            ChangeWaitingForLock locked(path, "waits for the lock");
            auto& [app, context, other] = locked;

            app.quit();
            ASSERT_EQ(app.quitStep(), Step::waitingForLock);
            auto* stop = app.mainWindow()->findChild<QPushButton*>(RidgeloomMacApp::stopWaitingName);
            ASSERT_NE(stop, nullptr);
            stop->click();
            ASSERT_EQ(app.quitStep(), Step::askingAboutChanges);
            const QPointer<QMessageBox> question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(question, nullptr);

            switch (c.next) {
            case Next::lockGoes:
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return !context.hasChanges(); }, 60000));
                break;
            case Next::runSaves:
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(context.save());
                break;
            case Next::quitWithoutSaving:
                clickButton(question, RidgeloomMacApp::quitWithoutSavingTitle);
                EXPECT_FALSE(context.isWaitingToSave());
                ASSERT_TRUE(other.exec("COMMIT"));
                EXPECT_FALSE(context.save()); // a run's last save, or an import's on the way out
                break;
            case Next::dontQuit:
                clickButton(question, RidgeloomMacApp::dontQuitTitle);
                ASSERT_TRUE(other.exec("COMMIT"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return !context.hasChanges(); }, 60000));
                break;
            }
            EXPECT_EQ(app.quitStep(), c.step);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !question || !question->isVisible(); }));
            EXPECT_EQ(app.mainWindow()->isVisible(), c.step == Step::none);
            // The last save after the loop keeps or loses nothing more.
            EXPECT_TRUE(app.saveBeforeExit(0));
        }
        const auto said = linesSince(before);
        EXPECT_TRUE(contains(said, c.logLine)) << c.logLine;
        EXPECT_EQ(contains(said, savedMeanwhile), c.logLine == savedMeanwhile);
        EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.starts_with("Quitting without"); }),
                  c.stored ? 0 : 1);
        auto again = makeContainer(path, PersistentLogger::shared());
        EXPECT_EQ(again.container->mainContext().fetchCount<PersistedRide>().value(), c.stored ? 1 : 0);
    }
}

// Once a quit has begun (here it waits for another program's lock), nothing else opens: a Garmin import whose
// activity records are read meanwhile asks nothing and imports nothing, every question, alert and chooser of the
// window's actions answers "Cancel" unseen, and the session log says the quit stopped each. The quit's own
// question still opens, and once the quit is given up the window asks again.
// While the quit only asks, what a run asks waits for the answer: shown after "Don't Quit". Once the quit is decided,
// nothing is asked: what waits and what comes after is refused, each named in the log.
TEST(RidgeloomMacApp, WhatARunAsksWhileTheQuitAsksWaitsForTheAnswerAndNothingIsAskedOnceItIsDecided)
{
    using Step = RidgeloomMacApp::QuitStep;
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    app.showMainWindow();
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }, 60000));
    GarminRecordsHeld garmin(view, dir);
    ASSERT_EQ(garmin.runs(), 1); // reading the records

    auto& context = app.modelContainer().mainContext();
    (void)storedRide(context, 1717228800, "waits for the lock");
    data::Database other;
    ASSERT_TRUE(holdWriteLock(other, path));
    test::ShownDialogs shown;
    app.quit();
    ASSERT_EQ(app.quitStep(), Step::waitingForLock);
    app.mainWindow()->findChild<QPushButton*>(RidgeloomMacApp::stopWaitingName)->click();
    ASSERT_EQ(app.quitStep(), Step::askingAboutChanges);
    auto* question = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("quitQuestion"));
    ASSERT_NE(question, nullptr);

    // An alert and the Garmin run's question come while the quit asks: they wait behind it. The Garmin question
    // waits in a loop of its own, so the test goes on from the loop that turns then.
    QtActionDialogs dialogs(view);
    dialogs.notify(QStringLiteral("A Notice"), QStringLiteral("Told."));
    QStringList waitingBehindTheQuit, shownWhileItAsked;
    QTimer whileWaiting;
    QObject::connect(&whileWaiting, &QTimer::timeout, &app, [&] {
        if (!Questions::waiting().contains(QStringLiteral("Garmin Import"))) return;
        whileWaiting.stop();
        waitingBehindTheQuit = Questions::waiting();
        shownWhileItAsked = shown.titles;
        clickButton(question, RidgeloomMacApp::dontQuitTitle);
    });
    whileWaiting.start(0);
    garmin.records.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return garmin.runs() == 0 && Questions::waiting().isEmpty(); }, 60000));
    EXPECT_EQ(waitingBehindTheQuit.join(QStringLiteral(", ")), QStringLiteral("A Notice, Garmin Import"));
    EXPECT_EQ(shownWhileItAsked.join(QStringLiteral(", ")), RidgeloomMacApp::quitQuestionTitle);
    // "Don't Quit": each shows in turn, the first asked first (and is answered "Cancel" by the test).
    EXPECT_EQ(app.quitStep(), Step::none);
    EXPECT_EQ(shown.titles.join(QStringLiteral(", ")),
              RidgeloomMacApp::quitQuestionTitle + QStringLiteral(", A Notice, Garmin Import"));
    EXPECT_FALSE(view->model().importState().fields().isImporting);

    // Asked again, then quit without the changes: what waits for the answer is refused, and so is every kind of
    // question asked after.
    shown.titles.clear();
    const size_t before = persistenceLines(PersistentLogger::shared(), "[App] ").size();
    app.quit();
    app.mainWindow()->findChild<QPushButton*>(RidgeloomMacApp::stopWaitingName)->click();
    ASSERT_EQ(app.quitStep(), Step::askingAboutChanges);
    dialogs.notify(QStringLiteral("A Waiting Notice"), QStringLiteral("Told."));
    EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("A Waiting Notice")});
    clickButton(app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("quitQuestion")),
                RidgeloomMacApp::quitWithoutSavingTitle);
    ASSERT_EQ(app.quitStep(), Step::ending);
    EXPECT_TRUE(Questions::waiting().isEmpty());
    // Each answers at once, without a loop of its own.
    EXPECT_TRUE(QCoro::waitFor(dialogs.chooseFiles(QStringLiteral("Pick files"), {QStringLiteral("GPX files (*.gpx)")})).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(
        dialogs.chooseFolder(QStringLiteral("Pick a folder"), QStringLiteral("Choose"), ActionDialogs::FileUse::exporting)));
    EXPECT_FALSE(QCoro::waitFor(
        dialogs.chooseSaveFile(QStringLiteral("a.json"), QStringLiteral("Save as"), {QStringLiteral("JSON (*.json)")})));
    dialogs.showMessage(QStringLiteral("A Message"), QStringLiteral("Said."));
    EXPECT_FALSE(QCoro::waitFor(dialogs.confirmWithOption(QStringLiteral("A Confirmation"), QStringLiteral("Go?"),
                                                          QStringLiteral("Also"), QStringLiteral("Go"), QStringLiteral("Cancel"))));
    EXPECT_FALSE(QCoro::waitFor(dialogs.chooseFromList(QStringLiteral("A Choice"), QStringLiteral("Which?"),
                                                       {{QStringLiteral("One"), 1}}, QStringLiteral("Choose"),
                                                       QStringLiteral("Cancel"))));
    dialogs.notify(QStringLiteral("A Notice"), QStringLiteral("Told."));
    QApplication::processEvents();
    EXPECT_EQ(shown.titles.join(QStringLiteral(", ")), RidgeloomMacApp::quitQuestionTitle);
    const auto said = linesSince(before, "[App] ");
    for (const char* title : {"A Waiting Notice", "Pick files", "Pick a folder", "Save as", "A Message", "A Confirmation",
                              "A Choice", "A Notice"})
        EXPECT_TRUE(contains(said, "\u201C" + std::string(title) + "\u201D not asked: the quit stopped it")) << title;
    ASSERT_TRUE(other.exec("COMMIT"));
}

// A second signal while the quit ends (the session insists) ends the last save's wait for another program's
// lock at once: the save is not tried again, and what it could not keep is told on standard error and in the log.
TEST(RidgeloomMacApp, ASecondSignalEndsTheLastSavesWaitAtOnce)
{
    using Step = RidgeloomMacApp::QuitStep;
    ASSERT_TRUE(lockWaitsSeen);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    ChangeWaitingForLock locked(path, "waits for the lock");
    auto& [app, context, other] = locked;
    const QuitSignals quitSignals([&app] { app.quitWithoutAsking(); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quitStep() == Step::ending; }));

    // The second signal comes once the last save waits for the lock (here from a thread of its own, whose
    // handler runs as it raises it); the other program keeps the lock until the save has given up.
    const std::thread::id saving = std::this_thread::get_id();
    const int sleptBefore = test::LockWaits::sleepsOn(saving);
    std::promise<int> signalled;
    std::thread second([&] {
        EXPECT_TRUE(test::LockWaits::waitForSleepAfter(saving, sleptBefore)) << "the last save never waited for the lock";
        const int slept = test::LockWaits::sleepsOn(saving);
        EXPECT_EQ(::raise(SIGTERM), 0);
        signalled.set_value(slept);
    });
    testing::internal::CaptureStderr();
    const int status = app.exitStatusAfterLastSave();
    const std::string told = testing::internal::GetCapturedStderr();
    second.join();
    const int sleptAtSignal = signalled.get_future().get();
    // The pause under way when the signal came ends; no other begins.
    EXPECT_LE(test::LockWaits::sleepsOn(saving) - sleptAtSignal, 1);
    EXPECT_EQ(status, 1);
    const std::string lost = "Ridgeloom could not save your latest changes before quitting. Another program kept the "
                             "activity store busy. Lost: 1 change made in this session.";
    EXPECT_NE(told.find(lost + "\n"), std::string::npos) << told;
    EXPECT_TRUE(contains(persistenceLines(PersistentLogger::shared()), lost));
    ASSERT_TRUE(other.exec("COMMIT"));
}

TEST(RidgeloomMacApp, LogLevelBinding)
{
    UserDefaults::shared().remove(QStringLiteral("logLevel"));
    EXPECT_EQ(RidgeloomMacApp::logLevel(), QStringLiteral("INFO"));
    RidgeloomMacApp::setLogLevel(QStringLiteral("DEBUG"));
    EXPECT_EQ(RidgeloomMacApp::logLevel(), QStringLiteral("DEBUG"));
    UserDefaults::shared().remove(QStringLiteral("logLevel"));
}

TEST(RidgeloomMacApp, SettingsOpensDiagnosticsAndDeleteAllResetsTheSidebar)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ASSERT_TRUE(ctx.insert(ride));
    ASSERT_TRUE(ctx.save());
    auto& main = static_cast<MacMainView*>(app.mainWindow())->model();
    main.loadYearSummaries();
    main.setSelectedRides({ride->persistentModelID()});
    ASSERT_EQ(main.totalActivityCount(), 1);

    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    emit settings->openDiagnosticsRequested();
    EXPECT_NE(qobject_cast<MacDiagnosticsView*>(app.windows().window(RidgeloomMacApp::diagnosticsIdentifier)), nullptr);

    ASSERT_TRUE(settings->model().deleteAllActivities([](const QString&, const QString&) { return true; }));
    EXPECT_TRUE(main.selectedRides().empty());
    EXPECT_EQ(main.totalActivityCount(), 0);
}

// Delete All waits for an import. While one runs, its button is disabled with a line under it saying why, and
// the action itself deletes nothing; an import that starts while its question is open stops the deletion. Each
// import's summary counts what the store then holds.
TEST(RidgeloomMacApp, DeleteAllIsNotOfferedWhileAnImportRunsAndDeletesNothingItDidNotName)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    for (int i = 0; i < 5; ++i) (void)storedRide(ctx, 1.6e9 + i * 86400.0, "");
    ASSERT_TRUE(ctx.save());
    app.showMainWindow();
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }, 60000));
    auto dialogs = std::make_shared<test::ScriptedDialogs>();
    view->useActionDialogs(dialogs);
    // An archive of 40 activities, as a bulk import takes it.
    const auto pick = [&](const QString& name, double anchor) {
        return QStringList{test::zipFiles(QDir(dir.path()), name + QStringLiteral(".zip"),
                                          test::manyRides(40, Date::fromTimeIntervalSince1970(anchor)))};
    };
    QAction* zip = view->importMenu()->actions().value(2);
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->text(), QStringLiteral("Import from ZIP\u2026"));
    const auto stored = [&] { return ctx.fetchCount<PersistedRide>().value(); };
    // The summaries raised so far.
    const auto summaries = [&] { return view->model().queuedAlertMessages().filter(QStringLiteral("Imported ")); };
    const auto importEnded = [&](int runs) {
        const bool ended = QTest::qWaitFor(
            [&] { return !view->model().importState().fields().isImporting && summaries().size() == runs; }, 60000);
        EXPECT_TRUE(ended) << view->model().queuedAlertMessages().join(QLatin1Char('|')).toStdString();
        return ended;
    };

    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    auto* deleteAll = settings->findChild<QPushButton*>(QStringLiteral("deleteAllActivities"));
    auto* why = settings->findChild<QLabel*>(QStringLiteral("deleteAllUnavailable"));
    ASSERT_TRUE(deleteAll && why);
    EXPECT_TRUE(deleteAll->isEnabled());
    EXPECT_FALSE(why->isVisible());
    int asked = 0;
    std::function<void()> whileAsked;
    settings->setConfirmation([&](const QString&, const QString&) -> QCoro::Task<bool> {
        ++asked;
        if (whileAsked) whileAsked();
        co_return true;
    });

    bool seen = false;
    const QMetaObject::Connection duringImport =
        QObject::connect(&view->model().importState(), &ImportState::changed, settings, [&] {
            if (!view->model().importState().fields().isImporting || seen) return;
            seen = true;
            EXPECT_FALSE(deleteAll->isEnabled());
            EXPECT_TRUE(why->isVisible());
            EXPECT_EQ(why->text(), QStringLiteral("Not available while an import runs: the activities it stores would be "
                                                  "deleted with the others."));
            EXPECT_FALSE(settings->model().deleteAllActivities([](const QString&, const QString&) { return true; }));
            settings->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/settings-delete-all-during-import.png"));
        });
    dialogs->files.push_back(pick(QStringLiteral("first"), 1.61e9));
    zip->trigger();
    ASSERT_TRUE(importEnded(1));
    QObject::disconnect(duringImport);
    EXPECT_TRUE(seen);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(stored(), 45);
    EXPECT_TRUE(summaries().value(0).startsWith(QStringLiteral("Imported 40 activities.")));
    EXPECT_TRUE(deleteAll->isEnabled());
    EXPECT_FALSE(why->isVisible());

    // The question is open when an import starts: nothing is deleted, and the window says why.
    whileAsked = [&] {
        dialogs->files.push_back(pick(QStringLiteral("second"), 1.62e9));
        zip->trigger();
    };
    deleteAll->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(settings->model().deleteAllFailure(),
              QStringLiteral("The activities were not deleted: an import started while the question was open."));
    EXPECT_EQ(stored(), 45);
    ASSERT_TRUE(importEnded(2));
    EXPECT_EQ(stored(), 85);
    EXPECT_TRUE(summaries().value(1).startsWith(QStringLiteral("Imported 40 activities.")));

    // With no import, Delete All deletes the activities it named.
    whileAsked = nullptr;
    deleteAll->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(settings->model().deleteAllFailure());
    EXPECT_EQ(stored(), 0);
}

// A question a run asks while Delete All asks waits for its answer, and the answer is acted on before it shows: the
// Garmin import's question waits behind "Delete All Activities?", which deletes the activities it named as it is
// answered; then the Garmin question shows, and "Import" imports into the emptied store.
TEST(RidgeloomMacApp, DeleteAllAnsweredWhileARunsQuestionWaitsDeletesBeforeThatQuestionShows)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    for (int i = 0; i < 40; ++i) (void)storedRide(ctx, 1.6e9 + i * 86400.0, "");
    ASSERT_TRUE(ctx.save());
    app.showMainWindow();
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }, 60000));
    GarminRecordsHeld garmin(view, dir);
    ASSERT_EQ(garmin.runs(), 1); // reading the records
    // The uploaded archive holds one activity (it is read only once the import is confirmed).
    const QDir uploaded(dir.filePath(QStringLiteral("garmin/DI_CONNECT/DI-Connect-Uploaded-Files")));
    const QString zip = test::zipFiles(QDir(dir.filePath(QStringLiteral("zips"))), QStringLiteral("one.zip"),
                                       {{QStringLiteral("ride.gpx"), test::gpxFile(Date(1.7e9))}});
    ASSERT_TRUE(QFile::remove(uploaded.filePath(QStringLiteral("a.zip"))));
    ASSERT_TRUE(QFile::copy(zip, uploaded.filePath(QStringLiteral("a.zip"))));
    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    auto* deleteAll = settings->findChild<QPushButton*>(QStringLiteral("deleteAllActivities"));
    ASSERT_TRUE(deleteAll && deleteAll->isEnabled());

    // The records are read once Delete All asks; it is answered once the Garmin question waits behind it.
    const QString deleteAllTitle = QStringLiteral("Delete All Activities?");
    const QString garminTitle = QStringLiteral("Garmin Import");
    test::ShownDialogs shown({deleteAllTitle, garminTitle});
    QStringList asked;
    QTimer whileAsked;
    QPointer<QMessageBox> question, garminQuestion;
    int64_t storedAsTheGarminQuestionShows = -1;
    QObject::connect(&whileAsked, &QTimer::timeout, &app, [&] {
        if (!Questions::waiting().contains(garminTitle)) return;
        whileAsked.stop();
        asked = Questions::waiting();
        clickButton(question, QStringLiteral("Delete All"));
    });
    shown.onShow = [&](QDialog* dialog) {
        if (dialog->windowTitle() == garminTitle) {
            garminQuestion = qobject_cast<QMessageBox*>(dialog);
            if (const auto n = ctx.fetchCount<PersistedRide>()) storedAsTheGarminQuestionShows = *n;
        }
        if (dialog->windowTitle() != deleteAllTitle) return;
        question = qobject_cast<QMessageBox*>(dialog);
        garmin.records.release();
        whileAsked.start(0);
    };
    deleteAll->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return garminQuestion && garminQuestion->isVisible(); }, 60000));
    EXPECT_EQ(asked, QStringList{garminTitle});
    EXPECT_EQ(storedAsTheGarminQuestionShows, 0);
    EXPECT_FALSE(settings->model().deleteAllFailure());

    clickButton(garminQuestion, QStringLiteral("Import"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return garmin.runs() == 0 && !view->model().importState().fields().isImporting; }, 60000));
    EXPECT_EQ(view->model().importState().fields().importCount, 1);
    EXPECT_EQ(ctx.fetchCount<PersistedRide>().value(), 1);
    EXPECT_EQ(shown.titles.mid(0, 2), (QStringList{deleteAllTitle, garminTitle}));
}

// A tool window closed while its question waits behind another window's takes the question with it: the process goes
// on, nothing of the question is acted on, and nothing of the window runs after it has gone.
TEST(RidgeloomMacApp, ClosingAToolWindowWhoseQuestionWaitsActsOnNothing)
{
    ThreeYears t;
    ASSERT_NE(t.view, nullptr);
    RidgeloomMacApp& app = t.app;
    MacMainView* view = t.view;
    auto& ctx = app.modelContainer().mainContext();
    PersistentLogger::shared().log(PersistentLogger::Level::info, QStringLiteral("App"), QStringLiteral("a line to keep"));
    const auto logFiles = [] {
        int n = 0;
        for (PersistentLogger::Platform p : PersistentLogger::allPlatforms)
            n += int(PersistentLogger::shared().logFiles(p).size());
        return n;
    };
    ASSERT_GT(logFiles(), 0);

    // An alert of the main window is on screen: what a tool window asks waits behind it.
    auto* onScreen = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Import Complete"), QStringLiteral("Imported."),
                                     QMessageBox::Ok, view);
    onScreen->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(Questions::open(*onScreen));

    const struct {
        const char* window;
        QString identifier;
        QString button;
        bool byName;
        QString question;
        std::function<void(QWidget*)> close;
    } cases[] = {
        {"Settings, closed by Ctrl+W", QStringLiteral("settings"), QStringLiteral("deleteAllActivities"), true,
         QStringLiteral("Delete All Activities?"),
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier); }},
        {"Diagnostics, closed by Escape", RidgeloomMacApp::diagnosticsIdentifier, QStringLiteral("Delete All"), false,
         QStringLiteral("Delete all log files?"), [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"Map-Match Debug, closed by its window", RidgeloomMacApp::mapMatchDebugIdentifier, QStringLiteral("chooseFolder"),
         true, QStringLiteral("Choose"), [](QWidget* w) { w->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        if (c.identifier == QStringLiteral("settings")) app.openSettings();
        else app.openWindow(c.identifier);
        QPointer<QWidget> window = app.windows().window(c.identifier);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QPushButton* button = nullptr;
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if ((c.byName ? b->objectName() : b->text()) == c.button) button = b;
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(Questions::waiting(), QStringList{c.question});
        c.close(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 30000));
        QApplication::processEvents();
        EXPECT_TRUE(Questions::waiting().isEmpty());
        EXPECT_EQ(ctx.fetchCount<PersistedRide>().value(), 3);
        EXPECT_GT(logFiles(), 0);
    }
    EXPECT_TRUE(onScreen->isVisible());
    onScreen->accept();
}

// A folder picked for an export while a run's question waits starts the export at once, before that question shows.
TEST(RidgeloomMacApp, AnExportFolderPickedWhileAnotherQuestionWaitsStartsTheExportAtOnce)
{
    ThreeYears t;
    ASSERT_NE(t.view, nullptr);
    QTemporaryDir target;
    test::ShownDialogs shown({QStringLiteral("Garmin Import")});
    QPointer<QFileDialog> chooser;
    shown.onShow = [&](QDialog* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) chooser = files;
    };
    ASSERT_TRUE(exportAllYears(t.view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooser && chooser->isVisible(); }, 30000));
    // A run asks meanwhile: its question waits for the chooser.
    auto* waiting = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Garmin Import"), QStringLiteral("Import now?"),
                                    QMessageBox::Ok, t.view);
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(Questions::open(*waiting));
    EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Garmin Import")});

    chooser->setDirectory(target.path());
    chooser->selectFile(target.path());
    static_cast<QDialog*>(chooser.data())->accept(); // the dialog's own accept, as its button does
    // As the answer is given: the export runs, and the question that waited has not shown yet.
    EXPECT_TRUE(t.view->model().exportState().fields().isExporting);
    EXPECT_FALSE(waiting->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->isVisible(); }, 30000));
    waiting->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.view->model().exportState().fields().isExporting; }, 60000));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 3);
}

// Ctrl+W and Escape close the tool windows; Ctrl+Q closes every window, and the main window comes back with
// the size and sidebar width it was left with.
TEST(RidgeloomMacApp, KeysCloseWindowsAndTheMainWindowStateIsKept)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    UserDefaults::shared().remove(QStringLiteral("mainWindowGeometry"));
    UserDefaults::shared().remove(QStringLiteral("mainWindowSplitter"));
    {
        RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
        app.showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
        const QSize firstSize = app.mainWindow()->size();
        EXPECT_EQ(firstSize, QSize(1100, 720));
        app.mainWindow()->resize(1000, 650);
        auto* split = app.mainWindow()->findChild<QSplitter*>(QStringLiteral("mainSplit"));
        ASSERT_NE(split, nullptr);
        split->setSizes({320, 680});

        const std::pair<QString, QKeyCombination> closers[] = {
            {QStringLiteral("settings"), Qt::CTRL | Qt::Key_W},
            {RidgeloomMacApp::diagnosticsIdentifier, QKeyCombination(Qt::Key_Escape)},
            {RidgeloomMacApp::mapMatchDebugIdentifier, Qt::CTRL | Qt::Key_W},
        };
        for (const auto& [identifier, keys] : closers) {
            SCOPED_TRACE(identifier.toStdString());
            if (identifier == QStringLiteral("settings"))
                app.openSettings();
            else
                app.openWindow(identifier);
            QPointer<QWidget> window = app.windows().window(identifier);
            ASSERT_NE(window, nullptr);
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, keys.key(), keys.keyboardModifiers());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window; })); // closed and deleted
        }

        app.openSettings();
        auto* quit = app.mainWindow()->findChild<QAction*>(QStringLiteral("quitAction"));
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        quit->trigger();
        EXPECT_FALSE(app.mainWindow()->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app.windows().window(QStringLiteral("settings")); }));
    }
    RidgeloomMacApp again(makeContainer(path, PersistentLogger::shared()));
    again.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.mainWindow()));
    EXPECT_EQ(again.mainWindow()->size(), QSize(1000, 650));
    EXPECT_EQ(again.mainWindow()->findChild<QSplitter*>(QStringLiteral("mainSplit"))->sizes().value(0), 320);
}

// The main window with activities and every tool window at its default size, drawn offscreen: no text is cut
// short. The images are kept beside the test for a look.
TEST(RidgeloomMacApp, WindowsShowEveryTextWhole)
{
    QTemporaryDir dir;
    UserDefaults::shared().remove(QStringLiteral("mainWindowGeometry"));
    UserDefaults::shared().remove(QStringLiteral("mainWindowSplitter"));
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const char* types[] = {"cycling", "running", "hiking", "walking", "mountainBiking"};
    const char* cities[] = {"Boulder", "Chautauqua Park", "Flagstaff Mountain Open Space", "Golden", "Lyons"};
    std::vector<data::PersistentIdentifier> ids;
    for (int i = 0; i < 12; ++i) {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date::fromTimeIntervalSince1970(now - i * 86400.0 * 40));
        ride->setDistance(12000 + i * 3100);
        ride->setDuration(3600 + i * 300);
        ride->setElevationGain(120 + i * 40);
        ride->setAverageHeartRate(i % 3 ? 135 + i : 0);
        ride->setMaxHeartRate(i % 3 ? 170 + i : 0);
        ride->setActivityType(std::string(types[i % 5]));
        ride->setCity(std::string(cities[i % 5]));
        ASSERT_TRUE(ctx.insert(ride));
        ids.push_back(ride->persistentModelID());
    }
    ASSERT_TRUE(ctx.save());

    const auto check = [](QWidget* window, const QString& name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The detail pane of a single selection is drawn once its ride has loaded.
        if (auto* main = qobject_cast<MacMainView*>(window); main && main->rideDetail()) {
            ASSERT_TRUE(main->rideDetail()->model().waitForLoad());
        }
        QCoreApplication::processEvents();
        const std::vector<std::string> clipped = test::clippedTextsOnceLaidOut(window);
        const QImage shot = window->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/") + name + QStringLiteral(".png"));
        EXPECT_EQ(clipped, std::vector<std::string>{}) << name.toStdString();
    };

    // German dates and names are longer: the window is drawn under both locales.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    app.showMainWindow();
    auto* main = static_cast<MacMainView*>(app.mainWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->model().hasLoaded() && !main->model().selectedRides().empty(); }));
    main->sidebarList()->viewport()->update();
    check(main, QStringLiteral("window-main-one-activity-de"));
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    main->sidebarList()->viewport()->update();
    main->model().setSelectedRides({ids[1]});
    check(main, QStringLiteral("window-main-one-activity"));
    QLocale::setDefault(before);
    main->model().setSelectedRides({ids[0], ids[1], ids[2]});
    test::showFields(main->model().detectionState(), [](DetectionFields& a) {
        a.isBatchDetecting = true;
        a.batchTask.emplace();
        a.batchTotal = 3;
        a.batchCurrent = 1;
        a.batchProgress = QStringLiteral("Detecting 1 of 3\u2026");
    });
    check(main, QStringLiteral("window-main-three-activities"));
    test::showFields(main->model().detectionState(), [](DetectionFields& a) { a.isBatchDetecting = false; });

    app.openSettings();
    check(app.windows().window(QStringLiteral("settings")), QStringLiteral("window-settings"));
    app.openWindow(RidgeloomMacApp::diagnosticsIdentifier);
    check(app.windows().window(RidgeloomMacApp::diagnosticsIdentifier), QStringLiteral("window-diagnostics"));
    app.openWindow(RidgeloomMacApp::mapMatchDebugIdentifier);
    check(app.windows().window(RidgeloomMacApp::mapMatchDebugIdentifier), QStringLiteral("window-map-match-debug"));
}

TEST(RidgeloomMacApp, ChangedSettingsReachTheShownActivity)
{
    QTemporaryDir dir;
    RidgeloomMacApp app(makeContainer(dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString(), PersistentLogger::shared()));
    auto& ctx = app.modelContainer().mainContext();
    auto ride = std::make_shared<PersistedRide>();
    ASSERT_TRUE(ctx.insert(ride));
    ASSERT_TRUE(ctx.save());
    auto* window = static_cast<MacMainView*>(app.mainWindow());
    window->model().loadYearSummaries();
    window->model().setSelectedRides({ride->persistentModelID()});
    QApplication::processEvents();
    MacRideDetailView* pane = window->rideDetail();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->model().waitForLoad());

    app.openSettings();
    auto* settings = qobject_cast<MacSettingsView*>(app.windows().window(QStringLiteral("settings")));
    ASSERT_NE(settings, nullptr);
    const bool cadence = settings->model().showCadenceOnChart();
    settings->model().setShowCadenceOnChart(!cadence);
    EXPECT_EQ(pane->chart()->model().inputs().showCadence, !cadence);
    settings->model().setShowCadenceOnChart(cadence);
    EXPECT_EQ(pane->chart()->model().inputs().showCadence, cadence);
}

// A store file that cannot be written (mode 0444, its folder writable) opens for reading, is warned about at start
// as a store that cannot be opened is, and the quit box names that reason instead of another program's lock.
TEST(MakeContainer, StoreFileThatCannotBeWrittenIsWarnedAboutAtStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                      QFileDevice::ExeOther));
    const QString path = dir.filePath(QStringLiteral("Ridgeloom.store"));
    {
        PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs1"))});
        auto made = makeContainer(path.toStdString(), logger);
        ASSERT_EQ(made.kind, StoreKind::local);
        storedRide(made.container->mainContext(), 1717228800, "kept");
        ASSERT_TRUE(made.container->mainContext().save());
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));

    PersistentLogger logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs2"))});
    MadeContainer made;
    {
        const AsOrdinaryUser user;
        made = makeContainer(path.toStdString(), logger);
    }
    EXPECT_EQ(made.kind, StoreKind::readOnly);
    const auto warnings = persistenceLines(logger, "[WARN] [Persistence] ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Local store " + path.toStdString() +
                               " can be read but not written; changes of this launch will not be saved");

    RidgeloomMacApp app(std::move(made));
    const auto warning = app.startupWarning();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->first, QStringLiteral("Activities Will Not Be Saved"));
    EXPECT_TRUE(warning->second.startsWith(QStringLiteral("Ridgeloom can read its activity store but cannot write to it")));
    EXPECT_TRUE(warning->second.contains(QStringLiteral("\u201C") + path + QStringLiteral("\u201D")));
    app.showMainWindow();
    app.showStartupWarning();
    auto* box = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("startupWarning"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    box->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-read-only-store-warning.png"));

    // What is stored still reads; a change is not kept, and the quit box says why.
    auto rides = app.modelContainer().mainContext().fetch<PersistedRide>();
    ASSERT_TRUE(rides);
    ASSERT_EQ(rides->size(), 1u);
    rides->front()->setNotes("changed");
    const auto saved = app.saveBeforeExit(0);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), QStringLiteral(
        "Ridgeloom could not save your latest changes before quitting. The activity store cannot be written."));
}

// The quit box names each kind of failed save once, in the words every failed save uses; the store's own words
// are left to the log.
TEST(RidgeloomMacApp, QuitBoxNamesTheRealReasonOfAFailedSave)
{
    const struct {
        int code;
        QString reason;
    } cases[] = {
        {SQLITE_BUSY, QStringLiteral(" Another program kept the activity store busy.")},
        {SQLITE_FULL, QStringLiteral(" The disk is full.")},
        {SQLITE_READONLY_DBMOVED, QStringLiteral(" The activity store cannot be written.")},
        {SQLITE_IOERR_WRITE, QStringLiteral(" The disk could not be read or written.")},
        {SQLITE_CORRUPT, QStringLiteral(" The activity store is damaged.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RidgeloomMacApp::quitSaveFailureText({c.code, "the store's words"}),
                  QStringLiteral("Ridgeloom could not save your latest changes before quitting.") + c.reason);
}

// A damaged page of the activities table is found by the check at start and said once in this launch, with what
// keeps the rest; every read that meets the page later goes to the log only.
TEST(RidgeloomMacApp, DamagedActivitiesTableIsToldOncePerLaunch)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    std::vector<data::PersistentIdentifier> ids;
    {
        auto made = makeContainer(path, PersistentLogger::shared());
        // Long notes spread the rows over several leaf pages.
        for (int i = 0; i < 60; ++i)
            ids.push_back(storedRide(made.container->mainContext(), 1717228800 + i * 86400.0, std::string(400, 'n'))
                              ->persistentModelID());
        ASSERT_TRUE(made.container->mainContext().save());
    }
    test::damagePage(path, "PersistedRide", "leaf");

    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    app.showMainWindow();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alert = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("readFailedAlert"));
            return alert && alert->isVisible();
        },
        60000));
    EXPECT_EQ(alert->windowTitle(), RidgeloomMacApp::readFailedTitle);
    EXPECT_TRUE(alert->text().startsWith(QStringLiteral("Ridgeloom could not read part of its activity store")));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("Export All")));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("Import Ridgeloom Format")));
    // What could not be read closes the text.
    EXPECT_TRUE(alert->text().contains(QStringLiteral("The activity store's tables failed their check: ")) ||
                alert->text().contains(QStringLiteral(" could not be read: ")))
        << alert->text().toStdString();
    alert->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-read-failed-alert.png"));

    int unreadable = 0;
    for (const auto& id : ids)
        if (!app.modelContainer().mainContext().model<PersistedRide>(id)) ++unreadable;
    EXPECT_GT(unreadable, 0);
    EXPECT_LT(unreadable, int(ids.size()));
    QApplication::processEvents();
    EXPECT_EQ(app.mainWindow()->findChildren<QMessageBox*>(QStringLiteral("readFailedAlert")).size(), 1);
    EXPECT_GE(persistenceLines(PersistentLogger::shared(), "[ERROR] [Persistence] ").size(), size_t(unreadable));
}

// Another connection keeps the store from being read for longer than the check at start waits: the check found
// nothing, so nothing is said to be damaged, and the log says the tables were not checked.
TEST(RidgeloomMacApp, AStoreTooBusyToCheckIsNotToldDamaged)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    auto made = makeContainer(path, PersistentLogger::shared());
    (void)storedRide(made.container->mainContext(), 1717228800, "kept");
    ASSERT_TRUE(made.container->mainContext().save());
    const std::string notChecked = "The activity store's tables were not checked: database is locked";
    const auto toldBefore = [&] {
        const auto lines = persistenceLines(PersistentLogger::shared(), "[WARN] [Persistence] ");
        return std::count(lines.begin(), lines.end(), notChecked);
    }();

    test::PendingLock lock(path);
    RidgeloomMacApp app(std::move(made));
    app.showMainWindow();
    QMessageBox* alert = nullptr;
    bool logged = false;
    // Held until the check has ended, one way or the other.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alert = app.mainWindow()->findChild<QMessageBox*>(QStringLiteral("readFailedAlert"));
            const auto lines = persistenceLines(PersistentLogger::shared(), "[WARN] [Persistence] ");
            logged = std::count(lines.begin(), lines.end(), notChecked) > toldBefore;
            return alert != nullptr || logged;
        },
        60000));
    // The first load counted the activity all the same: the window's own connection reads already.
    auto* view = qobject_cast<MacMainView*>(app.mainWindow());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().hasLoaded(); }, 60000));
    EXPECT_EQ(view->model().totalActivityCount(), 1);
    lock.release();
    EXPECT_EQ(alert, nullptr) << alert->text().toStdString();
    EXPECT_TRUE(logged);
}

// Export All of a store with a damaged page of its activities table, through the application's own window and
// menus: the archives by year and the GPX files hold every activity that reads, and "Export Complete" counts them
// and names the ones that do not.
TEST(RidgeloomMacApp, ExportAllOfADamagedStoreWritesWhatReadsAndNamesTheRest)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    const int thisYear = QDate::currentDate().year();
    {
        auto made = makeContainer(path, PersistentLogger::shared());
        // Last year's rows first, so they take the table's first pages.
        for (const int year : {thisYear - 1, thisYear}) {
            const QDateTime january(QDate(year, 1, 2), QTime(6, 0));
            for (int i = 0; i < 20; ++i)
                (void)storedRide(made.container->mainContext(), double(january.toSecsSinceEpoch()) + i * 86400.0,
                                 std::string(400, 'n'));
        }
        ASSERT_TRUE(made.container->mainContext().save());
    }
    test::damagePage(path, "PersistedRide", "leaf");

    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    const auto [view, readAlert] = showWithReadAlert(app);
    ASSERT_NE(readAlert, nullptr);
    readAlert->accept();
    auto dialogs = std::make_shared<test::ScriptedDialogs>();
    view->useActionDialogs(dialogs);

    const QString archives = dir.filePath(QStringLiteral("archives"));
    const QString archiveText = exportAll(*view, *dialogs, "Ridgeloom Format", archives,
                                          QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-export-all-archive.png"));
    const QString gpx = dir.filePath(QStringLiteral("gpx"));
    const QString gpxText =
        exportAll(*view, *dialogs, "GPX Format", gpx, QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-export-all-gpx.png"));

    // What the store can read, asked one activity at a time.
    std::map<int, int> readable; // by year
    int unreadable = 0;
    {
        data::Database db;
        ASSERT_TRUE(db.open(path));
        data::Statement ids(db, "SELECT id, \"date\" FROM \"PersistedRide\" INDEXED BY \"PersistedRide_deletedAt_date\"");
        while (ids.step() == SQLITE_ROW) {
            const Date date(ids.columnDouble(1));
            if (app.modelContainer().mainContext().existingModel({&PersistedRide::entity(), ids.columnInt(0)}))
                ++readable[DateText::localDateTime(date).date().year()];
            else
                ++unreadable;
        }
    }
    ASSERT_GT(unreadable, 0);
    const int readableCount = readable[thisYear - 1] + readable[thisYear];
    EXPECT_EQ(readableCount + unreadable, 40);
    const QString said = QStringLiteral("Exported ") + QString::number(readableCount) + QStringLiteral(" activities. Left out ") +
                         QString::number(unreadable) + (unreadable == 1 ? QStringLiteral(" activity: ") : QStringLiteral(" activities: ")) +
                         QStringLiteral("The activity of ");
    EXPECT_TRUE(archiveText.startsWith(said)) << archiveText.toStdString();
    EXPECT_TRUE(gpxText.startsWith(said)) << gpxText.toStdString();
    const auto archived = [](const QString& file) {
        QFile json(file);
        return json.open(QIODevice::ReadOnly) ? int(RideArchiveImporter::decode(json.readAll().toStdString()).rides.size())
                                              : -1;
    };
    for (const int year : {thisYear - 1, thisYear}) {
        const QString file = archives + QStringLiteral("/Ridgeloom_") + QString::number(year) + QStringLiteral(".json");
        EXPECT_EQ(archived(file), readable[year]) << year;
        std::cout << "  " << QFileInfo(file).fileName().toStdString() << ": " << archived(file) << " activities\n";
    }
    const int gpxFiles = int(QDir(gpx + QStringLiteral("/RidgeloomExport/activities")).entryList(QDir::Files).size());
    EXPECT_EQ(gpxFiles, readableCount);
    std::cout << "  Ridgeloom Format, Export All: " << archiveText.toStdString() << "\n  GPX, Export All: "
              << gpxText.toStdString() << "\n  GPX files: " << gpxFiles << "\n";
}

// A damaged store with a change whose save failed: the sidebar still lists every activity the store holds (each
// it cannot read as such) and counts them all, and Export All writes every one that reads and names the rest. The
// start alert, and the quit question when a save met the damage, tell the way back to a whole store, naming its file.
TEST(RidgeloomMacApp, ADamagedStoreWithAChangeWaitingStillListsAndExportsEveryActivity)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    storeSixtyDamaged(path);
    RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
    const auto [view, alert] = showWithReadAlert(app);
    ASSERT_NE(alert, nullptr);
    const QString wayBack = RidgeloomMacApp::damagedStoreWayBack(QString::fromStdString(path));
    for (const char* step : {"Export All", "Quit Ridgeloom", "Move the store file", "Start Ridgeloom again",
                             "Import Ridgeloom Format"})
        EXPECT_TRUE(wayBack.contains(QLatin1String(step))) << step;
    EXPECT_TRUE(wayBack.contains(QString::fromStdString(path)));
    EXPECT_TRUE(alert->text().contains(wayBack));
    alert->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-way-back-alert.png"));
    alert->accept();
    const data::DataError damage{SQLITE_CORRUPT, "database disk image is malformed"};
    EXPECT_TRUE(RidgeloomMacApp::quitQuestionText(damage).endsWith(
        RidgeloomMacApp::damagedStoreWayBack(QString::fromStdString(defaultStorePath()))));
    EXPECT_FALSE(RidgeloomMacApp::quitQuestionText({SQLITE_FULL, "database or disk is full"}).contains(QStringLiteral("Move the store file")));

    // A change the store does not take: it waits in the context.
    data::ModelContext& context = app.modelContainer().mainContext();
    const auto selected = view->model().selectedRides();
    ASSERT_EQ(selected.size(), 1u);
    auto ride = context.model<PersistedRide>(*selected.begin());
    ASSERT_NE(ride, nullptr);
    test::fillDisk(context);
    ride->setNotes(std::string(200'000, 'x'));
    ASSERT_FALSE(context.save());
    ASSERT_TRUE(context.hasChanges());
    // The years counted again, as after another program's commit.
    view->model().handleRemoteStoreChange();
    QApplication::processEvents();
    QAbstractItemModel* items = view->sidebarList()->model();
    ASSERT_EQ(items->rowCount(), 1);
    const QModelIndex year = items->index(0, 0);
    EXPECT_EQ(items->rowCount(year), 60);
    EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("60 activities"))) << view->visibleTexts().join(u'|').toStdString();
    view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-change-waiting.png"));

    auto dialogs = std::make_shared<test::ScriptedDialogs>();
    view->useActionDialogs(dialogs);
    const QString text = exportAll(*view, *dialogs, "Ridgeloom Format", dir.filePath(QStringLiteral("archives")),
                                   QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-change-waiting-export.png"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exported "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" Left out "))) << text.toStdString();
    std::cout << "  with a change waiting, Export All: " << text.toStdString() << "\n";
    test::makeRoom(context);
}

// With a damaged page of the activities table, the window lists every activity its counts include: one the store
// cannot read has a row that says so and cannot be selected, the footer's count is the number of rows, and the
// pane shows a ride that reads. Nothing is written, so a relaunch shows the same over the same store.
TEST(RidgeloomMacApp, ActivitiesTheStoreCannotReadAreListedAsSuch)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Ridgeloom.store")).toStdString();
    storeSixtyDamaged(path);

    for (const int launch : {1, 2}) {
        RidgeloomMacApp app(makeContainer(path, PersistentLogger::shared()));
        const auto [view, alert] = showWithReadAlert(app);
        ASSERT_NE(alert, nullptr) << launch;
        alert->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-table-alert-%1.png").arg(launch));
        alert->accept();

        QAbstractItemModel* items = view->sidebarList()->model();
        ASSERT_EQ(items->rowCount(), 1) << launch;
        const QModelIndex year = items->index(0, 0);
        ASSERT_EQ(items->rowCount(year), 60) << launch;
        int unreadable = 0;
        for (int r = 0; r < 60; ++r) {
            const QModelIndex row = items->index(r, 0, year);
            const QString shown = row.data().toString();
            EXPECT_FALSE(shown.isEmpty()) << launch << " row " << r;
            if (shown != QStringLiteral("Activity Could Not Be Read")) continue;
            ++unreadable;
            EXPECT_FALSE(row.flags() & Qt::ItemIsSelectable) << launch << " row " << r;
        }
        EXPECT_GT(unreadable, 0) << launch;
        EXPECT_LT(unreadable, 60) << launch;
        EXPECT_TRUE(view->visibleTexts().contains(QStringLiteral("60 activities"))) << launch;
        ASSERT_NE(view->rideDetail(), nullptr) << launch;
        EXPECT_TRUE(view->rideDetail()->model().waitForLoad());
        // Scrolled to the first row that cannot be read, for the picture.
        for (int r = 0; r < 60; ++r)
            if (items->index(r, 0, year).data().toString() == QStringLiteral("Activity Could Not Be Read")) {
                view->sidebarList()->scrollTo(items->index(r, 0, year));
                break;
            }
        QApplication::processEvents();
        view->grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/app-damaged-table-%1.png").arg(launch));
    }
    // The store still holds every activity: nothing was written over the damaged ones.
    data::Database db;
    ASSERT_TRUE(db.open(path));
    data::Statement count(db, "SELECT count(*) FROM \"PersistedRide\" WHERE \"deletedAt\" IS NULL");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.columnInt(0), 60);
}
