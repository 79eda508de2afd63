#pragma once

#include <QWidget>
#include <QString>

class QLabel;
class QMenu;
class QToolButton;

namespace ridgeloom {

class RideDetailModel;

// The column's header: the ride's date and the actions menu, whose entries are built from the pane's
// state each time it opens.
class DetailHeader : public QWidget {
    Q_OBJECT
public:
    DetailHeader(RideDetailModel& model, QWidget* parent = nullptr);

    void refresh();
    // Fills the menu from the state now (also what opening it does).
    void rebuildMenu();

    // Shown when a series could not be read: the store failed to read it, or its stored bytes are damaged.
    static inline const QString unreadableText =
        QStringLiteral("Some of this activity's route or samples could not be read and are shown as missing. "
                       "Nothing stored was changed.");

    QLabel* dateLabel() const { return date_; }
    QLabel* unreadableLabel() const { return unreadable_; }
    QToolButton* menuButton() const { return button_; }
    QMenu* menu() const { return menu_; }

private:
    QLabel* unreadable_ = nullptr;
    RideDetailModel& model_;
    QLabel* date_ = nullptr;
    QToolButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
};

} // namespace ridgeloom
