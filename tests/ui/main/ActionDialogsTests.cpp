#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <functional>

#include "platform/defaults/UserDefaults.h"
#include "support/LayoutCheck.h"
#include "support/ModalDialogs.h"
#include "ui/main/ActionDialogs.h"
#include "ui/main/ImportActions.h"

using namespace ridgeloom;

namespace {

// The real dialogs, with a home folder and settings of their own.
class ActionDialogsTest : public ::testing::Test {
protected:
    ActionDialogsTest() : savedHome(qgetenv("HOME"))
    {
        qputenv("HOME", home.path().toUtf8());
        QDir(home.path()).mkpath(QStringLiteral("exports"));
        QDir(home.path()).mkpath(QStringLiteral("downloads"));
    }
    ~ActionDialogsTest() override { qputenv("HOME", savedHome); }

    // Runs `answer` on the next modal dialog once it is shown.
    static void whenShown(std::function<void(QWidget*)> answer) { test::answerNextDialog(std::move(answer)); }

    QTemporaryDir home;
    QTemporaryDir config;
    QByteArray savedHome;
    UserDefaults defaults{config.filePath(QStringLiteral("settings.ini"))};
    QtActionDialogs dialogs{nullptr, &defaults};
};

// Types `name` in a file dialog's name field and accepts it.
void typeAndAccept(QWidget* widget, const QString& name)
{
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace

// A name typed without its extension is saved with it; each chooser first opens in the home folder, then where
// the last one of its kind was used, imports and exports apart.
TEST_F(ActionDialogsTest, SaveChooserAddsTheSuffixAndChoosersRememberTheirFolder)
{
    const QString exports = home.filePath(QStringLiteral("exports"));
    QString opened;
    whenShown([&](QWidget* w) {
        opened = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        typeAndAccept(w, exports + QStringLiteral("/my rides"));
    });
    const auto saved = QCoro::waitFor(dialogs.chooseSaveFile(QStringLiteral("Ridgeloom_2024.json"), QStringLiteral("Save"),
                                                             {QStringLiteral("JSON (*.json)")}));
    EXPECT_EQ(opened, QDir(home.path()).absolutePath());
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, exports + QStringLiteral("/my rides.json"));

    // A name with an extension of its own keeps it.
    whenShown([&](QWidget* w) {
        opened = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        typeAndAccept(w, QStringLiteral("copy.backup"));
    });
    const auto second = QCoro::waitFor(dialogs.chooseSaveFile(QStringLiteral("x.json"), QStringLiteral("Save"), {}));
    EXPECT_EQ(opened, exports);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, exports + QStringLiteral("/copy.backup"));

    // Imports have their own folder: home first.
    EXPECT_EQ(dialogs.startFolder(ActionDialogs::FileUse::importing), QDir::homePath());
    EXPECT_EQ(dialogs.startFolder(ActionDialogs::FileUse::exporting), exports);
    const QString downloads = home.filePath(QStringLiteral("downloads"));
    whenShown([&](QWidget* w) { typeAndAccept(w, downloads); });
    EXPECT_EQ(QCoro::waitFor(dialogs.chooseFolder(QStringLiteral("Pick"), QStringLiteral("Select Folder"),
                                                  ActionDialogs::FileUse::importing)),
              std::optional<QString>(downloads));
    EXPECT_EQ(dialogs.startFolder(ActionDialogs::FileUse::importing), downloads);
    EXPECT_EQ(dialogs.startFolder(ActionDialogs::FileUse::exporting), exports);
}

// The year pop-up sits between the texts and the buttons, never under the buttons.
TEST_F(ActionDialogsTest, ListChoiceSitsAboveTheButtons)
{
    whenShown([](QWidget* dialog) {
        auto* popup = dialog->findChild<QComboBox*>(QStringLiteral("listChoice"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(popup, nullptr);
        ASSERT_NE(buttons, nullptr);
        const QRect p(popup->mapTo(dialog, QPoint(0, 0)), popup->size());
        const QRect b(buttons->mapTo(dialog, QPoint(0, 0)), buttons->size());
        EXPECT_LE(p.bottom() + 12, b.top());
        for (QLabel* label : dialog->findChildren<QLabel*>())
            EXPECT_LE(label->mapTo(dialog, QPoint(0, label->height())).y(), p.top()) << label->text().toStdString();
        popup->setCurrentIndex(1);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    const auto chosen = QCoro::waitFor(
        dialogs.chooseFromList(QStringLiteral("Export Year"), QStringLiteral("Select which year to export:"),
                               {{QStringLiteral("2024 (3 rides)"), 2024}, {QStringLiteral("2023 (1 rides)"), 2023}},
                               QStringLiteral("Export"), QStringLiteral("Cancel")));
    EXPECT_EQ(chosen, std::optional<int64_t>(2023));
}

// Message boxes are wide enough for their title in the title bar and for their longest word or path.
TEST_F(ActionDialogsTest, MessageBoxesFitTheirTitleAndPaths)
{
    const QString path = QStringLiteral("DI_CONNECT/DI-Connect-Uploaded-Files");
    bool checked = false;
    whenShown([&](QWidget* dialog) {
        checked = true;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(text, nullptr);
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(path));
        EXPECT_GE(box->width(), test::titleBarRoom(box));
        box->accept();
    });
    dialogs.showMessage(QStringLiteral("Garmin Data Not Found"),
                        QStringLiteral("Could not find ") + path +
                            QStringLiteral(" in the selected folder. Make sure you selected the top-level Garmin export folder."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }));
}

// "&" in a button's or check box's text is shown, not taken as a mnemonic marker.
TEST(LiteralText, AmpersandsAreShown)
{
    EXPECT_EQ(literalText(QStringLiteral("Streets & Trails")), QStringLiteral("Streets && Trails"));
    EXPECT_EQ(shownText(literalText(QStringLiteral("A & B && C"))), QStringLiteral("A & B && C"));
    EXPECT_EQ(shownText(QStringLiteral("&Save")), QStringLiteral("Save"));
}

// Activity files of every kind typed together in the Strava chooser are all returned.
TEST_F(ActionDialogsTest, StravaChooserTakesEveryActivityFile)
{
    const QString folder = home.filePath(QStringLiteral("downloads"));
    for (const char* name : {"a.gpx", "b.fit", "c.tcx"}) {
        QFile f(folder + QLatin1Char('/') + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    whenShown([&](QWidget* w) {
        qobject_cast<QFileDialog*>(w)->setDirectory(folder);
        typeAndAccept(w, QStringLiteral("\"a.gpx\" \"b.fit\" \"c.tcx\""));
    });
    QStringList picked = QCoro::waitFor(dialogs.chooseFiles(QStringLiteral("Pick"), ImportActions::stravaFileFilters()));
    for (QString& p : picked) p = QFileInfo(p).fileName();
    picked.sort();
    EXPECT_EQ(picked, (QStringList{QStringLiteral("a.gpx"), QStringLiteral("b.fit"), QStringLiteral("c.tcx")}));
    EXPECT_TRUE(ImportActions::stravaFileFilters().contains(QStringLiteral("All files (*)")));
}
