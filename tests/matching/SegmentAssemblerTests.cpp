/*
 * Checks SegmentAssembler::assemble, which turns time-ordered named steps into named segments,
 * against a table of runs and a minimum duration, and checks coordinate order after merges. Each
 * case is built from one-second steps by addRun; expected rows give a segment's displayed name,
 * start, end and coordinate count. The table shows that spellings sharing a key merge under the
 * first spelling, unnamed steps are dropped, runs shorter than the minimum join the run before
 * unless they come first, and a NaN minimum turns absorption off.
 */
#include "matching/SegmentAssembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ridgeloom {
namespace {

using Step = SegmentAssembler::Step;

// A run of a name from `from` to `to` seconds: steps every second (one step when from == to).
void addRun(std::vector<Step>& steps, std::optional<std::string> name, double from, double to)
{
    // Latitude is time / 1000, so a coordinate's latitude times 1000 gives back its step time; the
    // ordering test relies on this. From 0 to 2 gives steps at 0, 1 and 2.
    for (double t = from; t <= to; t += 1.0)
        steps.push_back({name, Date(t), {t / 1000.0, 0.0}});
}

struct Expected {
    std::string name;
    double start;
    double end;
    // One coordinate per named step in the segment: A from 0 to 2 has 3, and A at 0 and 2 around
    // an unnamed step has 2.
    size_t coordinates;
};

struct AssemblyCase {
    const char* what;
    std::vector<std::tuple<std::optional<std::string>, double, double>> runs;
    // Minimum run duration in seconds: 0 keeps every run, NaN skips absorption.
    double minimum;
    std::vector<Expected> expected;
};

TEST(SegmentAssemblerTest, Table)
{
    const std::optional<std::string> none;
    // In "A60 B2 A60 absorbed", B lasts 61 to 63, 2 s, under the minimum of 4, so it joins the A
    // before it. The two A runs then form one segment from 0 to 124 with 125 coordinates.
    const AssemblyCase cases[] = {
        {"one name", {{"A", 0, 2}}, 0, {{"A", 0, 2, 3}}},
        {"spellings of one street", {{"Main Street", 0, 0}, {"Main St.", 1, 1}, {"MAIN ST", 2, 2}}, 0,
         {{"Main Street", 0, 2, 3}}},
        {"unnamed step passed over", {{"A", 0, 0}, {none, 1, 1}, {"A", 2, 2}}, 0, {{"A", 0, 2, 2}}},
        {"A60 B2 A60 absorbed", {{"A", 0, 60}, {"B", 61, 63}, {"A", 64, 124}}, 4, {{"A", 0, 124, 125}}},
        {"A60 B2 A60 kept with no minimum", {{"A", 0, 60}, {"B", 61, 63}, {"A", 64, 124}}, 0,
         {{"A", 0, 60, 61}, {"B", 61, 63, 3}, {"A", 64, 124, 61}}},
        {"short first run stays", {{"B", 0, 2}, {"A", 3, 63}}, 4, {{"B", 0, 2, 3}, {"A", 3, 63, 61}}},
        {"two short runs join the run before", {{"A", 0, 60}, {"B", 61, 63}, {"C", 64, 67}, {"D", 68, 128}}, 4,
         {{"A", 0, 67, 68}, {"D", 68, 128, 61}}},
        {"run of exactly the minimum stays", {{"A", 0, 60}, {"B", 61, 65}, {"C", 66, 100}}, 4,
         {{"A", 0, 60, 61}, {"B", 61, 65, 5}, {"C", 66, 100, 35}}},
        {"single step absorbed", {{"A", 0, 60}, {"B", 61, 61}}, 4, {{"A", 0, 61, 62}}},
        {"NaN minimum skips absorption", {{"A", 0, 60}, {"B", 61, 61}}, NAN, {{"A", 0, 60, 61}, {"B", 61, 61, 1}}},
        {"empty keys never merge", {{"", 0, 0}, {"", 1, 1}, {".", 2, 2}}, 0, {{"", 0, 0, 1}, {"", 1, 1, 1}, {".", 2, 2, 1}}},
        {"short empty-key step swallowed, neighbours coalesce", {{"A", 0, 10}, {"", 11, 11}, {"A", 12, 30}}, 4,
         {{"A", 0, 30, 31}}},
        {"only unnamed steps", {{none, 0, 5}}, 4, {}},
        {"no steps", {}, 4, {}},
    };
    for (const AssemblyCase& c : cases) {
        std::vector<Step> steps;
        for (const auto& [name, from, to] : c.runs)
            addRun(steps, name, from, to);
        const auto segments = SegmentAssembler::assemble(steps, c.minimum);
        // A count mismatch ends the whole test here, so the element checks below never index past
        // the shorter vector.
        ASSERT_EQ(segments.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].name, c.expected[i].name) << c.what << " #" << i;
            EXPECT_EQ(segments[i].start, Date(c.expected[i].start)) << c.what << " #" << i;
            EXPECT_EQ(segments[i].end, Date(c.expected[i].end)) << c.what << " #" << i;
            EXPECT_EQ(segments[i].coordinates.size(), c.expected[i].coordinates) << c.what << " #" << i;
        }
    }
}

// Steps 0 to 30 make 31; the unnamed step at 11 is dropped, and B (12 to 13, 1 s) is under the
// minimum. Everything therefore merges into one A segment with 30 coordinates, which must keep the
// input order.
TEST(SegmentAssemblerTest, CoordinatesStayInTimeOrderAcrossMerges)
{
    std::vector<Step> steps;
    addRun(steps, "A", 0, 10);
    addRun(steps, std::nullopt, 11, 11);
    addRun(steps, "B", 12, 13);
    addRun(steps, "A", 14, 30);
    const auto segments = SegmentAssembler::assemble(steps, 4);
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].coordinates.size(), steps.size() - 1);
    std::vector<double> lats;
    for (const auto& c : segments[0].coordinates)
        lats.push_back(c.latitude * 1000.0);
    std::vector<double> expected;
    // Only named steps leave a coordinate, so the expected times are theirs, in input order.
    for (const Step& s : steps)
        if (s.name)
            expected.push_back(s.time.timeIntervalSinceReferenceDate());
    for (size_t i = 0; i < lats.size(); ++i)
        EXPECT_DOUBLE_EQ(lats[i], expected[i]);
}

} // namespace
} // namespace ridgeloom
