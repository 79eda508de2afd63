#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace ridgeloom::test {

// The texts shown cut short in `window` now: a label, button or pop-up narrower (or, wrapped, lower) than its
// text needs, or partly hidden by the widgets around it. Empty when every text is shown whole.
inline std::vector<std::string> clippedTexts(QWidget* window)
{
    std::vector<std::string> out;
    const auto note = [&](const QWidget* w, const QString& text, const char* why) {
        out.push_back(std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\": " + why);
    };
    const auto hidden = [](const QWidget* w) {
        // Inside a scrolling area, content scrolled out of view is not cut short; content wider than the area
        // is (nothing scrolls it sideways into view).
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) {
                const QRect inViewport(w->mapTo(p, QPoint(0, 0)), w->size());
                return inViewport.left() < 0 || inViewport.right() > p->width() - 1;
            }
        }
        // Elsewhere, what the parents leave of the widget: all of it unless something cuts it off.
        return w->visibleRegion().boundingRect() != w->rect();
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != window) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height()) note(w, label->text(), "wrapped text taller than the label");
            } else if (label->sizeHint().width() > label->width()) {
                note(w, label->text(), "narrower than its text");
            }
            if (hidden(w)) note(w, label->text(), "partly hidden");
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            if (button->sizeHint().width() > button->width()) note(w, button->text(), "narrower than its text");
            if (hidden(w)) note(w, button->text(), "partly hidden");
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            if (box->minimumSizeHint().width() > box->width()) note(w, box->currentText(), "narrower than its text");
        }
    }
    return out;
}

// The texts cut short in `window` once its layouts have caught up with the last change: a new text is laid out
// by events the window posts, so a text can be cut for a moment. Waits (for a while at most) until none is.
inline std::vector<std::string> clippedTextsOnceLaidOut(QWidget* window)
{
    // Unread on purpose: the texts are looked at again below, whether or not the wait saw them whole.
    (void)QTest::qWaitFor([window] { return clippedTexts(window).empty(); }, 5000);
    return clippedTexts(window);
}

// The least width at which a window manager's title bar shows `window`'s title whole: the title in bold and
// room for the bar's buttons beside it.
inline int titleBarRoom(const QWidget* window)
{
    QFont bold = window->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 120;
}

} // namespace ridgeloom::test
