#include "platform/json/Uuid.h"

#include <random>

namespace ridgeloom {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
        b[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
        b[i + 8] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::fromString(std::string_view text)
{
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int h = hexValue(text[i]);
        const int l = hexValue(text[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        b[byte++] = static_cast<uint8_t>((h << 4) | l);
        i += 2;
    }
    return Uuid(b);
}

void Uuid::appendTo(std::string& out) const
{
    char buf[36];
    size_t p = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) buf[p++] = '-';
        buf[p++] = upperHex[bytes_[i] >> 4];
        buf[p++] = upperHex[bytes_[i] & 0x0F];
    }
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
