#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ridgeloom {

// A window-modal dialog attached to its parent's window: the stand-in for a sheet. It blocks input to that
// window only (other windows stay usable) and never runs a nested event loop: show it with open() and react
// to accepted()/rejected()/finished(), or await finished().
//
// Buttons sit in one row at the bottom, trailing-aligned, in the order: destructive (if any), stretch,
// cancel, default. Return presses the default button and Escape the cancel button. The default button is
// never a destructive one: a destructive button gets no default or auto-default role, so Return can never
// trigger it. The sheet is never too narrow for its title bar to show its whole title. It is not deleted on
// close unless the owner sets Qt::WA_DeleteOnClose.
class Sheet : public QDialog {
    Q_OBJECT
public:
    // finished() result of the destructive button (accepted() is the default button, rejected() cancel).
    static constexpr int Destructive = 2;

    explicit Sheet(QWidget* parent, const QString& title = {});

    // The content area above the buttons.
    QVBoxLayout* contentLayout() const { return content_; }

    // The default button: Return presses it; it accepts the sheet. Calling again renames it.
    QPushButton* setDefaultButton(const QString& text);
    // The cancel button: Escape presses it; it rejects the sheet.
    QPushButton* setCancelButton(const QString& text);
    // A destructive button at the leading edge, drawn in red; it finishes the sheet with `Destructive`.
    QPushButton* setDestructiveButton(const QString& text);

    QPushButton* defaultButton() const { return default_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* destructiveButton() const { return destructive_; }

    // Enables or disables the default button (a form that is not complete yet).
    void setDefaultEnabled(bool enabled);

    // Shown at least as wide as its title needs.
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* content_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QPushButton* default_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* destructive_ = nullptr;
};

} // namespace ridgeloom
