#include "app/MainWindow.h"

namespace ridgeloom {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Ridgeloom"));
    resize(1100, 720);
}

} // namespace ridgeloom
