#pragma once

#include <QStringList>

class QDialog;

// Every question, alert, chooser and sheet of the application opens here, which keeps two rules.
//
// One question at a time: a question asked while another is on screen (a run's alert or question, a run ending
// while a question is open, another window's question) waits until that one is answered, and the one on screen
// is brought forward so that the person sees what is asked first; then it shows. A question asked from within the
// one on screen (its child: a confirmation over a viewer) shows at once, over it. Otherwise a question that a run
// raises would open over one the person is answering, and the answer to the first would act on what the second
// changed meanwhile.
//
// Nothing opens once the quit is decided (`QuitState::decided`): a box run in a loop of its own would wait for a
// click that nobody gives while the quit waits (for a run to end, for another program's lock), and the quit could
// not end it. A question asked then, or still waiting, gets the answer that cancels, and the session log says that
// the quit stopped it. While the quit only asks (its question waits for an answer), a question asked meanwhile waits
// behind it like any other: it shows once the person answers "Don't Quit", and is refused if the person quits.
namespace ridgeloom::Questions {

// Runs `dialog` in a loop of its own and answers how it ended; waits first while another question is on screen.
// Once the quit is decided, answers QDialog::Rejected without showing it.
int exec(QDialog& dialog);
// Opens `dialog` without a loop of its own (its `finished` tells the answer), at once or once the question on screen
// is answered, and answers true; once the quit is decided it is not shown but rejected at once, so its `rejected`
// and `finished` say "Cancel" (and a dialog that deletes itself on close goes), and answers false.
bool open(QDialog& dialog);
// The quit's own question: opened at once, over any other, and never refused; the questions asked while it is open
// wait for its answer.
void openQuitQuestion(QDialog& dialog);
// The quit is decided: every question still waiting is refused (its caller hears "Cancel"), each named in the log.
void refuseWaiting();
// The questions waiting for the one on screen, by title (else text), the first asked first.
QStringList waiting();

} // namespace ridgeloom::Questions
