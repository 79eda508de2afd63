#pragma once

#include <functional>

class QDialog;

// Every question, alert, chooser and sheet of the application opens here, so that none opens once a quit has
// begun: a box run in a loop of its own would wait for a click that nobody gives while the quit waits (for a
// run to end, for another program's lock), and the quit could not end it. A run that would ask then gets the
// answer that cancels, and the session log says that the quit stopped the question. The quit's own questions
// are the one exception: the application opens them itself.
namespace ridgeloom::Questions {

// Whether a quit has begun and not been given up: the application hands in its word while it lives (an empty
// function hands it back). Without one, no quit has begun.
void setQuitBegun(std::function<bool()> quitBegun);
bool quitBegun();

// Runs `dialog` in a loop of its own and answers how it ended; once a quit has begun, answers QDialog::Rejected
// without showing it.
int exec(QDialog& dialog);
// Opens `dialog` without a loop of its own (its `finished` tells the answer) and answers true; once a quit has
// begun it is not shown but rejected at once, so its `rejected` and `finished` say "Cancel" (and a dialog that
// deletes itself on close goes), and answers false.
bool open(QDialog& dialog);

} // namespace ridgeloom::Questions
