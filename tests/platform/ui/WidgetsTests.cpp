// The small shared widgets: titled boxes, statistic rows and sheets, as real widgets offscreen.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "platform/ui/Sheet.h"
#include "platform/ui/StatisticRow.h"
#include "platform/ui/TitledBox.h"
#include "support/LayoutCheck.h"

using namespace ridgeloom;

// The row is handed to the box but must end up inside the box's frame. Its geometry is relative to
// that frame, so it is translated by the frame's position before checking that the row's centre
// falls inside the frame.
TEST(TitledBox, HoldsItsContentUnderATitleThatCanBeAWidget)
{
    TitledBox box(QStringLiteral("Summary"));
    auto* row = new StatisticRow(QStringLiteral("timer"), QStringLiteral("Riding Time"), QStringLiteral("1:02:03"));
    box.addWidget(row);
    box.resize(320, 120);
    box.show();
    EXPECT_EQ(box.title(), QStringLiteral("Summary"));
    EXPECT_EQ(row->parentWidget(), box.frame());
    EXPECT_TRUE(box.frame()->geometry().contains(row->geometry().translated(box.frame()->pos()).center()));

    auto* custom = new QLabel(QStringLiteral("Heart Rate"));
    // A title widget replaces the built-in title label, which is found by its object name. The
    // widget is reparented to the box itself, not to the frame. Passing nullptr shows the built-in
    // label again.
    box.setTitleWidget(custom);
    EXPECT_EQ(custom->parentWidget(), &box);
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("titledBoxTitle"))->isVisible());
    box.setTitleWidget(nullptr);
    EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("titledBoxTitle"))->isVisible());
    // The screenshot goes to the test output directory for inspection only; no expectation reads
    // it.
    box.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-titledbox.png"));
}

TEST(StatisticRow, ShowsSymbolLabelAndValueAndUpdatesInPlace)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* row = new StatisticRow(QStringLiteral("bolt"), QStringLiteral("Avg Power"), QStringLiteral("212 W"),
                                 QColor(Qt::darkYellow));
    // An empty label string: this row later checks that the text label is hidden, not merely
    // blank.
    auto* source = new StatisticRow(QStringLiteral("bicycle"), QString(), QStringLiteral("Ridgeloom 1.2"));
    layout->addWidget(row);
    layout->addWidget(source);
    host.resize(360, 80);
    host.show();
    // Lets the layout settle so the geometry checks below see final positions.
    QApplication::processEvents();

    EXPECT_FALSE(row->iconLabel()->pixmap().isNull());
    EXPECT_TRUE(row->textLabel()->isVisible());
    // The colour given to the constructor becomes the WindowText colour of the text label.
    EXPECT_EQ(row->textLabel()->palette().color(QPalette::WindowText), QColor(Qt::darkYellow));
    // The value sits at the trailing edge, right of the label.
    EXPECT_GT(row->valueLabel()->geometry().left(), row->textLabel()->geometry().right());
    // Within two pixels of the row's width, so the value reaches the trailing edge.
    EXPECT_GE(row->valueLabel()->geometry().right(), row->width() - 2);

    // An empty label shows the symbol alone: no hidden gap.
    EXPECT_FALSE(source->textLabel()->isVisible());

    // setContent must reuse the existing labels, so the same QLabel pointer is expected
    // afterwards.
    QLabel* const valueBefore = row->valueLabel();
    row->setContent(QStringLiteral("bolt.fill"), QStringLiteral("Max Power"), QStringLiteral("801 W"), QColor(Qt::red));
    EXPECT_EQ(row->valueLabel(), valueBefore);
    EXPECT_EQ(row->value(), QStringLiteral("801 W"));
    EXPECT_EQ(row->label(), QStringLiteral("Max Power"));
    // A value longer than the room beside its label wraps within the row's width: the host keeps its width, the
    // label stays whole, and every line of the value is shown, at the trailing side.
    row->setValue(QStringLiteral("Golden Gate National Recreation Area"));
    // Narrowing the host to 220 forces the long value to wrap. A minimum width hint of at most 220
    // shows the value does not widen the host.
    host.resize(220, 160);
    QApplication::processEvents();
    EXPECT_LE(host.minimumSizeHint().width(), 220);
    // More than two font lines minus one pixel means the value label holds at least two lines.
    EXPECT_GT(row->valueLabel()->height(), 2 * row->valueLabel()->fontMetrics().height() - 1); // wrapped
    EXPECT_TRUE(row->valueLabel()->alignment() & Qt::AlignRight);
    // The layout check is expected to return an empty list.
    EXPECT_EQ(test::clippedTextsOnceLaidOut(&host), std::vector<std::string>{});
    host.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-statrow.png"));
}

TEST(Sheet, IsWindowModalToItsParentWindowWithCancelThenDefault)
{
    // The sheet is created on the inner widget but must take the top-level window as its parent,
    // which makes window modality apply to the whole window.
    QMainWindow window;
    auto* inner = new QWidget(&window);
    window.setCentralWidget(inner);
    window.resize(500, 400);
    window.show();

    Sheet sheet(inner, QStringLiteral("Rename Segment"));
    sheet.contentLayout()->addWidget(new QLabel(QStringLiteral("Name")));
    QPushButton* cancel = sheet.setCancelButton(QStringLiteral("Cancel"));
    QPushButton* save = sheet.setDefaultButton(QStringLiteral("Save"));
    EXPECT_EQ(sheet.parentWidget(), &window);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(save->isDefault());
    // Cancel must not be auto-default, so Return cannot reach it through focus.
    EXPECT_FALSE(cancel->autoDefault());

    // Each emission of finished is recorded; its first argument is the dialog's result code.
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isVisible());
    // Cancel sits to the left of the default button.
    EXPECT_LT(cancel->x(), save->x());
    sheet.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/ridgeloom-sheet.png"));

    // Escape cancels.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);

    // Return accepts, but not while the default button is disabled.
    sheet.open();
    // With the default button disabled, Return neither emits finished nor closes the sheet. The
    // count stays at the one rejection.
    sheet.setDefaultEnabled(false);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(sheet.isVisible());
    sheet.setDefaultEnabled(true);
    // Once re-enabled, Return accepts, giving a second emission with Accepted.
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.at(1).at(0).toInt(), QDialog::Accepted);
}

TEST(Sheet, ReturnNeverPressesTheDestructiveButton)
{
    QWidget window;
    window.show();
    Sheet sheet(&window);
    QPushButton* remove = sheet.setDestructiveButton(QStringLiteral("Delete"));
    sheet.setCancelButton(QStringLiteral("Cancel"));
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    QApplication::processEvents();
    // The destructive button is neither default nor auto-default. A sheet with only it and Cancel
    // therefore has no default button.
    EXPECT_FALSE(remove->isDefault());
    EXPECT_FALSE(remove->autoDefault());
    // Even with the focus on it, Return does nothing without a default button.
    remove->setFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(finished.size(), 0);
    // Clicking it finishes with the sheet's own Destructive result code rather than Accepted.
    remove->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), Sheet::Destructive);
}
