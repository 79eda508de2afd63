#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

class QDialog;

// Every question, alert, chooser and sheet of the application opens here, which keeps three rules.
//
// One question at a time, in the order asked: a question asked while another is on screen (a run's alert or
// question, a run ending while a question is open, another window's question) waits until that one is answered,
// and the one on screen is brought forward so that the person sees what is asked first; then it shows. A question
// asked from within the one on screen (its child: a confirmation over a viewer) shows at once, over it. No question
// waits in a loop of its own: a loop nested under another question's would decide by the stack, not by the queue,
// what goes on first. The one who asked hears the answer before anything that waits is shown, and acts on it
// first (Delete All deletes, an export starts); a question it asks while it acts on the answer (the next step of the
// same action) shows before those that waited.
//
// A question belongs to the window that asked it (the dialog's parent's window): when that window closes or goes
// while its question waits or shows, the question is withdrawn, and its asker hears that it was not answered.
//
// Nothing opens once the quit is decided (`QuitState::decided`): a question asked then, or still waiting, gets the
// answer that cancels, and the session log says that the quit stopped it. While the quit only asks (its question
// waits for an answer), a question asked meanwhile waits behind it like any other: it shows once the person answers
// "Don't Quit", and is refused if the person quits.
namespace ridgeloom::Questions {

// Asks `dialog` (made on the heap, its parent the asking window) at once or once the questions before it are
// answered, and answers true once the person answered it: its answer (result, clicked button, chosen files) is then
// read from `dialog` before the asker's next suspension. False when it was not answered: withdrawn with its window,
// refused by the quit, or gone with its parent; then `dialog` must not be read, and the asker's own object may be
// gone too (a QPointer taken before asking tells). The dialog is deleted later either way. Await it in a statement
// of its own (`const bool answered = co_await Questions::ask(box);`): g++ 12 mishandles the temporaries of an
// expression that also awaits, such as a `selectedFiles()` read beside it.
[[nodiscard]] QCoro::Task<bool> ask(QDialog* dialog);
// Opens `dialog` (its `finished` tells the answer), at once or once the question on screen is answered, and
// answers true; once the quit is decided it is not shown but rejected at once, so its `rejected` and `finished` say
// "Cancel" (and a dialog that deletes itself on close goes), and answers false.
bool open(QDialog& dialog);
// For the one place where no event loop runs yet (a launch that ends before the application starts): runs
// `dialog` in a loop of its own. Nothing else can be on screen then.
int execBeforeEventLoop(QDialog& dialog);
// The quit's own question: opened at once, over any other, and never refused; the questions asked while it is open
// wait for its answer.
void openQuitQuestion(QDialog& dialog);
// The quit is decided: every question still waiting is refused (its caller hears "Cancel"), each named in the log.
void refuseWaiting();
// The questions waiting for the one on screen, by title (else text), the first asked first.
QStringList waiting();

} // namespace ridgeloom::Questions
