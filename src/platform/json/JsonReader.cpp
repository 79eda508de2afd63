/*
 * Reads JSON text in two ways: JsonCursor walks it token by token for decoders that pull known
 * fields, and JsonValue::parse builds a whole tree by driving the same cursor through
 * JsonDomBuilder. Each read skips leading white space, checks the next bytes, and then either
 * moves past one token or records a failure. ranOut marks failures where the text ended mid-value,
 * so endedEarly can tell a truncated document from a malformed one. Strings are located by
 * scanString first and are copied or unescaped only when a caller asks for them.
 */
#include "platform/json/JsonReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ridgeloom {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit, and read4 in unescape rejects the escape that holds it.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Callers pass at most U+10FFFF, since unescape rejects lone surrogates and a pair tops out there.
// Example: U+00E9 takes the two-byte branch and gives 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Validates UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // n counts the continuation bytes owed after the lead byte, and cp starts with the lead
        // byte's payload bits. A stray continuation byte or a byte from 0xF8 up matches no branch
        // and fails.
        int n = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Rejects overlong forms: 0xC0 0x80 decodes to 0 with n == 1, so it fails.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

} // namespace

bool JsonCursor::scanString(std::string_view& raw, bool& escaped)
{
    skipWhitespace();
    if (p_ >= end_) return ranOut();
    if (*p_ != '"') return fail();
    const char* start = ++p_;
    escaped = false;
    bool ascii = true;
    while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            raw = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            // Byte-level UTF-8 checking is needed only after a byte at or above 0x80 was seen;
            // pure ASCII is valid as it stands.
            if (!ascii && !validUtf8(raw)) return fail();
            return true;
        }
        // A raw control byte below 0x20 may appear in a JSON string only in escaped form.
        if (c < 0x20) return fail();
        // A backslash marks the string as escaped and skips the next byte, so an escaped quote
        // cannot end the token; unescape later checks whether the escape is valid.
        if (c == '\\') {
            escaped = true;
            if (++p_ >= end_) return ranOut();
        } else if (c >= 0x80) {
            ascii = false;
        }
        ++p_;
    }
    return ranOut();
}

// Copies plain bytes through and rewrites each escape. out is cleared first, so a reused buffer
// such as keyScratch_ holds only this string.
bool JsonCursor::unescape(std::string_view raw, std::string& out)
{
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= raw.size()) return fail();
        switch (raw[i]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            auto read4 = [&](size_t at, uint32_t& v) {
                if (at + 4 > raw.size()) return false;
                v = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const int h = hexDigit(raw[at + k]);
                    if (h < 0) return false;
                    v = (v << 4) | static_cast<uint32_t>(h);
                }
                return true;
            };
            uint32_t cp = 0;
            if (!read4(i + 1, cp)) return fail();
            // After this step i sits on the fourth hex digit, so the loop's ++i moves past the
            // escape.
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t lo = 0;
                if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !read4(i + 3, lo) ||
                    lo < 0xDC00 || lo > 0xDFFF)
                    return fail();
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail();
            }
            appendUtf8(out, cp);
            break;
        }
        default: return fail();
        }
    }
    return true;
}

// Unescaped keys stay as views into the text. Escaped ones are decoded into keyScratch_, which the
// next key overwrites, so the view lasts only until the member's value is read.
bool JsonCursor::readKey(std::string_view& key)
{
    bool escaped = false;
    if (!scanString(key, escaped)) return false;
    if (escaped) {
        if (!unescape(key, keyScratch_)) return false;
        key = keyScratch_;
    }
    return true;
}

bool JsonCursor::readString(std::string& out)
{
    std::string_view raw;
    bool escaped = false;
    if (failed_ || !scanString(raw, escaped)) return fail();
    if (!escaped) {
        out.assign(raw);
        return true;
    }
    return unescape(raw, out);
}

bool JsonCursor::readUuid(Uuid& out)
{
    if (failed_) return false;
    skipWhitespace();
    // The common form first: 36 characters between quotes. A valid identifier holds no quote or backslash, so
    // this is exactly the string token the long way would read.
    if (end_ - p_ >= 38 && p_[0] == '"' && p_[37] == '"') {
        if (const auto u = Uuid::fromString(std::string_view(p_ + 1, 36))) {
            out = *u;
            p_ += 38;
            return true;
        }
    }
    // The long way: read the whole token, decode it if needed, then parse it as an identifier; a
    // string that is not one fails the cursor.
    std::string_view raw;
    bool escaped = false;
    if (!scanString(raw, escaped)) return fail();
    std::optional<Uuid> u;
    if (escaped) {
        std::string s;
        if (!unescape(raw, s)) return false;
        u = Uuid::fromString(s);
    } else {
        u = Uuid::fromString(raw);
    }
    if (!u) return fail();
    out = *u;
    return true;
}

// Checks the JSON number grammar by hand first (at most one leading zero, and digits after a point
// and after an exponent mark), then converts only the checked span with from_chars.
bool JsonCursor::readNumber(double& out)
{
    if (failed_) return false;
    skipWhitespace();
    const char* start = p_;
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q >= end_) return ranOut();
    // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
    // fails on the 1.
    if (*q == '0') {
        ++q;
    } else if (*q >= '1' && *q <= '9') {
        while (q < end_ && isDigit(*q)) ++q;
    } else {
        return fail();
    }
    if (q < end_ && *q == '.') {
        ++q;
        if (q >= end_) return ranOut();
        if (!isDigit(*q)) return fail();
        while (q < end_ && isDigit(*q)) ++q;
    }
    bool negativeExponent = false;
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end_ && (*q == '+' || *q == '-')) negativeExponent = *q++ == '-';
        if (q >= end_) return ranOut();
        if (!isDigit(*q)) return fail();
        while (q < end_ && isDigit(*q)) ++q;
    }
    double v = 0.0;
    const auto res = std::from_chars(start, q, v);
    // Out of range with a negative exponent is an underflow and reads as a zero with the number's
    // sign: "1e-400" gives 0.0 and "-1e-400" gives -0.0, while "1e400" fails.
    if (res.ec == std::errc::result_out_of_range) {
        if (!negativeExponent) return fail(); // too large for a double
        v = *start == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != q) {
        return fail();
    }
    p_ = q;
    out = v;
    return true;
}

bool JsonCursor::readInteger(int64_t& out)
{
    double v = 0;
    if (!readNumber(v)) return false;
    // The value passes through a double, so "3e0" reads as 3 and "3.5" fails. The upper bound is
    // 2^63 itself, the first value past the int64 range.
    if (v != std::floor(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return fail();
    out = static_cast<int64_t>(v);
    return true;
}

bool JsonCursor::readBool(bool& out)
{
    skipWhitespace();
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
        p_ += 4;
        out = true;
        return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
        p_ += 5;
        out = false;
        return true;
    }
    // If the rest of the text is a prefix of a literal, as with a final "tr", the document was cut
    // short; any other byte is malformed.
    return cutShort("true") || cutShort("false") ? ranOut() : fail();
}

bool JsonCursor::consumeNull()
{
    skipWhitespace();
    if (!failed_ && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
        p_ += 4;
        return true;
    }
    // The text ends inside a null: no value can be read here.
    if (!failed_ && p_ < end_ && cutShort("null")) ranOut();
    return false;
}

// Reads each kind of value as strictly as the typed readers do, so a bad escape or number inside
// skipped data still fails the cursor.
bool JsonCursor::skipValue()
{
    if (failed_) return false;
    switch (peek()) {
    case '[': return forEachElement([&] { return skipValue(); });
    case '{': return forEachMember([&](std::string_view) { return skipValue(); });
    case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!scanString(raw, escaped)) return false;
        if (escaped) {
            std::string s;
            return unescape(raw, s);
        }
        return true;
    }
    case 't':
    case 'f': {
        bool b = false;
        return readBool(b);
    }
    // consumeNull returns false without failing on a word like "nil", so fail() records the error
    // here.
    case 'n': return consumeNull() || fail();
    // Any other first byte, including the '\0' that peek returns at the end of the text, is tried
    // as a number, which fails or runs out on it.
    default: {
        double d = 0;
        return readNumber(d);
    }
    }
}

bool JsonCursor::atEnd()
{
    skipWhitespace();
    return !failed_ && p_ == end_;
}

// ---- document ----

class JsonDomBuilder {
public:
    // Fills v in place: each new element or member is appended first and then read into, so
    // subtrees are never copied. The cursor's container walkers bound the recursion depth.
    static bool read(JsonCursor& c, JsonValue& v)
    {
        switch (c.peek()) {
        case '[':
            v.type_ = JsonValue::Type::array;
            return c.forEachElement([&] {
                v.array_.emplace_back();
                return read(c, v.array_.back());
            });
        case '{':
            v.type_ = JsonValue::Type::object;
            return c.forEachMember([&](std::string_view key) {
                v.object_.emplace_back(std::string(key), JsonValue());
                return read(c, v.object_.back().second);
            });
        case '"': v.type_ = JsonValue::Type::string; return c.readString(v.string_);
        case 't':
        case 'f': v.type_ = JsonValue::Type::boolean; return c.readBool(v.bool_);
        case 'n': v.type_ = JsonValue::Type::null; return c.consumeNull() || c.fail();
        default: v.type_ = JsonValue::Type::number; return c.readNumber(v.number_);
        }
    }
};

std::optional<JsonValue> JsonValue::parse(std::string_view text)
{
    JsonCursor c(text);
    JsonValue v;
    // Fails on malformed text and on anything after the first value, for example "1 2".
    if (!JsonDomBuilder::read(c, v) || !c.atEnd()) return std::nullopt;
    return v;
}

std::optional<bool> JsonValue::boolean() const
{
    if (type_ != Type::boolean) return std::nullopt;
    return bool_;
}

std::optional<double> JsonValue::number() const
{
    if (type_ != Type::number) return std::nullopt;
    return number_;
}

std::optional<int64_t> JsonValue::integer() const
{
    if (type_ != Type::number || number_ != std::floor(number_) || number_ < -9223372036854775808.0 ||
        number_ >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(number_);
}

const std::string* JsonValue::string() const { return type_ == Type::string ? &string_ : nullptr; }

std::optional<Uuid> JsonValue::uuid() const
{
    if (type_ != Type::string) return std::nullopt;
    return Uuid::fromString(string_);
}

const std::vector<JsonValue>* JsonValue::array() const { return type_ == Type::array ? &array_ : nullptr; }

const std::vector<JsonValue::Member>* JsonValue::object() const
{
    return type_ == Type::object ? &object_ : nullptr;
}

const JsonValue* JsonValue::member(std::string_view key) const
{
    if (type_ != Type::object) return nullptr;
    // Searching from the back makes the last repeated key win: {"a":1,"a":2} gives 2.
    for (auto it = object_.rbegin(); it != object_.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

} // namespace ridgeloom
