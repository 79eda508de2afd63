#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.h"
#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// Compact JSON text, byte for byte as the platform coder writes it: no insignificant white space,
// "/" escaped as "\/", UUIDs as 36 upper-case characters, dates as seconds since 2001-01-01,
// doubles in the shortest form that reads back to the same value (a whole value without ".0").
//
// Commas are placed automatically. A NaN or infinite number makes the writer fail: `finish()` then gives
// the failure instead of a document, so a caller can never store a document with a hole in it.
class JsonWriter {
public:
    // Why `finish()` gave no document; the first fault counts.
    enum class Failure {
        nonFiniteNumber, // a NaN or infinite number was written
        unbalanced,      // a container closed that was not open, or left open, or a key without its value
    };

    explicit JsonWriter(size_t reserveBytes = 0);

    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& beginObject();
    JsonWriter& endObject();

    // The key of the next member; only inside an object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(double number);
    JsonWriter& value(long long integer);
    JsonWriter& value(int integer) { return value(static_cast<long long>(integer)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const Uuid& uuid);
    JsonWriter& value(Date date) { return value(date.timeIntervalSinceReferenceDate()); }
    JsonWriter& null();
    // Appends text that is already a complete JSON value.
    JsonWriter& rawValue(std::string_view json);

    bool failed() const { return failure_.has_value(); }
    // The document, or why there is none.
    Expected<std::string, Failure> finish() &&;

    // Appends `text` as a JSON string literal, quotes included.
    static void appendQuoted(std::string& out, std::string_view text);

private:
    void beforeValue();
    void fail(Failure failure);

    std::string out_;
    // One entry per open container: true while it has no element yet.
    std::vector<bool> firstInContainer_;
    bool afterKey_ = false;
    std::optional<Failure> failure_;
};

} // namespace ridgeloom
