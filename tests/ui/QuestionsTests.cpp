#include "ui/Questions.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/QuitState.h"
#include "support/ModalDialogs.h"

namespace ridgeloom {
namespace {

QMessageBox* box(QWidget* parent, const QString& title)
{
    return new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::Ok, parent);
}

// One asker: what it heard, and what it did on hearing it.
struct Asker {
    std::optional<bool> answered;
    std::function<void()> onAnswer;
};

[[nodiscard]] QCoro::Task<> asking(QDialog* dialog, std::shared_ptr<Asker> asker)
{
    const bool answered = co_await Questions::ask(dialog);
    asker->answered = answered;
    if (asker->onAnswer) asker->onAnswer();
}

class QuestionsTest : public ::testing::Test {
protected:
    void SetUp() override { QuitState::shared().reset(); }
    void TearDown() override
    {
        QuitState::shared().reset();
        // What a test left on screen goes before the next test asks.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        EXPECT_TRUE(QTest::qWaitFor([] { return Questions::waiting().isEmpty(); }, 2000));
    }
    QWidget window;
};

// A question asked while another is on screen waits for it; when the one on screen is answered, its asker acts on the
// answer before the one that waited shows, and a question that asker asks then (the next step of its action) shows
// first. A question asked from within the one on screen shows at once.
TEST_F(QuestionsTest, TheAnswerIsActedOnBeforeTheQuestionThatWaitedShows)
{
    window.show();
    QMessageBox* deleteAll = box(&window, QStringLiteral("Delete All Activities?"));
    QPointer<QMessageBox> garmin = box(&window, QStringLiteral("Garmin Import"));
    QPointer<QMessageBox> nextStep;
    QStringList seenOnAnswer;
    auto first = std::make_shared<Asker>();
    auto second = std::make_shared<Asker>();
    auto third = std::make_shared<Asker>();
    const auto followUp = std::make_shared<std::optional<QCoro::Task<>>>();
    first->onAnswer = [&] {
        seenOnAnswer = Questions::waiting();
        EXPECT_FALSE(garmin->isVisible());
        nextStep = box(&window, QStringLiteral("Choose a Folder"));
        *followUp = asking(nextStep, third);
    };
    const QCoro::Task<> a = asking(deleteAll, first);
    const QCoro::Task<> b = asking(garmin, second);
    EXPECT_TRUE(deleteAll->isVisible());
    EXPECT_FALSE(garmin->isVisible());
    EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Garmin Import")});

    // A confirmation over the question on screen does not wait.
    QMessageBox* child = box(deleteAll, QStringLiteral("Are You Sure?"));
    auto childAsker = std::make_shared<Asker>();
    const QCoro::Task<> c = asking(child, childAsker);
    EXPECT_TRUE(child->isVisible());
    child->accept();
    EXPECT_EQ(childAsker->answered, std::optional<bool>(true));

    deleteAll->accept();
    EXPECT_EQ(first->answered, std::optional<bool>(true));
    EXPECT_EQ(seenOnAnswer, QStringList{QStringLiteral("Garmin Import")});
    ASSERT_TRUE(nextStep);
    EXPECT_TRUE(nextStep->isVisible()); // the asker's next step, ahead of what waited
    QApplication::processEvents();
    EXPECT_FALSE(garmin->isVisible());
    nextStep->accept();
    EXPECT_EQ(third->answered, std::optional<bool>(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return garmin && garmin->isVisible(); }, 10000));
    EXPECT_FALSE(second->answered);
    garmin->reject();
    EXPECT_EQ(second->answered, std::optional<bool>(true)); // answered: "Cancel" is read from the dialog
}

// A question belongs to the window that asked it: closing that window withdraws its questions, waiting or shown, and
// their askers hear that they were not answered; one whose window is destroyed hears it on a later turn, once the
// window is gone. Questions of other windows go on.
TEST_F(QuestionsTest, AWindowThatClosesOrGoesWithdrawsItsQuestions)
{
    window.show();
    auto* tool = new QWidget;
    tool->setAttribute(Qt::WA_DeleteOnClose);
    tool->show();
    QPointer<QWidget> toolAlive = tool;
    QPointer<QMessageBox> onScreen = box(&window, QStringLiteral("Import Complete"));
    ASSERT_TRUE(Questions::open(*onScreen));
    QPointer<QMessageBox> waitingInTool = box(tool, QStringLiteral("Delete All Activities?"));
    auto toolAsker = std::make_shared<Asker>();
    toolAsker->onAnswer = [&] { EXPECT_TRUE(toolAlive); }; // heard while the window is still there
    const QCoro::Task<> a = asking(waitingInTool, toolAsker);
    EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Delete All Activities?")});

    tool->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toolAlive && !waitingInTool; }, 10000));
    EXPECT_EQ(toolAsker->answered, std::optional<bool>(false));
    EXPECT_TRUE(Questions::waiting().isEmpty());
    EXPECT_TRUE(onScreen && onScreen->isVisible());

    // Shown, then its window destroyed without closing: the asker hears it once the window has gone.
    onScreen->accept();
    auto* other = new QWidget;
    other->show();
    QPointer<QWidget> otherAlive = other;
    QPointer<QMessageBox> shownInOther = box(other, QStringLiteral("Choose"));
    auto otherAsker = std::make_shared<Asker>();
    bool windowGoneWhenHeard = false;
    otherAsker->onAnswer = [&] { windowGoneWhenHeard = otherAlive.isNull(); };
    const QCoro::Task<> b = asking(shownInOther, otherAsker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownInOther && shownInOther->isVisible(); }, 10000));
    delete other;
    EXPECT_FALSE(otherAsker->answered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherAsker->answered.has_value(); }, 10000));
    EXPECT_EQ(otherAsker->answered, std::optional<bool>(false));
    EXPECT_TRUE(windowGoneWhenHeard);
}

// Once the quit is decided, a waiting question is refused, and one asked then is not shown.
TEST_F(QuestionsTest, TheDecidedQuitRefusesWaitingQuestions)
{
    window.show();
    QPointer<QMessageBox> quit = box(&window, QStringLiteral("Export Not Finished"));
    quit->setObjectName(QStringLiteral("quitQuestion"));
    Questions::openQuitQuestion(*quit);
    auto run = std::make_shared<Asker>();
    const QCoro::Task<> a = asking(box(&window, QStringLiteral("Garmin Import")), run);
    EXPECT_EQ(Questions::waiting(), QStringList{QStringLiteral("Garmin Import")});
    QuitState::shared().decide();
    Questions::refuseWaiting();
    EXPECT_EQ(run->answered, std::optional<bool>(false));
    auto late = std::make_shared<Asker>();
    QPointer<QMessageBox> lateBox = box(&window, QStringLiteral("Add Photos"));
    const QCoro::Task<> b = asking(lateBox, late);
    EXPECT_EQ(late->answered, std::optional<bool>(false));
    EXPECT_FALSE(lateBox && lateBox->isVisible());
    quit->close();
}

} // namespace
} // namespace ridgeloom
