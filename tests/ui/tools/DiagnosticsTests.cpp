/*
 * Tests for the diagnostics log viewer. A fixture fills a temporary logs root with per-platform
 * session files and starts a logger that writes a computer session there. The tests then drive
 * DiagnosticsModel and MacDiagnosticsView over that logger: platform tabs and counts, file
 * selection, the search filter, copying, deleting and the fallback log folder. The static helpers
 * formatBytes, fileTitle and filterLines are checked on their own, without the fixture. The window
 * tests look up their widgets by type, or by object name, and await the view's coroutines with
 * QCoro::waitFor.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/defaults/UserDefaults.h"
#include "support/LayoutCheck.h"
#include "support/ModalDialogs.h"
#include "ui/tools/MacDiagnosticsView.h"

using namespace ridgeloom;
using Platform = PersistentLogger::Platform;

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the dir must come first: root and defaults
    // both call dir.filePath in their initialisers.
    QTemporaryDir dir;
    QString root = dir.filePath(QStringLiteral("Logs"));
    // The settings file lives inside the temporary dir, so each test starts with empty defaults
    // and leaves nothing behind.
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.conf"))};
    // The logger is held by pointer because SetUp must create it only after the log files below
    // have been written.
    std::unique_ptr<PersistentLogger> logger;

    void SetUp() override
    {
        // Only files named like logs count. Two session files and an empty notes file make the
        // three iPhone logs. The upper-case .LOG file and the dot-file in watchOS are expected to
        // be ignored, which is why the tests see 3 iPhone and 0 watch logs.
        write(QStringLiteral("iOS/session_2024-01-02_101500.log"), "phone ERROR one\nphone info two\n");
        write(QStringLiteral("iOS/session_2024-01-01_090000.log"), "older\n");
        write(QStringLiteral("iOS/notes_from_phone.log"), "");
        write(QStringLiteral("iOS/x.LOG"), "not listed");
        write(QStringLiteral("watchOS/.old.log"), "hidden");
        // The environment gets the logs root and the settings. The three other fields are left
        // empty.
        logger = std::make_unique<PersistentLogger>(PersistentLogger::Environment{root, {}, {}, {}, &defaults});
        logger->log(PersistentLogger::Level::error, "Test", "mac Error line");
        // Waiting lets the computer session file exist and hold this line before any test loads
        // the file list.
        logger->waitUntilIdle();
    }
    void write(const QString& relative, const QByteArray& text)
    {
        // The parent folder is created first, because QFile does not create missing directories.
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // ASSERT_TRUE in a void helper returns only from the helper. The test keeps going, but the
        // failure is still recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

} // namespace

// Sizes read as everywhere else in the application: decimal units in the locale's number format.
TEST(DiagnosticsModel, FormatBytes)
{
    // A German locale uses a comma as its decimal separator, so each size is checked in both
    // number formats.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Units are decimal: 1572864 bytes is 1.572864 MB, which rounds to 1.6 MB, and 1804038 bytes
    // is 1.804038 MB, which rounds to 1.8 MB.
    const struct {
        int64_t bytes;
        const char* us;
        const char* de;
    } cases[] = {
        {0, "0 bytes", "0 Bytes"},
        {812, "812 bytes", "812 Bytes"},
        {1804038, "1.8 MB", "1,8 MB"},
        {1572864, "1.6 MB", "1,6 MB"},
    };
    for (const auto& c : cases) {
        // Streaming the byte count tells which case failed.
        EXPECT_EQ(DiagnosticsModel::formatBytes(c.bytes, us), QString::fromUtf8(c.us)) << c.bytes;
        EXPECT_EQ(DiagnosticsModel::formatBytes(c.bytes, de), QString::fromUtf8(c.de)) << c.bytes;
    }
}

TEST(DiagnosticsModel, FileTitlesAndFilter)
{
    // The session prefix and the extension are dropped, and the remaining underscores become
    // spaces.
    EXPECT_EQ(DiagnosticsModel::fileTitle(QStringLiteral("/x/session_2024-01-02_101500.log")), QStringLiteral("2024-01-02 101500"));
    EXPECT_EQ(DiagnosticsModel::fileTitle(QStringLiteral("/x/notes_from_phone.log")), QStringLiteral("notes from phone"));
    // Matching ignores case. Blank and non-matching lines are dropped, and the kept lines are
    // joined without a final line break.
    const QString text = QStringLiteral("a ERROR\nb Error\n\nc fine\nd error");
    EXPECT_EQ(DiagnosticsModel::filterLines(text, QStringLiteral("error")), QStringLiteral("a ERROR\nb Error\nd error"));
    // An empty filter returns the text unchanged.
    EXPECT_EQ(DiagnosticsModel::filterLines(text, QString()), text);
    EXPECT_EQ(DiagnosticsModel::filterLines(text, QStringLiteral("zzz")), QString());
    // A filter every line passes leaves the text as it is, its last line break included.
    EXPECT_EQ(DiagnosticsModel::filterLines(QStringLiteral("an error\nerrors\n"), QStringLiteral("err")),
              QStringLiteral("an error\nerrors\n"));
    // Text made only of blank lines keeps nothing, whatever the filter.
    EXPECT_EQ(DiagnosticsModel::filterLines(QStringLiteral("\n\n"), QStringLiteral("x")), QString());
}

TEST_F(DiagnosticsTest, PlatformsFilesAndSelection)
{
    // The model reads the files through the fixture's logger and its root.
    DiagnosticsModel model(*logger);
    model.loadLogFiles();
    // After loading, the computer tab is chosen and its only file, the running session, is
    // selected.
    EXPECT_EQ(model.selectedPlatform(), Platform::macOS);
    ASSERT_EQ(model.logFiles().size(), 1);
    ASSERT_TRUE(model.selectedFile());
    EXPECT_TRUE(model.logContent().contains(QStringLiteral("mac Error line")));
    // Labels count the listed files: the two sessions plus the empty notes file.
    EXPECT_EQ(model.platformLabel(Platform::iOS), QStringLiteral("iPhone (3)"));
    EXPECT_EQ(model.platformLabel(Platform::watchOS), QStringLiteral("Apple Watch (0)"));
    EXPECT_EQ(model.platformLabel(Platform::macOS), QStringLiteral("Computer (1)"));

    // Switching tabs clears the selection, so no content is shown until a file is picked.
    model.setPlatform(Platform::iOS);
    EXPECT_FALSE(model.selectedFile()); // a switch selects nothing
    EXPECT_TRUE(model.logContent().isEmpty());
    ASSERT_EQ(model.logFiles().size(), 3);
    // Files are listed newest session first.
    EXPECT_TRUE(model.logFiles()[0].endsWith(QStringLiteral("session_2024-01-02_101500.log")));
    EXPECT_TRUE(model.logFiles()[1].endsWith(QStringLiteral("session_2024-01-01_090000.log")));

    model.selectFile(model.logFiles()[0]);
    model.setSearchText(QStringLiteral("error"));
    // The search is applied to the selected file. Only the ERROR line matches, and it comes back
    // without its line break.
    EXPECT_EQ(model.filteredContent(), QStringLiteral("phone ERROR one"));
    model.setSearchText(QStringLiteral("nothing matches"));
    // When nothing matches, the pane shows the placeholder text. Copying is still allowed because
    // the file has content, but the copied text is the empty filtered result.
    EXPECT_EQ(model.displayedText(), QStringLiteral("Empty log"));
    EXPECT_TRUE(model.canCopy());
    EXPECT_EQ(model.copyText(), QString());

    // Index 2 is the empty notes file, which follows the two sessions. An empty file cannot be
    // copied.
    model.selectFile(model.logFiles()[2]); // an empty file
    EXPECT_FALSE(model.canCopy());
    EXPECT_EQ(model.displayedText(), QStringLiteral("Empty log"));

    EXPECT_EQ(model.placeholder().first, QStringLiteral("Select a Log File"));

    // No watch log reaches this computer by itself: the empty tab says so, and where copied files would go.
    model.setPlatform(Platform::watchOS);
    EXPECT_TRUE(model.logFiles().isEmpty());
    // The placeholder is a title and an explanatory sentence.
    const auto [title, sentence] = model.placeholder();
    EXPECT_EQ(title, QStringLiteral("No Apple Watch Logs"));
    EXPECT_TRUE(sentence.contains(QStringLiteral("iCloud, which this computer does not have")));
    // The sentence names the watch folder under the logger's root, written with the platform's
    // native separators.
    EXPECT_TRUE(sentence.contains(QDir::toNativeSeparators(logger->logsRootDirectory() + QStringLiteral("/watchOS"))));
}

TEST_F(DiagnosticsTest, DeleteAllLeavesOnlyTheNewSession)
{
    DiagnosticsModel model(*logger);
    model.loadLogFiles();
    // Deleting everything removes the iPhone files and the old computer session. The logger then
    // starts a new session, so the computer tab is left with exactly one file.
    model.deleteAll();
    EXPECT_EQ(model.platformLabel(Platform::iOS), QStringLiteral("iPhone (0)"));
    EXPECT_EQ(model.platformLabel(Platform::macOS), QStringLiteral("Computer (1)"));
    ASSERT_TRUE(model.selectedFile());
    // The new file is selected and starts with the session header.
    EXPECT_TRUE(model.logContent().startsWith(QStringLiteral("=== Ridgeloom Log Session Started ===")));
}

TEST_F(DiagnosticsTest, WindowShowsPlainTextAndCopies)
{
    // Markup-like text checks that the pane and the clipboard keep the raw characters and render
    // nothing.
    write(QStringLiteral("watchOS/session_2024-02-02_080000.log"), "<b>not bold</b> &amp; watch\n");
    MacDiagnosticsView view(*logger);
    view.resize(900, 600);
    view.show();
    // Widgets are inspected only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.model().setPlatform(Platform::watchOS);
    // value(0) yields an empty path instead of going out of range if the list is empty.
    view.model().selectFile(view.model().logFiles().value(0));
    auto* text = view.findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>not bold</b> &amp; watch\n"));
    view.copyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<b>not bold</b> &amp; watch\n"));

    // Cancel in the confirmation deletes nothing; Return answers "Cancel".
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->reject();
    });
    // False means the deletion was not confirmed.
    EXPECT_FALSE(QCoro::waitFor(view.confirmAndDeleteAll()));
    QString title;
    int width = 0;
    // The helper presses Return in the next dialog and reports that dialog's title and width.
    // False here shows Cancel is the default button.
    test::pressInNextDialog(Qt::Key_Return, &title, &width);
    EXPECT_FALSE(QCoro::waitFor(view.confirmAndDeleteAll()));
    EXPECT_EQ(title, QStringLiteral("Delete all log files?"));
    // A bare message box with the same title gives the width the title bar needs.
    QMessageBox sized;
    sized.setWindowTitle(title);
    EXPECT_GE(width, test::titleBarRoom(&sized)); // the title bar shows the whole question
    // The iPhone count is unchanged, so neither answer deleted anything.
    EXPECT_EQ(view.model().platformLabel(Platform::iOS), QStringLiteral("iPhone (3)"));

    // The screenshot is written to the test output folder.
    const QString shot = QStringLiteral(RIDGELOOM_TEST_OUTPUT "/diagnostics-window.png");
    EXPECT_TRUE(view.grab().save(shot));
}

// Typing in the filter narrows what is shown from what was shown, gives what a filter from scratch gives, and
// never rebuilds the file list.
TEST_F(DiagnosticsTest, TheFilterWorksIncrementallyAndLeavesTheFileListAlone)
{
    // Five lines, of which "c info" and "d erratic" have no "err" followed by "or".
    write(QStringLiteral("watchOS/session_2024-02-02_080000.log"), "a ERROR x\nb Error\nc info\nd erratic\ne eRRor\n");
    write(QStringLiteral("watchOS/session_2024-02-01_080000.log"), "old\n");
    MacDiagnosticsView view(*logger);
    view.model().setPlatform(Platform::watchOS);
    view.model().selectFile(view.model().logFiles().value(0));
    auto* list = view.findChild<QListWidget*>();
    auto* filter = view.findChild<QLineEdit*>();
    auto* text = view.findChild<QPlainTextEdit*>();
    ASSERT_TRUE(list && filter && text);
    ASSERT_EQ(list->count(), 2);
    const QListWidgetItem* first = list->item(0);
    // The unfiltered content is taken once as the base for each from-scratch comparison.
    const QString content = view.model().filteredContent();
    // The sequence narrows, widens, clears, matches nothing and starts over, so each kind of
    // change is covered.
    for (const char* typed : {"e", "er", "ERR", "erro", "err", "e", "", "x", "xy", "c"}) {
        filter->setText(QString::fromLatin1(typed));
        SCOPED_TRACE(typed);
        EXPECT_EQ(view.model().filteredContent(), DiagnosticsModel::filterLines(content, QString::fromLatin1(typed)));
        EXPECT_EQ(text->toPlainText(), view.model().displayedText());
        // The same item pointer, still current, shows that the list was neither rebuilt nor
        // reselected.
        EXPECT_EQ(list->item(0), first);
        EXPECT_EQ(list->currentRow(), 0);
    }
}

// A large log is filtered and put into the pane a slice per turn of the event loop; keystrokes and another file
// arriving meanwhile give exactly what filtering from scratch gives.
TEST_F(DiagnosticsTest, ALargeLogIsFilteredInSlicesWithTheResultOfAFilterFromScratch)
{
    // 60000 lines. The level cycles every four lines, and every seventh line (i = 0, 7, 14, …)
    // ends in "erratic" instead of "on Main Street".
    QByteArray big;
    const char* levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    for (int i = 0; i < 60000; ++i)
        big += QByteArray("[2024-06-01 07:30:15.042] [") + levels[i % 4] + "] Matched segment number " +
               QByteArray::number(i) + (i % 7 ? " on Main Street\n" : " erratic\n");
    write(QStringLiteral("watchOS/session_2024-02-02_080000.log"), big);
    write(QStringLiteral("watchOS/session_2024-02-01_080000.log"), "small error\nsmall info\n");
    MacDiagnosticsView view(*logger);
    view.model().setPlatform(Platform::watchOS);
    view.model().selectFile(view.model().logFiles().value(0));
    auto* filter = view.findChild<QLineEdit*>();
    auto* text = view.findChild<QPlainTextEdit*>();
    ASSERT_TRUE(filter && text);
    // Settling waits up to 20 seconds for the pane to hold the whole result.
    const auto settle = [&] { return QTest::qWaitFor([&] { return view.isTextComplete(); }, 20000); };
    ASSERT_TRUE(settle());
    const QString content = QString::fromUtf8(big);
    // With no filter, the pane receives the whole file once all its slices are in.
    EXPECT_EQ(text->toPlainText(), content);

    // Each row: what is typed one keystroke after another without waiting, then the result once settled.
    const std::vector<std::vector<const char*>> rows = {{"e", "er", "err"}, {"erro", "error"}, {"er", "x", "xq"},
                                                        {"erratic"}, {""}, {"ERR", "er", "eRrAtIc"}};
    for (const auto& typed : rows) {
        SCOPED_TRACE(typed.back());
        // Each setText emits its change at once, so the keystrokes arrive while earlier slices are
        // still pending.
        for (const char* t : typed) filter->setText(QString::fromLatin1(t));
        ASSERT_TRUE(settle());
        EXPECT_EQ(view.model().filteredContent(), DiagnosticsModel::filterLines(content, QString::fromLatin1(typed.back())));
        EXPECT_EQ(text->toPlainText(), view.model().displayedText());
    }
    // Large enough that one keystroke is not filtered in one go.
    filter->setText(QStringLiteral("main"));
    EXPECT_TRUE(view.model().isFiltering());
    ASSERT_TRUE(settle());

    // Another file picked while the filter runs: its lines, never the other file's.
    filter->setText(QStringLiteral("error"));
    // The second file is chosen while the "error" filter is still running over the first.
    view.model().selectFile(view.model().logFiles().value(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.model().filteredContent(), QStringLiteral("small error"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("small error"));
    // "errors" matches neither small line, so the placeholder is shown.
    filter->setText(QStringLiteral("errors"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.model().displayedText(), QStringLiteral("Empty log"));
}

// A log folder that cannot be written: the session goes to the first fallback that works, and the window lists
// it and says where it is.
TEST_F(DiagnosticsTest, UnwritableLogFolderFallsBackAndTheWindowShowsIt)
{
    // A plain file named blocker means no folder can be created beneath it, which makes
    // blocker/Logs unwritable.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    PersistentLogger::Environment env{blocker + QStringLiteral("/Logs"), {}, {}, {}, &defaults};
    // The first fallback also lies under the file and fails, so the session ends up in the second
    // one.
    env.fallbackRoots = {blocker + QStringLiteral("/Also"), dir.filePath(QStringLiteral("runtime/Logs"))};
    PersistentLogger fallen(env);
    // Logging makes the logger open its session file and so pick a folder.
    fallen.log(PersistentLogger::Level::error, "Persistence", "Local ModelContainer failed");
    fallen.waitUntilIdle();
    EXPECT_TRUE(fallen.usesFallbackRoot());
    EXPECT_EQ(fallen.logsRootDirectory(), dir.filePath(QStringLiteral("runtime/Logs")));

    MacDiagnosticsView view(fallen);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.model().logFiles().size(), 1);
    EXPECT_TRUE(view.model().logContent().contains(QStringLiteral("[Persistence] Local ModelContainer failed")));
    // The note is looked up by its object name.
    auto* note = view.findChild<QLabel*>(QStringLiteral("logFolderNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(dir.filePath(QStringLiteral("runtime/Logs")))) << note->text().toStdString();

    // A writable folder needs no note.
    EXPECT_FALSE(logger->usesFallbackRoot());
    MacDiagnosticsView usual(*logger);
    EXPECT_EQ(usual.findChild<QLabel*>(QStringLiteral("logFolderNote")), nullptr);
}
