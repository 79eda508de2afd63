#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom::data {

// Immutable bytes shared without copying: a stored blob, and every cache keyed by it, hold the same buffer.
// Two blobs are equal when their bytes are (same length, same content); an empty blob is still a blob.
class Blob {
public:
    Blob() : bytes_(emptyBytes()) {}
    explicit Blob(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    explicit Blob(std::string_view bytes) : Blob(std::string(bytes)) {}

    std::string_view view() const { return *bytes_; }
    const std::string& bytes() const { return *bytes_; }
    size_t size() const { return bytes_->size(); }
    bool empty() const { return bytes_->empty(); }
    const char* data() const { return bytes_->data(); }

    friend bool operator==(const Blob& a, const Blob& b) { return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_; }

private:
    static const std::shared_ptr<const std::string>& emptyBytes()
    {
        static const auto e = std::make_shared<const std::string>();
        return e;
    }
    std::shared_ptr<const std::string> bytes_;
};

// A stored value as the store sees it. UUIDs are kept as their upper-case text and dates as seconds since
// 2001-01-01 (a real), so both compare in SQL exactly as they do here.
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

inline Value toValue(int64_t v) { return v; }
inline Value toValue(int v) { return static_cast<int64_t>(v); }
inline Value toValue(double v) { return v; }
inline Value toValue(Date d) { return d.timeIntervalSinceReferenceDate(); }
inline Value toValue(const std::string& s) { return s; }
inline Value toValue(std::string_view s) { return std::string(s); }
inline Value toValue(const char* s) { return std::string(s); }
inline Value toValue(const Uuid& u) { return u.uuidString(); }
inline Value toValue(const Blob& b) { return b; }
template <class T>
Value toValue(const std::optional<T>& v)
{
    return v ? toValue(*v) : Value{};
}

// SQLite's ordering of values: NULL < numbers (integers and reals compared by value) < text (bytewise) < blobs.
std::partial_ordering compareValues(const Value& a, const Value& b);

} // namespace ridgeloom::data
