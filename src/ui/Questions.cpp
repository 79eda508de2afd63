#include "ui/Questions.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "diagnostics/PersistentLogger.h"
#include "platform/QuitState.h"

namespace ridgeloom::Questions {

namespace {

// A question on screen, or about to be: one released from its wait shows once its caller's loop returns. Guarded
// as a QObject: a dialog being destroyed is a QDialog no more when it says so.
struct Shown {
    QDialog* dialog = nullptr;
    QPointer<QObject> alive;
    bool pending = false;
};

// A question that waits for the one on screen. One asked through `exec` waits in a loop of its own: those loops
// are nested, the one asked last innermost, so only the last can go on first.
struct Waiting {
    QDialog* dialog = nullptr;
    QPointer<QObject> alive;
    QEventLoop* loop = nullptr; // set while an `exec` waits
    bool released = false;
};

struct Board {
    std::vector<Shown> shown; // the last on top
    std::deque<std::shared_ptr<Waiting>> waiting;
    bool advanceDue = false;
};

Board& board()
{
    static Board b;
    return b;
}

// What the log calls the question: its title, else its text.
QString nameOf(const QDialog& dialog)
{
    if (!dialog.windowTitle().isEmpty()) return dialog.windowTitle();
    if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) return box->text();
    return dialog.objectName();
}

void logStopped(const QDialog& dialog)
{
    PersistentLogger::shared().log(PersistentLogger::Level::info, QStringLiteral("App"),
                                   QStringLiteral("\u201C") + nameOf(dialog) +
                                       QStringLiteral("\u201D not asked: the quit stopped it"));
}

// True when the decided quit stops `dialog`: said in the session log.
bool stoppedByQuit(const QDialog& dialog)
{
    if (!QuitState::shared().decided()) return false;
    logStopped(dialog);
    return true;
}

void prune()
{
    auto& shown = board().shown;
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const Shown& s) { return s.alive.isNull() || (!s.pending && !s.dialog->isVisible()); }),
                shown.end());
}

// Whether `dialog` is asked from within a question on screen.
bool withinShown(const QDialog& dialog)
{
    for (const QObject* p = dialog.parent(); p; p = p->parent())
        for (const Shown& s : board().shown)
            if (s.dialog == p) return true;
    return false;
}

// Whether `dialog`, waiting, may show now: nothing is on screen, or it is asked from within a question on screen.
bool mayShowNow(const QDialog& dialog)
{
    prune();
    return board().shown.empty() || withinShown(dialog);
}

// Whether `dialog`, newly asked, may show now: as one that waits, and none asked before it waits still.
bool mayShowNewNow(const QDialog& dialog)
{
    return mayShowNow(dialog) && (board().waiting.empty() || withinShown(dialog));
}

void advance();

void scheduleAdvance()
{
    Board& b = board();
    if (b.advanceDue || b.waiting.empty()) return;
    b.advanceDue = true;
    // On the loop's next turn: whoever hears the answer of the question that closed acts on it first (the quit
    // decides, a run goes on), and what waits then sees what that changed.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        board().advanceDue = false;
        advance();
    });
}

void forget(const QObject* dialog)
{
    auto& shown = board().shown;
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [dialog](const Shown& s) { return s.dialog == dialog || s.alive.isNull(); }),
                shown.end());
    scheduleAdvance();
}

// Hears once, for each dialog, when it is answered or goes.
void watch(QDialog& dialog)
{
    static const char* const watched = "ridgeloomQuestionWatched";
    if (dialog.property(watched).toBool()) return;
    dialog.setProperty(watched, true);
    QObject::connect(&dialog, &QDialog::finished, &dialog, [d = &dialog] { forget(d); });
    QObject::connect(&dialog, &QObject::destroyed, QCoreApplication::instance(), [](QObject* gone) { forget(gone); });
}

void show(QDialog& dialog)
{
    watch(dialog);
    board().shown.push_back({&dialog, &dialog, false});
    dialog.open();
}

// The person sees what is asked first: the question on screen comes forward.
void bringForward()
{
    const auto& shown = board().shown;
    if (shown.empty() || shown.back().alive.isNull()) return;
    shown.back().dialog->raise();
    shown.back().dialog->activateWindow();
}

void advance()
{
    if (QuitState::shared().decided()) return refuseWaiting();
    Board& b = board();
    while (!b.waiting.empty()) {
        // The first asked, unless it waits in a loop outside another's: then the innermost waiting loop first.
        auto it = b.waiting.begin();
        if ((*it)->loop) {
            const auto innermost = std::find_if(b.waiting.rbegin(), b.waiting.rend(), [](const auto& w) { return w->loop; });
            it = std::prev(innermost.base());
        }
        const std::shared_ptr<Waiting> next = *it;
        if (next->alive.isNull()) {
            if (next->loop) next->loop->quit();
            b.waiting.erase(it);
            continue;
        }
        if (!mayShowNow(*next->dialog)) return;
        b.waiting.erase(it);
        if (next->loop) {
            // It shows as its loop returns; until then it holds the place on screen.
            next->released = true;
            b.shown.push_back({next->dialog, next->dialog, true});
            next->loop->quit();
            return;
        }
        show(*next->dialog);
    }
}

} // namespace

int exec(QDialog& dialog)
{
    if (stoppedByQuit(dialog)) return QDialog::Rejected;
    Board& b = board();
    if (!mayShowNewNow(dialog)) {
        auto waiting = std::make_shared<Waiting>();
        waiting->dialog = &dialog;
        waiting->alive = &dialog;
        QEventLoop loop;
        waiting->loop = &loop;
        b.waiting.push_back(waiting);
        bringForward();
        scheduleAdvance();
        loop.exec();
        waiting->loop = nullptr;
        if (!waiting->released) return QDialog::Rejected; // the quit refused it, and said so
    } else {
        b.shown.push_back({&dialog, &dialog, true});
    }
    watch(dialog);
    const int answer = dialog.exec();
    forget(&dialog);
    return answer;
}

bool open(QDialog& dialog)
{
    if (stoppedByQuit(dialog)) {
        dialog.reject();
        return false;
    }
    if (mayShowNewNow(dialog)) {
        show(dialog);
        return true;
    }
    auto waiting = std::make_shared<Waiting>();
    waiting->dialog = &dialog;
    waiting->alive = &dialog;
    board().waiting.push_back(std::move(waiting));
    bringForward();
    scheduleAdvance();
    return true;
}

void openQuitQuestion(QDialog& dialog) { show(dialog); }

void refuseWaiting()
{
    Board& b = board();
    // Taken first: rejecting a dialog may ask again (a queue of alerts moves on), and that is refused at once.
    const std::deque<std::shared_ptr<Waiting>> refused = std::move(b.waiting);
    b.waiting.clear();
    for (const auto& w : refused) {
        if (w->alive.isNull()) {
            if (w->loop) w->loop->quit();
            continue;
        }
        logStopped(*w->dialog);
        if (w->loop) w->loop->quit();
        else w->dialog->reject();
    }
}

QStringList waiting()
{
    QStringList names;
    for (const auto& w : board().waiting)
        if (!w->alive.isNull()) names << nameOf(*w->dialog);
    return names;
}

} // namespace ridgeloom::Questions
