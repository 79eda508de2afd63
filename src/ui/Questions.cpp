#include "ui/Questions.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "diagnostics/PersistentLogger.h"
#include "platform/QuitState.h"

namespace ridgeloom::Questions {

namespace {

// A question on screen. Guarded as a QObject: a dialog being destroyed is a QDialog no more when it says so.
struct Shown {
    QDialog* dialog = nullptr;
    QPointer<QObject> alive;
};

// One `ask` waiting for its answer: the asker's coroutine, resumed once, with whether the person answered.
struct Asker {
    const QObject* key = nullptr; // its place among the askers, also once the dialog is gone
    QPointer<QObject> dialog; // a QObject: a dialog being destroyed is a QDialog no more
    std::coroutine_handle<> handle;
    bool withdrawn = false; // closing now withdraws it: its `finished` is no answer
    bool settled = false;
    bool answered = false;
};

struct AnswerAwaiter {
    std::shared_ptr<Asker> asker;
    bool await_ready() const noexcept { return asker->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { asker->handle = handle; }
    bool await_resume() const noexcept { return asker->answered; }
};

struct Board {
    std::vector<Shown> shown; // the last on top
    std::deque<Shown> waiting; // the first asked first
    std::map<const QObject*, std::shared_ptr<Asker>> askers;
    int answering = 0; // askers acting on an answer right now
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

// The window a question belongs to: its parent's window, none for a question of no window.
QWidget* ownerOf(const QDialog& dialog) { return dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr; }

// Resumes the asker of `asker` once: at once, or on a later turn when its dialog is being destroyed (then the
// window that asked may be half destroyed, and the asker must see it gone). Its dialog goes later.
void settle(const std::shared_ptr<Asker>& asker, bool answered, bool later)
{
    if (asker->settled) return;
    asker->settled = true;
    asker->answered = answered && !QuitState::shared().decided();
    board().askers.erase(asker->key);
    const std::coroutine_handle<> handle = std::exchange(asker->handle, nullptr);
    if (handle && later) {
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    } else if (handle) {
        ++board().answering;
        handle.resume();
        --board().answering;
    }
    if (!later && asker->dialog) asker->dialog->deleteLater();
}

std::shared_ptr<Asker> askerOf(const QObject* dialog)
{
    const auto it = board().askers.find(dialog);
    return it == board().askers.end() ? nullptr : it->second;
}

void prune()
{
    auto& shown = board().shown;
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [](const Shown& s) { return s.alive.isNull() || !s.dialog->isVisible(); }),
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

// Whether `dialog`, newly asked, may show now: nothing is on screen and nothing asked before it waits, or it is the
// next step of an asker acting on its answer, or it is asked from within a question on screen.
bool mayShowNow(const QDialog& dialog)
{
    prune();
    if (withinShown(dialog)) return true;
    return board().shown.empty() && (board().waiting.empty() || board().answering > 0);
}

void advance();

void scheduleAdvance()
{
    Board& b = board();
    if (b.advanceDue || b.waiting.empty()) return;
    b.advanceDue = true;
    // On the loop's next turn: whoever hears the answer of the question that closed has acted on it by then (the
    // quit decides, a run goes on), and what waits then sees what that changed.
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
    auto& waiting = board().waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [dialog](const Shown& w) { return w.dialog == dialog || w.alive.isNull(); }),
                  waiting.end());
}

void withdrawFrom(const QWidget* window);

// Hears when a window that asked closes: its questions are withdrawn on the loop's next turn, while the window is
// still there (one closed by the person goes later, if at all). Not at once: a window being destroyed hides too, and
// its askers must not run on it; then its questions go with it, and their askers hear so once it has gone.
class WindowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            const QPointer<QWidget> window = static_cast<QWidget*>(watched);
            QMetaObject::invokeMethod(
                this, [window] {
                    if (window && !window->isVisible()) withdrawFrom(window);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

void watchOwner(const QDialog& dialog)
{
    static QPointer<WindowWatcher> watcher;
    QWidget* owner = ownerOf(dialog);
    if (!owner) return;
    static const char* const watched = "ridgeloomQuestionsOwner";
    if (owner->property(watched).toBool()) return;
    if (!watcher) watcher = new WindowWatcher(QCoreApplication::instance());
    owner->setProperty(watched, true);
    owner->installEventFilter(watcher);
}

// The person answered `dialog` (or it was closed): its asker acts on the answer now, then what waits may show.
void finished(QDialog* dialog)
{
    forget(dialog);
    if (const auto asker = askerOf(dialog)) settle(asker, !asker->withdrawn, false);
    scheduleAdvance();
}

// Hears once, for each dialog, when it is answered or goes.
void watch(QDialog& dialog)
{
    static const char* const watched = "ridgeloomQuestionWatched";
    if (dialog.property(watched).toBool()) return;
    dialog.setProperty(watched, true);
    watchOwner(dialog);
    QObject::connect(&dialog, &QDialog::finished, &dialog, [d = &dialog] { finished(d); });
    QObject::connect(&dialog, &QObject::destroyed, QCoreApplication::instance(), [](QObject* gone) {
        forget(gone);
        if (const auto asker = askerOf(gone)) settle(asker, false, true);
        scheduleAdvance();
    });
}

void show(QDialog& dialog)
{
    watch(dialog);
    board().shown.push_back({&dialog, &dialog});
    dialog.open();
}

// The person sees what is asked first: the question on screen comes forward.
void bringForward()
{
    prune();
    const auto& shown = board().shown;
    if (shown.empty()) return;
    shown.back().dialog->raise();
    shown.back().dialog->activateWindow();
}

void enqueue(QDialog& dialog)
{
    watch(dialog);
    board().waiting.push_back({&dialog, &dialog});
    bringForward();
    scheduleAdvance();
}

// Rejects or withdraws questions that will not be answered: one waiting is taken off the queue, and its asker hears
// so at once (a dialog that was only opened is rejected, so that its `finished` says "Cancel").
void unask(const std::vector<Shown>& questions, bool log)
{
    for (const Shown& q : questions) {
        if (q.alive.isNull()) continue;
        if (log) logStopped(*q.dialog);
        if (const auto asker = askerOf(q.dialog)) settle(asker, false, false);
        else q.dialog->reject();
    }
}

void withdrawFrom(const QWidget* window)
{
    Board& b = board();
    std::vector<Shown> waiting, shown;
    for (const Shown& w : b.waiting)
        if (!w.alive.isNull() && ownerOf(*w.dialog) == window) waiting.push_back(w);
    for (const Shown& s : b.shown)
        if (!s.alive.isNull() && ownerOf(*s.dialog) == window) shown.push_back(s);
    if (waiting.empty() && shown.empty()) return;
    for (const Shown& w : waiting) forget(w.dialog);
    unask(waiting, false);
    for (const Shown& s : shown) {
        if (s.alive.isNull()) continue;
        if (const auto asker = askerOf(s.dialog)) asker->withdrawn = true;
        s.dialog->reject();
    }
    scheduleAdvance();
}

void advance()
{
    if (QuitState::shared().decided()) return refuseWaiting();
    Board& b = board();
    while (!b.waiting.empty()) {
        const Shown next = b.waiting.front();
        if (next.alive.isNull()) {
            b.waiting.pop_front();
            continue;
        }
        prune();
        if (!b.shown.empty() && !withinShown(*next.dialog)) return;
        b.waiting.pop_front();
        show(*next.dialog);
    }
}

} // namespace

[[nodiscard]] QCoro::Task<bool> ask(QDialog* dialog)
{
    if (stoppedByQuit(*dialog)) {
        dialog->deleteLater();
        co_return false;
    }
    auto asker = std::make_shared<Asker>();
    asker->key = dialog;
    asker->dialog = dialog;
    board().askers[dialog] = asker;
    if (mayShowNow(*dialog)) show(*dialog);
    else enqueue(*dialog);
    AnswerAwaiter answer{asker};
    const bool answered = co_await answer;
    co_return answered;
}

bool open(QDialog& dialog)
{
    if (stoppedByQuit(dialog)) {
        dialog.reject();
        return false;
    }
    if (mayShowNow(dialog)) show(dialog);
    else enqueue(dialog);
    return true;
}

int execBeforeEventLoop(QDialog& dialog) { return dialog.exec(); }

void openQuitQuestion(QDialog& dialog) { show(dialog); }

void refuseWaiting()
{
    Board& b = board();
    // Taken first: rejecting a dialog may ask again (a queue of alerts moves on), and that is refused at once.
    const std::vector<Shown> refused(b.waiting.begin(), b.waiting.end());
    b.waiting.clear();
    unask(refused, true);
}

QStringList waiting()
{
    QStringList names;
    for (const auto& w : board().waiting)
        if (!w.alive.isNull()) names << nameOf(*w.dialog);
    return names;
}

} // namespace ridgeloom::Questions
