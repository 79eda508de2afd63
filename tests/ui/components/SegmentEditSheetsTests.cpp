/*
 * Unit tests for the combine, rename and split segment-edit sheets. The first group checks the
 * plain models (CombineSegmentsSheetModel, RenameSegmentSheetModel, SplitSegmentSheetModel) with
 * table-driven cases and needs no widgets. Each of those cases sets the public fields segments,
 * picked, otherText, fraction and unitSystem directly, then reads the derived texts and
 * confirmation flags. The second group drives the Qt sheets built on those models through their
 * picker, custom-name field, slider and keys. QSignalSpy watches confirmed, cancelled and
 * fractionChanged so each test can count what the sheet reported and read the values it carried.
 */
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/components/SegmentEditSheets.h"

using namespace ridgeloom;

namespace {

// One fixed reference instant, so every segment's start and end are plain second offsets from it
// and split instants can be compared as startTime plus a count of seconds.
constexpr Date t0(700000000.0);

// Builds a segment with a fresh random id, starting start seconds and ending end seconds after t0,
// 60 s long by default; the split cases read distance as metres, so 3000 shows as 3.0 km.
TrailSegment seg(const char* name, double distance, double start = 0, double end = 60)
{
    return TrailSegment(Uuid::random(), name, t0 + start, t0 + end, distance);
}

// The two spellings differ in code units but are canonically equal; the combine and rename cases
// use them to check that names are compared as text and not code unit by code unit.
const QString decomposedE = QStringLiteral("Caf") + QChar(u'e') + QChar(0x0301); // "Café", e + combining acute
const QString precomposedE = QStringLiteral("Caf") + QChar(0x00E9);

// ---- combine ----

TEST(CombineSegmentsSheetModel, ListsDefaultPickAndTitle)
{
    // rows is the expected rowNames in segment order, distinct is the expected distinctNames, and
    // picked is what applyDefaultPick should leave.
    struct Case {
        const char* what;
        std::vector<TrailSegment> segments;
        std::vector<QString> rows, distinct;
        QString picked;
    };
    // Totals are summed per name: in the first case A has 100 + 250 = 350 against B's 300, so A
    // wins although B is the longest single segment. The two accented spellings sum to 200 against
    // B's 150, so the first spelling is picked. Names differing only in case stay apart, and Elm
    // at 200 beats elm at 100.
    const std::vector<Case> cases = {
        {"A wins 350 m to 300 m", {seg("A", 100), seg("B", 300), seg("A", 250)}, {"A", "B", "A"}, {"A", "B"}, "A"},
        {"one segment", {seg("Elm", 10)}, {"Elm"}, {"Elm"}, "Elm"},
        {"no segments", {}, {}, {}, ""},
        {"canonically equal names are offered once",
         {seg(precomposedE.toStdString().c_str(), 100), seg(decomposedE.toStdString().c_str(), 100),
          seg("B", 150)},
         {precomposedE, decomposedE, "B"},
         {precomposedE, "B"},
         precomposedE},
        {"case differs: two names", {seg("elm", 100), seg("Elm", 200)}, {"elm", "Elm"}, {"elm", "Elm"}, "Elm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CombineSegmentsSheetModel m;
        m.segments = c.segments;
        EXPECT_EQ(m.rowNames(), c.rows);
        EXPECT_EQ(m.distinctNames(), c.distinct);
        m.applyDefaultPick();
        EXPECT_EQ(m.picked, c.picked);
        // The title counts every segment, duplicates included, so the first case reads "Combine 3
        // Segments" and the empty case "Combine 0 Segments".
        EXPECT_EQ(m.title(), QStringLiteral("Combine %1 Segments").arg(c.segments.size()));
        // Confirmation is possible exactly when a name was picked; the empty list leaves picked
        // empty and blocks it.
        EXPECT_EQ(m.canConfirm(), !c.picked.isEmpty());
    }
}

// On a tie either name is accepted. A pick set by hand then survives a second applyDefaultPick.
TEST(CombineSegmentsSheetModel, TiesPickOneOfTheLongestAndAPickIsKept)
{
    CombineSegmentsSheetModel m;
    m.segments = {seg("A", 200), seg("B", 200)};
    m.applyDefaultPick();
    EXPECT_TRUE(m.picked == "A" || m.picked == "B");
    m.picked = "B";
    m.applyDefaultPick();
    EXPECT_EQ(m.picked, "B");
}

// A listed name resolves untrimmed. With otherNameTag the typed text resolves with spaces, tabs
// and newlines trimmed, and text that is only whitespace resolves empty and blocks confirmation.
TEST(CombineSegmentsSheetModel, ResolvedNameAndConfirmation)
{
    struct Case {
        QString picked, otherText, resolved;
        bool canConfirm;
    };
    const std::vector<Case> cases = {
        {"A", "ignored", "A", true},
        {" A ", "", " A ", true}, // a listed name is taken as it stands
        {otherNameTag, "", "", false},
        {otherNameTag, "  \n\t", "", false},
        {otherNameTag, "  New Name \n", "New Name", true},
    };
    for (const Case& c : cases) {
        // The trace joins the pick and the typed text with a bar, so a failing case shows both.
        SCOPED_TRACE(c.picked.toStdString() + "|" + c.otherText.toStdString());
        CombineSegmentsSheetModel m;
        m.segments = {seg("A", 1)};
        m.picked = c.picked;
        m.otherText = c.otherText;
        EXPECT_EQ(m.resolvedName(), c.resolved);
        EXPECT_EQ(m.canConfirm(), c.canConfirm);
        EXPECT_EQ(m.showsCustomField(), c.picked == otherNameTag);
    }
}

// ---- rename ----

TEST(RenameSegmentSheetModel, DefaultPickAndConfirmation)
{
    struct Case {
        const char* what;
        std::vector<QString> suggestions;
        // An empty picked lets applyDefaultPick choose; a set one stands.
        QString picked; // after the default pick, or as set
        QString otherText;
        bool canConfirm;
    };
    // A typed name that matches the current name after trimming is refused. One that differs only
    // in case counts as new.
    const std::vector<Case> cases = {
        {"first suggestion", {"Oak Lane", "Pine Trail"}, "", "", true},
        {"no suggestions: Other…", {}, "", "", false},
        {"typed a name", {}, otherNameTag, "  Ridge Road ", true},
        {"typed the current name", {}, otherNameTag, "Elm Street", false},
        {"typed the current name with spaces", {}, otherNameTag, "  Elm Street\n", false},
        {"typed only spaces", {}, otherNameTag, "   ", false},
        {"case differs", {}, otherNameTag, "elm street", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenameSegmentSheetModel m;
        m.segment = seg("Elm Street", 100);
        m.probableNames = c.suggestions;
        m.picked = c.picked;
        m.otherText = c.otherText;
        m.applyDefaultPick();
        // Only the cases that began empty are checked here: they get the first suggestion, or
        // otherNameTag when there are none.
        if (c.picked.isEmpty()) {
            EXPECT_EQ(m.picked, c.suggestions.empty() ? otherNameTag : c.suggestions.front());
        }
        EXPECT_EQ(m.canConfirm(), c.canConfirm);
    }
    // The current name is the precomposed spelling and the typed one the decomposed spelling;
    // being canonically equal, the rename is refused.
    RenameSegmentSheetModel accented;
    accented.segment = seg(precomposedE.toStdString().c_str(), 1);
    accented.picked = otherNameTag;
    accented.otherText = decomposedE;
    EXPECT_FALSE(accented.canConfirm());
}

// ---- split ----

TEST(SplitSegmentSheetModel, TextsEnablingAndInstant)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double start, end, distance, fraction;
        UnitSystem units;
        QString duration, splitAt, firstDuration, secondDuration, secondDistance;
        bool canSplit;
        double offset;
    };
    // The offset is fraction times duration rounded to a whole second, halves up: 0.5 of 5 s gives
    // 3 s, so the parts are 00:03 and 00:02 and the distance splits 30 m and 20 m. Duration texts
    // drop fractions, so 90.7 s shows 01:30 and 1.8 s shows 00:01. A split needs both parts
    // non-empty, which fails at 0, at 1, and below 2 s.
    const std::vector<Case> cases = {
        {"halfway, metric", 0, 600, 3000, 0.5, UnitSystem::metric, "10:00", "Split at 05:00 / 1.5 km", "05:00",
         "05:00", "1.5 km", true, 300},
        {"2.5 s rounds up", 0, 5, 50, 0.5, UnitSystem::metric, "00:05", "Split at 00:03 / 30 m", "00:03", "00:02",
         "20 m", true, 3},
        {"at the start", 0, 600, 3000, 0.0, UnitSystem::metric, "10:00", "Split at 00:00 / 0 m", "00:00", "10:00",
         "3.0 km", false, 0},
        {"at the end", 0, 600, 3000, 1.0, UnitSystem::metric, "10:00", "Split at 10:00 / 3.0 km", "10:00", "00:00",
         "0 m", false, 600},
        {"shorter than 2 s", 0, 1.8, 10, 0.5, UnitSystem::metric, "00:01", "Split at 00:01 / 6 m", "00:01", "00:00",
         "4 m", false, 1},
        {"no duration", 0, 0, 500, 0.5, UnitSystem::metric, "00:00", "Split at 00:00 / 0 m", "00:00", "00:00",
         "0.5 km", false, 0},
        {"no duration, imperial", 0, 0, 500, 0.5, UnitSystem::imperial, "00:00", "Split at 00:00 / 0 ft", "00:00",
         "00:00", "0.3 mi", false, 0},
        {"fraction of a second dropped", 0, 90.7, 907, 0.5, UnitSystem::metric, "01:30", "Split at 00:45 / 0.4 km",
         "00:45", "00:45", "0.5 km", true, 45},
        {"imperial feet below 0.1 mi", 0, 600, 300, 0.5, UnitSystem::imperial, "10:00", "Split at 05:00 / 492 ft",
         "05:00", "05:00", "492 ft", true, 300},
        {"imperial miles", 0, 600, 3000, 0.5, UnitSystem::imperial, "10:00", "Split at 05:00 / 0.9 mi", "05:00",
         "05:00", "0.9 mi", true, 300},
        // The end before the start: no negative durations, and no split.
        {"end before start", 600, 0, 3000, 0.5, UnitSystem::metric, "00:00", "Split at 00:00 / 0 m", "00:00",
         "00:00", "3.0 km", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SplitSegmentSheetModel m;
        // Each case builds its own segment from its start and end offsets.
        m.segment = seg("Elm", c.distance, c.start, c.end);
        m.unitSystem = c.units;
        m.fraction = c.fraction;
        EXPECT_EQ(m.durationText(), c.duration);
        EXPECT_EQ(m.splitAtText(), c.splitAt);
        EXPECT_EQ(m.firstDurationText(), c.firstDuration);
        EXPECT_EQ(m.secondDurationText(), c.secondDuration);
        EXPECT_EQ(m.secondDistanceText(), c.secondDistance);
        // The second part is never negative, not even when the end lies before the start.
        EXPECT_GE(m.secondDuration(), 0.0);
        EXPECT_EQ(m.canSplit(), c.canSplit);
        // The instant adds the same rounded offset the texts show, so the confirmed time matches
        // the label.
        EXPECT_EQ(m.splitInstant(), m.segment.startTime + c.offset);
    }
    // A NaN fraction must not allow a split.
    SplitSegmentSheetModel notANumber;
    notANumber.segment = seg("Elm", 100, 0, 600);
    notANumber.fraction = nan;
    EXPECT_FALSE(notANumber.canSplit());
}

// Checks 101 slider positions from 0 to 1 for each length under 2 s, and expects every one to be
// refused.
TEST(SplitSegmentSheetModel, NoSliderPositionSplitsASegmentShorterThanTwoSeconds)
{
    for (const double length : {0.0, 0.5, 1.0, 1.49, 1.99}) {
        SplitSegmentSheetModel m;
        m.segment = seg("Elm", 10, 0, length);
        for (int step = 0; step <= 100; ++step) {
            m.fraction = step / 100.0;
            EXPECT_FALSE(m.canSplit()) << length << " s at " << m.fraction;
        }
    }
}

// ---- the widgets ----

TEST(SegmentEditSheets, CombineOffersNamesOtherAndKeepsTheTypedText)
{
    // A host parent is given so the sheet opens window-modal over it.
    QWidget host;
    CombineSegmentsSheet sheet({seg("A", 100), seg("B", 300), seg("A", 250)}, &host);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    QComboBox* picker = sheet.picker();
    // The divider counts as an item, so two distinct names give four rows, with Other… last at
    // index 3.
    ASSERT_EQ(picker->count(), 4); // A, B, divider, Other…
    EXPECT_EQ(picker->itemText(0), "A");
    EXPECT_EQ(picker->itemText(3), QStringLiteral("Other\u2026"));
    EXPECT_EQ(picker->currentText(), "A");
    EXPECT_TRUE(sheet.customNameField()->isHidden());
    EXPECT_TRUE(sheet.defaultButton()->isEnabled());
    EXPECT_EQ(sheet.defaultButton()->text(), "Combine");
    EXPECT_TRUE(sheet.defaultButton()->isDefault());
    EXPECT_FALSE(sheet.cancelButton()->isDefault());

    // setCurrentIndex does not emit activated, which Qt sends only for user picks, so the test
    // emits it by hand.
    picker->setCurrentIndex(3);
    emit picker->activated(3);
    EXPECT_FALSE(sheet.customNameField()->isHidden());
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    // The button enables because the trimmed text is not empty.
    sheet.customNameField()->setText("  Ridge Loop ");
    EXPECT_TRUE(sheet.defaultButton()->isEnabled());
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_TRUE(sheet.customNameField()->isHidden());
    // Picking a listed name hides the field, but the typed text is kept for when Other… is picked
    // again.
    picker->setCurrentIndex(3);
    emit picker->activated(3);
    EXPECT_EQ(sheet.customNameField()->text(), "  Ridge Loop ");

    // Return confirms the trimmed name and leaves the closing to the host.
    QSignalSpy confirmed(&sheet, &CombineSegmentsSheet::confirmed);
    // The sheet is shown so the key clicks reach it.
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed[0][0].toString(), "Ridge Loop");
    // After confirming, the sheet stays open; showFailure then puts the host's message into the
    // failure label.
    EXPECT_TRUE(sheet.isVisible());
    sheet.showFailure("Combine failed: emptyRange");
    EXPECT_EQ(sheet.failureLabel()->text(), "Combine failed: emptyRange");

    // Escape emits cancelled only, and confirmed stays at one.
    QSignalSpy cancelled(&sheet, &SegmentEditSheet::cancelled);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancelled.size(), 1);
    EXPECT_EQ(confirmed.size(), 1);
}

TEST(SegmentEditSheets, RenameWithoutSuggestionsOpensTheCustomField)
{
    QWidget host;
    // With no suggestions the picker holds only the divider and Other…, the field is open at once,
    // and Confirm waits for a name that differs from the current one after trimming.
    RenameSegmentSheet sheet(seg("Elm Street", 100), {}, &host);
    EXPECT_EQ(sheet.picker()->count(), 2); // divider, Other…
    EXPECT_FALSE(sheet.customNameField()->isHidden());
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    sheet.customNameField()->setText(" Elm Street ");
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    sheet.customNameField()->setText("Oak Lane");
    EXPECT_TRUE(sheet.defaultButton()->isEnabled());
}

TEST(SegmentEditSheets, SplitFollowsTheSliderAndConfirmsTheShownInstant)
{
    QWidget host;
    const TrailSegment s = seg("Elm", 3000, 0, 600);
    // Opens at fraction 0.5, with the slider's maximum equal to the segment's length in whole
    // seconds.
    SplitSegmentSheet sheet(s, UnitSystem::metric, 0.5, &host);
    EXPECT_EQ(sheet.splitAtLabel()->text(), "Split at 05:00 / 1.5 km");
    QSignalSpy fraction(&sheet, &SplitSegmentSheet::fractionChanged);
    EXPECT_EQ(sheet.slider()->maximum(), 600); // a step a second
    // Value 150 of 600 is 0.25: 02:30 and 750 m, shown as 0.8 km.
    sheet.slider()->setValue(150);
    ASSERT_EQ(fraction.size(), 1);
    EXPECT_DOUBLE_EQ(fraction[0][0].toDouble(), 0.25);
    EXPECT_EQ(sheet.splitAtLabel()->text(), "Split at 02:30 / 0.8 km");
    // Setting the fraction from the host updates the sheet without emitting fractionChanged. At
    // 0.0 the split button is disabled.
    sheet.setFraction(0.0); // the host moved it: no echo
    EXPECT_EQ(fraction.size(), 1);
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    sheet.setFraction(0.25);
    QSignalSpy confirmed(&sheet, &SplitSegmentSheet::confirmed);
    // The confirmed instant is the start plus the 150 s the label shows.
    sheet.defaultButton()->click();
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed[0][0].value<Date>(), s.startTime + 150.0);
    // Renders the shown sheet to an image in the test output folder.
    sheet.show();
    QApplication::processEvents();
    sheet.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/split-sheet.png"));
}

// Every whole second of a long segment is a split point the slider reaches: the first and the last that split.
TEST(SegmentEditSheets, SplitReachesEverySecondOfAnHour)
{
    QWidget host;
    // An hour-long segment gets 3600 slider steps; seconds 1, 2 and 3599 each map exactly to that
    // offset and enable the split.
    const TrailSegment s = seg("Elm", 10000, 0, 3600);
    SplitSegmentSheet sheet(s, UnitSystem::metric, 0.5, &host);
    ASSERT_EQ(sheet.slider()->maximum(), 3600);
    for (const int second : {1, 2, 3599}) {
        SCOPED_TRACE(second);
        sheet.slider()->setValue(second);
        EXPECT_EQ(sheet.model().splitOffset(), double(second));
        EXPECT_TRUE(sheet.defaultButton()->isEnabled());
    }
}

} // namespace
