#pragma once

#include <string>
#include <string_view>

namespace ridgeloom::test {

// `prefix` followed by `n` in decimal ("k7"): the name of the nth of many made-up keys. Built by appending: g++ 12
// warns of a false overlap (-Wrestrict) where a literal is put in front of a temporary string.
inline std::string numbered(std::string_view prefix, long long n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

} // namespace ridgeloom::test
