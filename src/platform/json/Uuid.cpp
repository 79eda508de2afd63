/*
 * Creates, parses and prints 128-bit identifiers held as 16 bytes. random fills the bytes from a
 * per-thread 64-bit engine and then sets the version and variant bits; fromString reads the
 * hyphenated text through a digit lookup table; writeTo prints upper-case hex with hyphens, and
 * appendTo and uuidString build on it.
 */
#include "platform/json/Uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace ridgeloom {

namespace {

// Each byte's value as a hexadecimal digit of either case, or -1.
constexpr std::array<int8_t, 256> hexValues = [] {
    std::array<int8_t, 256> t{};
    // Every byte that is not a hex digit keeps -1, which fromString uses to detect bad characters.
    t.fill(-1);
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<int8_t>(10 + i);
        t['A' + i] = static_cast<int8_t>(10 + i);
    }
    return t;
}();

// Cast to unsigned char so bytes above 127 index 128…255 rather than a negative position.
int hexValue(char c) { return hexValues[static_cast<unsigned char>(c)]; }

constexpr char upperHex[] = "0123456789ABCDEF";

} // namespace

Uuid Uuid::random()
{
    // std::random_device reads the kernel's random source; a per-thread engine seeded from it keeps this cheap.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seq);
    }();
    Bytes b{};
    const uint64_t hi = engine();
    const uint64_t lo = engine();
    for (int i = 0; i < 8; ++i) {
        // Big-endian: the top byte of `hi` becomes b[0], its lowest b[7].
        b[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
        b[i + 8] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    }
    // Keeps the low nibble and forces the high nibble to 4.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits and forces the top two to binary 10.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::fromString(std::string_view text)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Where each byte's two digits start.
    static constexpr uint8_t at[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    Bytes b{};
    int invalid = 0;
    for (size_t i = 0; i < 16; ++i) {
        const int h = hexValue(text[at[i]]);
        const int l = hexValue(text[at[i] + 1]);
        // One check after the loop instead of one per digit; bytes built from -1 are discarded
        // along with the result.
        invalid |= h | l; // negative when either is not a digit
        b[i] = static_cast<uint8_t>((static_cast<unsigned>(h) << 4) | static_cast<unsigned>(l));
    }
    if (invalid < 0) return std::nullopt;
    return Uuid(b);
}

char* Uuid::writeTo(char* out) const
{
    for (size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = upperHex[bytes_[i] >> 4];
        *out++ = upperHex[bytes_[i] & 0x0F];
    }
    return out;
}

void Uuid::appendTo(std::string& out) const
{
    // Not NUL-terminated: writeTo fills exactly 36 characters and the append uses that length.
    char buf[36];
    writeTo(buf);
    out.append(buf, 36);
}

std::string Uuid::uuidString() const
{
    std::string s;
    s.reserve(36);
    appendTo(s);
    return s;
}

bool Uuid::isNil() const
{
    for (uint8_t v : bytes_)
        if (v != 0) return false;
    return true;
}

} // namespace ridgeloom
