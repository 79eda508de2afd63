#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// The few text sizes and colours that the windows share, so that a caption or a destructive button looks
// the same everywhere.
namespace ridgeloom::style {

// A caption's text size relative to the body text.
inline constexpr double captionScale = 0.85;

// The size of secondary lines that are not captions, relative to the body text: the sidebar rows' second and
// third lines and the chart scrubber's clock.
inline constexpr double secondaryLineScale = 0.92;

// The detail pane's headline (the activity's date) relative to the body text.
inline constexpr double headlineScale = 1.35;

// A chart's axis labels relative to the chart's font (never below 7 points).
inline constexpr double chartLabelScale = 0.8;

// `base` at the caption size.
inline QFont captionFont(QFont base)
{
    base.setPointSizeF(base.pointSizeF() * captionScale);
    return base;
}

// The colour of secondary text (captions, footnotes, counts): the palette's placeholder colour.
inline QColor secondaryColor(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

// Draws the widget's text in the secondary colour.
inline void makeSecondary(QWidget* widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    widget->setPalette(p);
}

// The red of destructive buttons and of error texts in sheets.
inline QColor destructiveRed() { return QColor(0xD7, 0x26, 0x1E); }

// The translucent black under floating panels, sheets and map pins.
inline QColor shadowColor() { return QColor(0, 0, 0, 84); }

// The yellow that marks the selected segment on the map and its row in lists.
inline QColor highlightYellow(int alpha = 255) { return QColor(0xFF, 0xCC, 0x00, alpha); }

} // namespace ridgeloom::style
