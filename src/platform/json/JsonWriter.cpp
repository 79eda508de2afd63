/*
 * Builds compact JSON into one string through chained calls. Before each value, beforeValue adds a
 * comma when one is needed, using a stack with one entry per open container. Faults are recorded
 * rather than thrown, and writing goes on, but finish returns the first fault instead of the text.
 */
#include "platform/json/JsonWriter.h"

#include "platform/json/Numbers.h"

namespace ridgeloom {

JsonWriter::JsonWriter(size_t reserveBytes)
{
    out_.reserve(reserveBytes);
    firstInContainer_.reserve(8);
}

// A value right after a key gets no comma; otherwise every value but the first in its container
// does, so [1,2] gets its comma before the 2.
void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!firstInContainer_.empty()) {
        if (!firstInContainer_.back()) out_.push_back(',');
        firstInContainer_.back() = false;
    }
}

// Keeps the first fault, so a later one cannot replace the reason that finish reports.
void JsonWriter::fail(Failure failure)
{
    if (!failure_) failure_ = failure;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    out_.push_back('[');
    firstInContainer_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    // The bracket is written even after a fault, since finish checks failure_ before handing out
    // any text.
    if (firstInContainer_.empty()) fail(Failure::unbalanced);
    else firstInContainer_.pop_back();
    out_.push_back(']');
    return *this;
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    out_.push_back('{');
    firstInContainer_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    // Closing an object right after a key would leave that key without a value, so this also
    // counts as unbalanced.
    if (firstInContainer_.empty() || afterKey_) fail(Failure::unbalanced);
    else firstInContainer_.pop_back();
    out_.push_back('}');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    beforeValue();
    appendQuoted(out_, name);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    beforeValue();
    if (!numbers::appendDouble(out_, number)) fail(Failure::nonFiniteNumber);
    return *this;
}

JsonWriter& JsonWriter::value(long long integer)
{
    beforeValue();
    numbers::appendInteger(out_, integer);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    beforeValue();
    out_.append(flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    beforeValue();
    appendQuoted(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(const Uuid& uuid)
{
    beforeValue();
    out_.push_back('"');
    uuid.appendTo(out_);
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    out_.append("null");
    return *this;
}

JsonWriter& JsonWriter::rawValue(std::string_view json)
{
    beforeValue();
    out_.append(json);
    return *this;
}

// Rvalue-qualified so the text is moved out. An open container or a trailing key makes the result
// unbalanced even when no call failed.
Expected<std::string, JsonWriter::Failure> JsonWriter::finish() &&
{
    if (failure_) return *failure_;
    if (!firstInContainer_.empty() || afterKey_) return Failure::unbalanced;
    return std::move(out_);
}

void JsonWriter::appendQuoted(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0; // start of the current run of bytes that need no escape
    // Plain bytes are copied in runs; only quotes, backslashes, slashes and bytes below 0x20 are
    // escaped, and bytes from 0x80 up pass through. Example: a/b becomes "a\/b".
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

} // namespace ridgeloom
