#pragma once

#include <QMainWindow>

namespace ridgeloom {

// The main window. For now it only carries the title; the activity browser grows into it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace ridgeloom
