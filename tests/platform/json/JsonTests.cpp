/*
 * Checks the JSON layer end to end: the writer's exact compact output, its refusal of non-finite
 * numbers and unbalanced nesting, number text that ignores the C locale, UUID text in both
 * directions, and the reader's strict grammar. CommaLocale switches the process-wide C locale for
 * one test and resets it to "C" when destroyed, so later tests run with a dot decimal separator.
 * Failures are checked through the returned result's truth value and its error().
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "platform/json/JsonReader.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/Numbers.h"
#include "platform/json/Uuid.h"

using namespace ridgeloom;

namespace {

// Switches the C locale to one with a decimal comma for the life of the object, when the machine has one.
class CommaLocale {
public:
    // Tries each name in turn and keeps the first that setlocale accepts; if none is installed,
    // active_ stays false and the caller skips.
    CommaLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                active_ = true;
                break;
            }
        }
    }
    // Resets to "C" even when no locale was set, which is harmless because "C" is always
    // available.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace

TEST(JsonWriter, WritesCompactPlatformBytes)
{
    const auto uuid = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(uuid);
    JsonWriter w;
    w.beginArray();
    w.beginObject().key("id").value(*uuid).key("name").value("a/b \"q\" \\ \n\x01").key("t").value(Date(86400.5));
    // A whole double loses its fraction (86400.0 gives "86400"), while 1e-05 keeps exponent form.
    w.key("whole").value(86400.0).key("tiny").value(1e-05).key("neg").value(-0.25).key("n").null();
    w.key("empty").beginArray().endArray().endObject();
    w.endArray();
    // finish takes the writer as an rvalue and yields either the text or a Failure.
    const auto json = std::move(w).finish();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a\/b \"q\" \\ \n\u0001","t":86400.5,)"
                     R"("whole":86400,"tiny":1e-05,"neg":-0.25,"n":null,"empty":[]}])");
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndUnbalancedDocuments)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        JsonWriter w;
        w.beginArray().value(1.0).value(bad).endArray();
        // The failure is recorded at the bad value and outlives the later endArray call, so finish
        // still reports nonFiniteNumber.
        EXPECT_TRUE(w.failed());
        const auto json = std::move(w).finish();
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error(), JsonWriter::Failure::nonFiniteNumber);
    }
    JsonWriter open;
    // The object is never closed, so finish reports unbalanced rather than returning partial text.
    open.beginObject().key("a").value(1.0);
    const auto unfinished = std::move(open).finish();
    ASSERT_FALSE(unfinished);
    EXPECT_EQ(unfinished.error(), JsonWriter::Failure::unbalanced);
}

TEST(Numbers, FormatAndParseIgnoreTheLocale)
{
    CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale installed";
    EXPECT_EQ(numbers::formatDouble(86400.5).value(), "86400.5");
    EXPECT_EQ(numbers::formatDouble(47.0).value(), "47");
    EXPECT_EQ(numbers::parseFiniteDouble("12.25").value(), 12.25);
    // Under a comma locale the comma is still refused, so parsing never follows the machine's
    // locale.
    EXPECT_FALSE(numbers::parseFiniteDouble("12,25"));
    JsonWriter w;
    w.beginArray().value(0.1).endArray();
    EXPECT_EQ(std::move(w).finish().value(), "[0.1]");
    auto v = JsonValue::parse("[1.5]");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v->array())[0].number().value(), 1.5);
}

TEST(Numbers, ParseFiniteDoubleTable)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // An empty expected value means the text must be refused. 1e-400 underflows and is accepted as
    // 0, while 1e400 overflows and is refused; surrounding whitespace is refused here but trimmed
    // by parseFiniteDoubleTrimmed.
    const Case cases[] = {
        {"1", 1.0},     {"-2.5", -2.5},     {"+3", 3.0},      {".5", 0.5},       {"5.", 5.0},
        {"1e3", 1000},  {"1E-2", 0.01},     {"1e-400", 0.0},  {"nan", {}},       {"NaN", {}},
        {"inf", {}},    {"-Infinity", {}},  {"1e400", {}},    {"0x10", {}},      {"", {}},
        {" 1", {}},     {"1 ", {}},         {"1,5", {}},      {"e5", {}},        {"1e", {}},
        {"--1", {}},    {".", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numbers::parseFiniteDouble(c.text), c.expected);
    }
    EXPECT_EQ(numbers::parseFiniteDoubleTrimmed("  7.25\n"), 7.25);
    // Shortest round trip.
    for (double d : {0.1, 1.0 / 3.0, 123456789.123, 5e-324, 1.7976931348623157e308, -0.0}) {
        const auto text = numbers::formatDouble(d);
        ASSERT_TRUE(text);
        const auto back = numbers::parseFiniteDouble(*text);
        ASSERT_TRUE(back) << *text;
        EXPECT_EQ(std::signbit(*back), std::signbit(d));
        EXPECT_EQ(*back, d) << *text;
    }
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase)
{
    const auto lower = Uuid::fromString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(Uuid::fromString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), lower);
    for (const char* bad : {"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", "0a1b2c3d4e5f60718293a4b5c6d7e8f9",
                            "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg", "0a1b2c3d-4e5f-6071-8293_a4b5c6d7e8f9", ""}) {
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
    // Every position is checked: a stray character anywhere is refused.
    const std::string good = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    for (size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // A hex digit becomes 'g' and a hyphen becomes 'a' on the first pass; the second pass puts
        // a hyphen where a digit was.
        bad[i] = good[i] == '-' ? 'a' : 'g';
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
        bad[i] = good[i] == '-' ? 'a' : '-';
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 is the first character of the third group, the version digit, which is 4 for random
    // UUIDs.
    EXPECT_EQ(a.uuidString()[14], '4');
}

TEST(JsonReader, ParsesDocumentsStrictly)
{
    // Key "a" appears twice and the later value 7 wins; whitespace around the document is
    // accepted.
    const auto v = JsonValue::parse(R"( {"a":[1,2.5,-3e2],"s":"x\/y\u00e9\ud83d\ude00","b":true,"n":null,"a":7} )");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->member("a")->integer(), 7); // the last of a repeated key
    EXPECT_EQ(*v->member("s")->string(), "x/y\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->member("b")->boolean(), true);
    EXPECT_TRUE(v->member("n")->isNull());
    EXPECT_EQ(v->member("missing"), nullptr);

    // Each text is refused: trailing commas, missing separators, a leading zero, a bare dot or
    // minus, non-finite literals, a raw newline, an unknown escape, a lone surrogate, two
    // documents, a cut-off literal, an unquoted key, invalid UTF-8, an overflowing exponent and
    // single quotes.
    const char* malformed[] = {
        "",          "[1,]",        "[1 2]",      "{\"a\":1,}",  "{\"a\" 1}", "[01]",     "[1.]",   "[-]",
        "[NaN]",     "[Infinity]",  "[\"a\nb\"]", "[\"\\x\"]",   "[\"\\ud800\"]", "[1] [2]", "[tru]",  "{a:1}",
        "[\"\xC3\"]", "[1e999]",    "'a'",
    };
    for (const char* text : malformed) EXPECT_FALSE(JsonValue::parse(text)) << text;

    // One level deeper than maxDepth is refused.
    std::string deep(JsonCursor::maxDepth + 1, '[');
    deep += std::string(JsonCursor::maxDepth + 1, ']');
    EXPECT_FALSE(JsonValue::parse(deep));
}

TEST(JsonReader, IntegersMustBeWholeNumbers)
{
    // integer() yields a value only for whole numbers in range: 3.0 gives 3, while 3.5 and 1e30
    // give none.
    EXPECT_EQ(JsonValue::parse("3.0")->integer(), 3);
    EXPECT_FALSE(JsonValue::parse("3.5")->integer());
    EXPECT_FALSE(JsonValue::parse("1e30")->integer());
}
