#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// A strict pull reader over JSON text (RFC 8259), for decoders that know their schema.
// Nothing is allocated for keys or numbers; strings are copied only when asked for.
// Any malformed input sets the cursor's error, after which every call fails.
class JsonCursor {
public:
    static constexpr int maxDepth = 256;

    explicit JsonCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool failed() const { return failed_; }
    // Reading failed because the text ended inside a value (a document cut short), not on a wrong byte.
    bool endedEarly() const { return failed_ && endedEarly_; }
    // Where reading stands (after an error: at or just after the byte that broke it).
    const char* position() const { return p_; }
    bool fail()
    {
        failed_ = true;
        return false;
    }

    // Calls `element()` for each element of the array that starts here; `element` must consume exactly one
    // value and return false to stop with an error.
    template <class F>
    bool forEachElement(F&& element);

    // Calls `member(key)` for each member of the object that starts here; `member` must consume the value
    // and return false to stop with an error. The key view is valid only until the value is read.
    template <class F>
    bool forEachMember(F&& member);

    // The next value is null: consumes it and says so; otherwise consumes nothing (and fails when the text ends
    // inside a null).
    bool consumeNull();

    bool readNumber(double& out);
    // A number that is a whole value inside the range of a 64-bit integer ("3" and "3.0" both read as 3).
    bool readInteger(int64_t& out);
    bool readBool(bool& out);
    bool readString(std::string& out);
    bool readUuid(Uuid& out);
    bool readDate(Date& out)
    {
        double s = 0;
        if (!readNumber(s)) return false;
        out = Date(s);
        return true;
    }

    // The exact bytes `text` come next, with no white space before them: consumes them and says so; otherwise
    // consumes nothing. Lets a decoder take the layout it expects at speed and read anything else the long way.
    bool consumeLiteral(std::string_view text)
    {
        if (failed_ || static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }

    // Skips one value of any kind.
    bool skipValue();

    // True when only white space is left (and nothing failed).
    bool atEnd();

    char peek()
    {
        skipWhitespace();
        return p_ < end_ ? *p_ : '\0';
    }

private:
    void skipWhitespace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool expect(char c)
    {
        skipWhitespace();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return p_ < end_ ? fail() : ranOut();
    }
    // The text ended where more of the value must follow.
    bool ranOut()
    {
        endedEarly_ = true;
        return fail();
    }
    // The rest of the text is a beginning of `literal` (and shorter): the literal was cut short.
    bool cutShort(std::string_view literal) const
    {
        const auto left = static_cast<size_t>(end_ - p_);
        return left < literal.size() && std::memcmp(p_, literal.data(), left) == 0;
    }
    // Reads a string token. `raw` is its bytes between the quotes; `escaped` says whether it holds escapes.
    bool scanString(std::string_view& raw, bool& escaped);
    bool unescape(std::string_view raw, std::string& out);
    bool readKey(std::string_view& key);

    const char* p_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    bool endedEarly_ = false;
    std::string keyScratch_;
};

template <class F>
bool JsonCursor::forEachElement(F&& element)
{
    if (failed_ || !expect('[')) return fail();
    if (++depth_ > maxDepth) return fail();
    skipWhitespace();
    if (p_ < end_ && *p_ == ']') {
        ++p_;
        --depth_;
        return true;
    }
    for (;;) {
        if (!element() || failed_) return fail();
        skipWhitespace();
        if (p_ >= end_) return ranOut();
        if (*p_ == ',') {
            ++p_;
            continue;
        }
        if (*p_ == ']') {
            ++p_;
            --depth_;
            return true;
        }
        return fail();
    }
}

template <class F>
bool JsonCursor::forEachMember(F&& member)
{
    if (failed_ || !expect('{')) return fail();
    if (++depth_ > maxDepth) return fail();
    skipWhitespace();
    if (p_ < end_ && *p_ == '}') {
        ++p_;
        --depth_;
        return true;
    }
    for (;;) {
        std::string_view key;
        if (!readKey(key) || !expect(':')) return fail();
        if (!member(key) || failed_) return fail();
        skipWhitespace();
        if (p_ >= end_) return ranOut();
        if (*p_ == ',') {
            ++p_;
            continue;
        }
        if (*p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        return fail();
    }
}

// A parsed JSON document, for documents read whole (settings-sized data, archives' headers).
class JsonValue {
public:
    enum class Type { null, boolean, number, string, array, object };
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;

    static std::optional<JsonValue> parse(std::string_view text);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::null; }

    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    // A whole number inside the range of a 64-bit integer.
    std::optional<int64_t> integer() const;
    const std::string* string() const;
    std::optional<Uuid> uuid() const;
    const std::vector<JsonValue>* array() const;
    const std::vector<Member>* object() const;

    // The value of a member of an object (the last one when a key repeats), or null when absent or not an object.
    const JsonValue* member(std::string_view key) const;

private:
    friend class JsonDomBuilder;
    Type type_ = Type::null;
    bool bool_ = false;
    double number_ = 0.0;
    std::string string_;
    std::vector<JsonValue> array_;
    std::vector<Member> object_;
};

} // namespace ridgeloom
