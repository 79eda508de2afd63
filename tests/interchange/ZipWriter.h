#pragma once

#include <QByteArray>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "GzipSupport.h"

namespace ridgeloom::testsupport {

// A ZIP written in memory: each entry raw DEFLATE, sizes and CRC in the local header, one central directory.
class ZipWriter {
public:
    // One entry's compressed bytes with its CRC and unpacked size, to be added under any number of names.
    struct Entry {
        QByteArray data;
        uint32_t crc = 0;
        uint32_t size = 0;
    };

    // `size` zero bytes, compressed as they are produced (no buffer of their size is ever held).
    static Entry zeros(uint32_t size)
    {
        z_stream s{};
        deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        Entry entry;
        entry.size = size;
        const std::vector<Bytef> zeros(1 << 20, 0);
        std::vector<Bytef> out(1 << 16);
        uLong crc = crc32(0, nullptr, 0);
        uint64_t left = size;
        int flush = Z_NO_FLUSH;
        do {
            const uInt slice = uInt(std::min<uint64_t>(left, zeros.size()));
            crc = crc32(crc, zeros.data(), slice);
            s.next_in = const_cast<Bytef*>(zeros.data());
            s.avail_in = slice;
            left -= slice;
            flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                s.next_out = out.data();
                s.avail_out = uInt(out.size());
                deflate(&s, flush);
                entry.data.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - s.avail_out));
            } while (s.avail_out == 0);
        } while (flush != Z_FINISH);
        deflateEnd(&s);
        entry.crc = uint32_t(crc);
        return entry;
    }

    void addZeros(const QByteArray& name, uint32_t size) { addEntry(name, zeros(size)); }
    static Entry file(const QByteArray& content)
    {
        return {rawDeflate(content), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()))),
                uint32_t(content.size())};
    }
    void addFile(const QByteArray& name, const QByteArray& content) { addEntry(name, file(content)); }
    // `mode`: the Unix file type and permissions the entry claims (a link is 0120777). `flags`: its general
    // purpose bits (0x0800 says the name is UTF-8).
    void addEntry(const QByteArray& name, const Entry& entry, uint32_t mode = 0100644u, uint16_t flags = 0)
    {
        const Stored stored{uint32_t(body_.size()), entry.crc, uint32_t(entry.data.size()), entry.size};
        body_ += "PK\x03\x04";
        le16(body_, 20);
        le16(body_, flags);
        le16(body_, 8);
        le16(body_, 0);
        le16(body_, 0x21);
        le32(body_, entry.crc);
        le32(body_, uint32_t(entry.data.size()));
        le32(body_, entry.size);
        le16(body_, uint16_t(name.size()));
        le16(body_, 0);
        body_ += name + entry.data;
        stored_.push_back(stored);
        record(name, stored, mode, flags);
    }
    // One more name in the central directory for the data already written for entry `earlier` (in the order
    // added): the archive then holds one compressed stream under several names.
    void addNameFor(size_t earlier, const QByteArray& name) { record(name, stored_.at(earlier), 0100644u, 0); }
    QByteArray finish() const
    {
        QByteArray out = body_;
        const auto directoryStart = uint32_t(out.size());
        out += directory_;
        out += "PK\x05\x06";
        le16(out, 0);
        le16(out, 0);
        le16(out, entries_);
        le16(out, entries_);
        le32(out, uint32_t(directory_.size()));
        le32(out, directoryStart);
        le16(out, 0);
        return out;
    }
    qsizetype size() const { return body_.size() + directory_.size(); }

private:
    // Where an entry's local header is, and what it says.
    struct Stored {
        uint32_t offset = 0, crc = 0, packed = 0, size = 0;
    };
    void record(const QByteArray& name, const Stored& stored, uint32_t mode, uint16_t flags)
    {
        directory_ += "PK\x01\x02";
        le16(directory_, 0x031E);
        le16(directory_, 20);
        le16(directory_, flags);
        le16(directory_, 8);
        le16(directory_, 0);
        le16(directory_, 0x21);
        le32(directory_, stored.crc);
        le32(directory_, stored.packed);
        le32(directory_, stored.size);
        le16(directory_, uint16_t(name.size()));
        le16(directory_, 0);
        le16(directory_, 0);
        le16(directory_, 0);
        le16(directory_, 0);
        le32(directory_, mode << 16);
        le32(directory_, stored.offset);
        directory_ += name;
        ++entries_;
    }
    static void le16(QByteArray& out, uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }
    static void le32(QByteArray& out, uint32_t v)
    {
        le16(out, uint16_t(v & 0xFFFF));
        le16(out, uint16_t(v >> 16));
    }

    QByteArray body_, directory_;
    std::vector<Stored> stored_;
    uint16_t entries_ = 0;
};

} // namespace ridgeloom::testsupport
