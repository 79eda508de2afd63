#pragma once

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <optional>

namespace ridgeloom::testsupport {

// Raw DEFLATE (no zlib header or trailer) of `content`.
inline QByteArray rawDeflate(const QByteArray& content)
{
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(content.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

inline void appendLE32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One gzip member. `header` replaces the optional fields after the fixed ten bytes (caller sets `flags`).
inline QByteArray gzipMember(const QByteArray& content, uint8_t flags = 0, const QByteArray& header = {},
                             std::optional<uint32_t> isize = std::nullopt)
{
    QByteArray out;
    out.append("\x1F\x8B\x08", 3);
    out.push_back(static_cast<char>(flags));
    out.append(6, '\0'); // time, extra flags, operating system
    out.append(header);
    out.append(rawDeflate(content));
    appendLE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.constData()),
                                                static_cast<uInt>(content.size()))));
    appendLE32(out, isize.value_or(static_cast<uint32_t>(content.size())));
    return out;
}

} // namespace ridgeloom::testsupport
