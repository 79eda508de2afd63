#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom {

// A 128-bit universally unique identifier. Its text is 36 characters, 8-4-4-4-12 hexadecimal digits,
// written in upper case; either case is read.
class Uuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    constexpr Uuid() = default; // the nil UUID
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A fresh random (version 4) identifier from the system's random source.
    static Uuid random();
    // Parses exactly 36 characters with hyphens at 8, 13, 18 and 23; nothing else (no braces, no spaces).
    static std::optional<Uuid> fromString(std::string_view text);

    std::string uuidString() const;
    // Appends the 36 upper-case characters.
    void appendTo(std::string& out) const;
    // Writes the 36 upper-case characters at `out` and returns the end of them.
    char* writeTo(char* out) const;

    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

} // namespace ridgeloom

template <>
struct std::hash<ridgeloom::Uuid> {
    size_t operator()(const ridgeloom::Uuid& u) const noexcept
    {
        uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) {
            a = (a << 8) | u.bytes()[i];
            b = (b << 8) | u.bytes()[i + 8];
        }
        return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
