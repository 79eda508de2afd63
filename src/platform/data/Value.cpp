/*
 * Orders Values the way SQLite orders mixed types. rank groups the variant's alternatives into
 * null, number, text and blob, and compareValues compares ranks first and the contents only within
 * one rank.
 */
#include "platform/data/Value.h"

namespace ridgeloom::data {

namespace {

int rank(const Value& v)
{
    // The indexes follow the Value variant: monostate, int64_t, double, std::string, Blob.
    // Integers and reals share rank 1, so 2 sorts before 2.5.
    switch (v.index()) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    default: return 3;
    }
}

std::partial_ordering compareNumbers(const Value& a, const Value& b)
{
    // Two integers compare exactly. As doubles, 9007199254740993 and 9007199254740992 would
    // compare equal.
    if (a.index() == 1 && b.index() == 1) return std::get<int64_t>(a) <=> std::get<int64_t>(b);
    const double x = a.index() == 1 ? static_cast<double>(std::get<int64_t>(a)) : std::get<double>(a);
    const double y = b.index() == 1 ? static_cast<double>(std::get<int64_t>(b)) : std::get<double>(b);
    // A NaN makes the result unordered, neither less, equal nor greater.
    return x <=> y;
}

} // namespace

std::partial_ordering compareValues(const Value& a, const Value& b)
{
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra <=> rb;
    switch (ra) {
    case 0: return std::partial_ordering::equivalent;
    case 1: return compareNumbers(a, b);
    case 2: {
        const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c <=> 0;
    }
    default: {
        const int c = std::get<Blob>(a).bytes().compare(std::get<Blob>(b).bytes());
        return c <=> 0;
    }
    }
}

} // namespace ridgeloom::data
