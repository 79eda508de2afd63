/*
 * Checks Date, which counts seconds from its own reference date: conversions to and from seconds
 * since 1970, and ISO 8601 text in UTC whole seconds, with UTC fields converting back to the same
 * Date.
 */
#include <gtest/gtest.h>

#include "platform/time/Date.h"

using namespace ridgeloom;

TEST(Date, ReferenceDateAndConversions)
{
    // 978307200 seconds after 1970 is reference time 0, so the two scales differ by that offset.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date(86400.5).timeIntervalSince1970(), 978393600.5);
    EXPECT_EQ(Date(10) - Date(4), 6.0);
    EXPECT_LT(Date(-1), Date(0));
}

TEST(Date, Iso8601InUtcWholeSeconds)
{
    struct Case {
        double since2001;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "2001-01-01T00:00:00Z"},
        {86400.999, "2001-01-02T00:00:00Z"},
        {-0.5, "2000-12-31T23:59:59Z"},
        {Date::fromTimeIntervalSince1970(1717227015).timeIntervalSinceReferenceDate(), "2024-06-01T07:30:15Z"},
        {Date::fromTimeIntervalSince1970(951782400).timeIntervalSinceReferenceDate(), "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        // The fraction is floored: 86400.999 stays on the day-2 midnight, and -0.5 falls to the
        // previous second.
        EXPECT_EQ(time::iso8601(Date(c.since2001)), c.text);
        const UtcFields f = time::utcFields(Date(c.since2001));
        // Going through UtcFields and back gives the exact Date, fraction included.
        EXPECT_EQ(time::dateFromUtc(f), Date(c.since2001));
    }
}
