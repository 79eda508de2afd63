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

    static inline const QString unreadableText =
        QStringLiteral("The route and samples of this activity could not be read from the store. Nothing was "
                       "changed; the log in the Diagnostics window has the details.");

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
