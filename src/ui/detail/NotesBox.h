#pragma once

#include "platform/ui/TitledBox.h"

class QPlainTextEdit;

namespace ridgeloom {

class RideDetailModel;

// The "Notes" box: a borderless text field, 3 to 10 lines high, that stores the notes on every edit.
class NotesBox : public TitledBox {
    Q_OBJECT
public:
    NotesBox(RideDetailModel& model, QWidget* parent = nullptr);

    // Shows the stored notes unless the field already holds them (an edit in progress keeps its cursor).
    void refresh();
    QPlainTextEdit* editor() const { return editor_; }

private:
    void fitHeight();

    RideDetailModel& model_;
    QPlainTextEdit* editor_ = nullptr;
};

} // namespace ridgeloom
