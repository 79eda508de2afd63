#pragma once

#include <QWidget>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace ridgeloom {

// A titled group of content: the title above a rounded, lightly shaded box that holds the content. The title
// is a text (setTitle) or, where a box needs a richer title row, any widget (setTitleWidget). Content goes
// into contentLayout(), a vertical layout with the box's inner margins; widgets are added once and updated
// in place by their owner.
class TitledBox : public QWidget {
    Q_OBJECT
public:
    explicit TitledBox(const QString& title = {}, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // Replaces the title text by `widget` (the box takes ownership); nullptr goes back to the text.
    void setTitleWidget(QWidget* widget);

    // The vertical layout inside the box.
    QVBoxLayout* contentLayout() const { return content_; }
    // Adds `widget` at the end of the content.
    void addWidget(QWidget* widget);

    // The shaded frame (for tests and for measuring).
    QWidget* frame() const { return frame_; }

private:
    QLabel* titleLabel_ = nullptr;
    QHBoxLayout* titleRow_ = nullptr;
    QWidget* titleWidget_ = nullptr;
    QWidget* frame_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

} // namespace ridgeloom
