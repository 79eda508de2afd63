#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

namespace ridgeloom {

// One line of a statistics box: a symbol with a label on the left, the value on the right. The symbol and
// the label are drawn in the tint (an invalid colour means the primary text colour); the value in the
// secondary style, wrapped onto more lines when the room beside the label is too narrow for it. An empty
// label shows the symbol alone, with no gap. The row computes nothing: the owner sets the already formatted
// texts, and updates them in place with setContent().
class StatisticRow : public QWidget {
    Q_OBJECT
public:
    explicit StatisticRow(QWidget* parent = nullptr);
    StatisticRow(const QString& icon, const QString& label, const QString& value, const QColor& tint = {},
                 QWidget* parent = nullptr);

    // Sets all four fields; widgets are kept, only what changed is redrawn.
    void setContent(const QString& icon, const QString& label, const QString& value, const QColor& tint = {});
    void setValue(const QString& value);

    QString icon() const { return icon_; }
    QString label() const;
    QString value() const;
    QColor tint() const { return tint_; }

    // The parts, for tests and layout checks.
    QLabel* iconLabel() const { return iconLabel_; }
    QLabel* textLabel() const { return textLabel_; }
    QLabel* valueLabel() const { return valueLabel_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    QColor effectiveTint() const;

    QString icon_;
    QColor tint_;
    QLabel* iconLabel_ = nullptr;
    QLabel* textLabel_ = nullptr;
    QLabel* valueLabel_ = nullptr;
};

} // namespace ridgeloom
