/*
 * Tests ElevationCalculator's gain while samples are still being fed and after finalize, using a
 * table of altitude series and one plateau sequence. Each table case checks the gain before
 * finalize, after it, and after a second finalize, which must change nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analysis/ElevationCalculator.h"

using namespace ridgeloom;

namespace {

// Builds whole-metre steps from `from` to `to`, both ends included, and counts down when `to` is
// lower: ramp(100, 103) gives 100, 101, 102, 103, and ramp(3, 1) gives 3, 2, 1.
std::vector<double> ramp(double from, double to)
{
    std::vector<double> v;
    const double step = from <= to ? 1.0 : -1.0;
    for (double a = from; step > 0 ? a <= to : a >= to; a += step) v.push_back(a);
    return v;
}

std::vector<double> repeated(double value, int count) { return std::vector<double>(static_cast<size_t>(count), value); }

std::vector<double> join(std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(ElevationCalculatorTest, GainBeforeAndAfterFinalize)
{
    std::vector<double> cycling;
    const double pattern[] = {100, 102, 98, 101, 99, 102, 100, 98, 101, 100};
    for (int i = 0; i < 30; ++i) cycling.push_back(pattern[i % 10]);

    struct Case {
        const char* what;
        std::vector<double> samples;
        double whileProcessing;
        double total;
    };
    // The two step cases differ only in the fall after the 103 m plateau. A fall of exactly 3 m
    // leaves the climb uncounted until finalize, while a fall to 99.9 counts the 3 m during
    // processing.
    const Case cases[] = {
        {"no samples", {}, 0, 0},
        {"one sample", {100}, 0, 0},
        {"flat", repeated(100, 20), 0, 0},
        {"one climb", ramp(100, 150), 0, 50},
        {"up and down", join({ramp(100, 120), ramp(119, 100)}), 20, 20},
        {"up, down, up", join({ramp(100, 120), ramp(119, 100), ramp(101, 120)}), 20, 29},
        {"jitter", cycling, 0, 2},
        {"step down to exactly 3 m below", join({repeated(100, 5), repeated(103, 10), repeated(100, 20)}), 0, 3},
        {"step down past 3 m", join({repeated(100, 5), repeated(103, 10), repeated(99.9, 20)}), 3, 3},
        {"starts downhill", join({ramp(100, 80)}), 0, 0},
    };
    for (const Case& c : cases) {
        ElevationCalculator calculator;
        for (double a : c.samples) calculator.process(a);
        EXPECT_DOUBLE_EQ(calculator.totalElevationGain(), c.whileProcessing) << c.what;
        calculator.finalize();
        EXPECT_DOUBLE_EQ(calculator.totalElevationGain(), c.total) << c.what;
        calculator.finalize();
        EXPECT_DOUBLE_EQ(calculator.totalElevationGain(), c.total) << c.what << " (finalized twice)";
    }
}

TEST(ElevationCalculatorTest, PlateauCountsOnlyAfterFinalize)
{
    ElevationCalculator calculator;
    for (double a : join({ramp(100, 130), repeated(130, 50)})) calculator.process(a);
    // A climb followed by flat samples is not counted while processing.
    EXPECT_EQ(calculator.totalElevationGain(), 0.0);
    calculator.finalize();
    EXPECT_EQ(calculator.totalElevationGain(), 30.0);
    // Samples after a finalize start from the peak already counted.
    for (double a : ramp(131, 135)) calculator.process(a);
    calculator.finalize();
    // The ramp from 131 to 135 adds 5 to the 30 already counted, giving 35.
    EXPECT_EQ(calculator.totalElevationGain(), 35.0);
}

} // namespace
