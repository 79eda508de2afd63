#pragma once

#include <QWidget>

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

    QLabel* dateLabel() const { return date_; }
    QToolButton* menuButton() const { return button_; }
    QMenu* menu() const { return menu_; }

private:
    RideDetailModel& model_;
    QLabel* date_ = nullptr;
    QToolButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
};

} // namespace ridgeloom
