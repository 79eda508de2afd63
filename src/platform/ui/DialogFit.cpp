#include "platform/ui/DialogFit.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QRegularExpression>

#include <algorithm>

namespace ridgeloom {

int titleBarWidth(const QString& title, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    // Room for the title bar's buttons and margins beside the title.
    return QFontMetrics(bold).horizontalAdvance(title) + 160;
}

void fitMessageBox(QMessageBox& box)
{
    const QFontMetrics metrics(box.font());
    int width = std::max(420, titleBarWidth(box.windowTitle(), box.font()));
    // Room for the box's icon and margins beside a word.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (const QString& text : {box.text(), box.informativeText()})
        for (const QString& word : text.split(spaces, Qt::SkipEmptyParts))
            width = std::max(width, metrics.horizontalAdvance(word) + 120);
    // A line that fits in a moderate width is not broken either, so that a list (a file and why it failed, one a
    // line) reads one entry a line; longer lines wrap.
    constexpr int wholeLineWidth = 640;
    for (const QString& text : {box.text(), box.informativeText()})
        for (const QString& line : text.split(QLatin1Char('\n')))
            width = std::max(width, std::min(metrics.horizontalAdvance(line) + 120, wholeLineWidth));
    width = std::min(width, 900);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace ridgeloom
