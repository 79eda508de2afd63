#include "ui/Questions.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "platform/QuitState.h"
#include "support/ModalDialogs.h"

namespace ridgeloom {
namespace {

QMessageBox* box(QWidget* parent, const QString& title)
{
    auto* b = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::Ok, parent);
    b->setAttribute(Qt::WA_DeleteOnClose);
    return b;
}

// Runs `action` on the next turn of whatever loop turns then: a run that resumes inside a question's loop.
void soon(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

class QuestionsTest : public ::testing::Test {
protected:
    void SetUp() override { QuitState::shared().reset(); }
    void TearDown() override { QuitState::shared().reset(); }
    QWidget window;
};

// A question a run raises while the person answers another waits for that answer; one asked from within the question
// on screen (its child) shows at once, over it.
TEST_F(QuestionsTest, ARunsQuestionWaitsForTheOneOnScreenAndAChildOfItShowsAtOnce)
{
    window.show();
    test::ShownDialogs shown({QStringLiteral("Delete All Activities?")});
    QMessageBox* first = box(&window, QStringLiteral("Delete All Activities?"));
    QStringList waitingMeanwhile, shownMeanwhile;
    int childAnswer = -1;
    soon([&] {
        // The run's alert, then a confirmation over the question on screen.
        Questions::open(*box(&window, QStringLiteral("Import Complete")));
        QMessageBox* child = box(first, QStringLiteral("Are You Sure?"));
        childAnswer = Questions::exec(*child);
        waitingMeanwhile = Questions::waiting();
        shownMeanwhile = shown.titles;
        first->accept();
    });
    EXPECT_EQ(Questions::exec(*first), QDialog::Accepted);
    EXPECT_EQ(childAnswer, QDialog::Rejected);
    EXPECT_EQ(waitingMeanwhile, QStringList{QStringLiteral("Import Complete")});
    EXPECT_EQ(shownMeanwhile, (QStringList{QStringLiteral("Delete All Activities?"), QStringLiteral("Are You Sure?")}));
    ASSERT_TRUE(QTest::qWaitFor([] { return Questions::waiting().isEmpty(); }));
    EXPECT_EQ(shown.titles, (QStringList{QStringLiteral("Delete All Activities?"), QStringLiteral("Are You Sure?"),
                                         QStringLiteral("Import Complete")}));
}

// Two runs ask in loops of their own while a question is on screen: the second waits inside the first's loop, so it
// goes first, then the first; neither holds the other. Once the quit is decided a waiting question is refused.
TEST_F(QuestionsTest, QuestionsWaitingInLoopsOfTheirOwnEachShowInTurnOrAreRefusedOnceTheQuitIsDecided)
{
    window.show();
    for (const bool decide : {false, true}) {
        SCOPED_TRACE(decide ? "the quit decided" : "answered");
        test::ShownDialogs shown;
        QPointer<QMessageBox> first = box(&window, QStringLiteral("Export Not Finished"));
        first->setObjectName(QStringLiteral("quitQuestion"));
        Questions::openQuitQuestion(*first);
        int garmin = -1, photos = -1;
        QStringList waiting;
        soon([&] {
            soon([&] {
                soon([&] {
                    waiting = Questions::waiting();
                    if (decide) {
                        QuitState::shared().decide();
                        Questions::refuseWaiting();
                    }
                    first->close();
                });
                QMessageBox* second = box(&window, QStringLiteral("Add Photos"));
                second->setAttribute(Qt::WA_DeleteOnClose, false);
                photos = Questions::exec(*second);
                delete second;
            });
            QMessageBox* run = box(&window, QStringLiteral("Garmin Import"));
            run->setAttribute(Qt::WA_DeleteOnClose, false);
            garmin = Questions::exec(*run);
            delete run;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return garmin >= 0 && photos >= 0; }));
        EXPECT_EQ(waiting, (QStringList{QStringLiteral("Garmin Import"), QStringLiteral("Add Photos")}));
        EXPECT_EQ(garmin, QDialog::Rejected);
        EXPECT_EQ(photos, QDialog::Rejected);
        EXPECT_EQ(shown.titles, decide ? QStringList{QStringLiteral("Export Not Finished")}
                                       : (QStringList{QStringLiteral("Export Not Finished"), QStringLiteral("Add Photos"),
                                                      QStringLiteral("Garmin Import")}));
        EXPECT_TRUE(Questions::waiting().isEmpty());
        QuitState::shared().reset();
    }
}

} // namespace
} // namespace ridgeloom
