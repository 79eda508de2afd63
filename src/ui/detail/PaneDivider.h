#pragma once

#include <QWidget>

#include <optional>

namespace ridgeloom {

// The practically invisible strip between the detail column and the map. The pointer turns into the
// left-right resize cursor over it; a drag reports, on every move, the pointer's horizontal offset from
// where the strip now stands (the divider's own coordinates), so the column's edge follows the pointer.
class PaneDivider : public QWidget {
    Q_OBJECT
public:
    explicit PaneDivider(QWidget* parent = nullptr);

signals:
    void dragged(double translation);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> pressX_;
};

} // namespace ridgeloom
