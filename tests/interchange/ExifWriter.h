/*
 * Test helper that builds EXIF metadata in memory and chains its setters: each asks add for a
 * zero-filled entry sized from its format and component count, attached to the chosen IFD, then
 * writes its values into it in Intel byte order; insertInto serializes everything at once, so
 * every setter must run before it.
 */
#pragma once

#include <QByteArray>

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>

namespace ridgeloom::test {

// Builds an EXIF block with libexif and splices it into a JPEG as its APP1 segment.
class Exif {
public:
    Exif() : data_(exif_data_new())
    {
        exif_data_set_byte_order(data_, EXIF_BYTE_ORDER_INTEL);
        // Turned off so libexif saves only the entries added here, not a block adjusted toward the
        // specification.
        exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    }
    ~Exif() { exif_data_unref(data_); }

    Exif& ascii(ExifIfd ifd, int tag, const char* text)
    {
        // Counts the closing NUL, so "abc" stores four bytes.
        const size_t n = std::strlen(text) + 1;
        std::memcpy(add(ifd, tag, EXIF_FORMAT_ASCII, n)->data, text, n);
        return *this;
    }
    Exif& orientation(uint16_t value)
    {
        exif_set_short(add(EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1)->data, EXIF_BYTE_ORDER_INTEL, value);
        return *this;
    }
    // Degrees, minutes, seconds as rationals.
    Exif& degrees(int tag, uint32_t d, uint32_t m, uint32_t s)
    {
        ExifEntry* e = add(EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3);
        const uint32_t values[3] = {d, m, s};
        // Each rational is two 32-bit words, so value i starts at byte 8*i; the denominator is
        // always 1.
        for (int i = 0; i < 3; ++i) exif_set_rational(e->data + 8 * i, EXIF_BYTE_ORDER_INTEL, {values[i], 1});
        return *this;
    }

    QByteArray insertInto(const QByteArray& jpeg) const
    {
        unsigned char* bytes = nullptr;
        unsigned int size = 0;
        exif_data_save_data(data_, &bytes, &size);
        QByteArray segment("\xFF\xE1", 2);
        // The big-endian length counts its own two bytes: a 1000-byte block gives 1002.
        segment.push_back(static_cast<char>((size + 2) >> 8));
        segment.push_back(static_cast<char>((size + 2) & 0xFF));
        segment.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
        std::free(bytes);
        // Placed right after the JPEG's first two bytes, its start-of-image marker.
        return jpeg.left(2) + segment + jpeg.mid(2);
    }

private:
    ExifEntry* add(ExifIfd ifd, int tag, ExifFormat format, size_t components)
    {
        ExifEntry* e = exif_entry_new();
        e->tag = static_cast<ExifTag>(tag);
        e->format = format;
        e->components = components;
        e->size = static_cast<unsigned int>(exif_format_get_size(format) * components);
        e->data = static_cast<unsigned char*>(std::calloc(1, e->size));
        exif_content_add_entry(data_->ifd[ifd], e);
        // The IFD now holds its own reference, so e stays valid for as long as data_ does.
        exif_entry_unref(e);
        return e;
    }

    ExifData* data_;
};

} // namespace ridgeloom::test
