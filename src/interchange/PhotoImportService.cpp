/*
 * Turns picked image bytes into a stored photo. process first asks Qt whether any image format is
 * recognised, then reads EXIF, TIFF and GPS entries with libexif into ImageProperties, and derives
 * the capture date and the position from them. Bad or missing metadata only leaves those fields
 * empty. The bytes are then decoded and encoded twice by jpegData, once at the full size and once
 * at the thumbnail size. Each pass estimates memory at four bytes per pixel before decoding and
 * asks the decoder to scale where it can. A failure of either pass becomes a PhotoRefusal for the
 * whole photo.
 */
#include "interchange/PhotoImportService.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ridgeloom::PhotoImportService {

namespace {

// Lets unique_ptr release the ExifData through libexif's reference count instead of delete.
struct ExifDataDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// An ASCII entry's text up to its first zero byte; nothing for another format.
std::optional<std::string> asciiValue(ExifContent* content, ExifTag tag)
{
    ExifEntry* e = content ? exif_content_get_entry(content, tag) : nullptr;
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(e->data);
    // The search stops at the entry's size, so text without a zero byte is taken whole.
    const auto* end = std::find(begin, begin + e->size, '\0');
    return std::string(begin, end);
}

// A GPS latitude or longitude: degrees, minutes and seconds as unsigned rationals.
std::optional<double> degreesValue(ExifData* data, ExifContent* content, ExifTag tag)
{
    ExifEntry* e = content ? exif_content_get_entry(content, tag) : nullptr;
    // One to three components, degrees then minutes then seconds; more than three would run past
    // the scale table.
    if (!e || e->format != EXIF_FORMAT_RATIONAL || !e->data || e->components < 1 || e->components > 3)
        return std::nullopt;
    const size_t unit = exif_format_get_size(EXIF_FORMAT_RATIONAL);
    // The entry must hold every component's bytes before any of them is read.
    if (e->size < e->components * unit) return std::nullopt;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    double value = 0.0;
    const double scale[3] = {1.0, 60.0, 3600.0};
    for (unsigned long i = 0; i < e->components; ++i) {
        const ExifRational r = exif_get_rational(e->data + i * unit, order);
        // A zero denominator drops the whole value rather than yielding an infinity.
        if (r.denominator == 0) return std::nullopt;
        // 51/1, 30/1, 36/1 gives 51 + 30/60 + 36/3600 = 51.51 degrees.
        value += (static_cast<double>(r.numerator) / r.denominator) / scale[i];
    }
    return value;
}

// Returns -1 on any non-digit, which the callers' range checks then reject. The caller must keep
// at + count within the text; parseExifDate checks the length first.
int digits(std::string_view text, size_t at, size_t count)
{
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The decode-time size that keeps the longer side within `maxPixelSize`; the size itself when it fits.
QSize boundedSize(QSize size, int maxPixelSize)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixelSize) return size;
    // For 4000×3000 and a limit of 2048 the scale is 0.512, giving 2048×1536. The clamp keeps a
    // side at least 1: 10000×1 at 256 would round to 0 and becomes 1.
    const double scale = static_cast<double>(maxPixelSize) / longer;
    auto side = [&](int v) { return std::clamp(static_cast<int>(std::lround(v * scale)), 1, maxPixelSize); };
    return {side(size.width()), side(size.height())};
}

} // namespace

std::optional<Date> parseExifDate(std::string_view t)
{
    // Exactly 19 characters with the separators at fixed places, as in "yyyy:MM:dd HH:mm:ss".
    if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    // Year 0 passes; a second of 60 is refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A year divisible by 100 but not by 400 gets no February 29.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    UtcFields f;
    f.year = year;
    f.month = month;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    // The text carries no zone offset, so the fields are taken as UTC.
    return time::dateFromUtc(f);
}

std::optional<ImageProperties> imageProperties(QByteArrayView bytes)
{
    if (bytes.isEmpty()) return std::nullopt;
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) return std::nullopt;
    // Read what is there; never fill in entries the file does not have.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The length is capped before the cast to libexif's unsigned length, so a larger buffer cannot
    // wrap to a small count.
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<unsigned int>(std::min<qsizetype>(bytes.size(), UINT32_MAX)));
    ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
    ExifContent* exif = data->ifd[EXIF_IFD_EXIF];
    ExifContent* gps = data->ifd[EXIF_IFD_GPS];
    // With no entry in any of the three directories the result is nothing, not an ImageProperties
    // of empty fields.
    if ((!ifd0 || ifd0->count == 0) && (!exif || exif->count == 0) && (!gps || gps->count == 0)) return std::nullopt;

    ImageProperties p;
    p.exifDateTimeOriginal = asciiValue(exif, EXIF_TAG_DATE_TIME_ORIGINAL);
    p.tiffDateTime = asciiValue(ifd0, EXIF_TAG_DATE_TIME);
    p.gpsLatitude = degreesValue(data.get(), gps, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE));
    p.gpsLatitudeRef = asciiValue(gps, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF));
    p.gpsLongitude = degreesValue(data.get(), gps, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE));
    p.gpsLongitudeRef = asciiValue(gps, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF));
    return p;
}

std::optional<Date> captureDate(const std::optional<ImageProperties>& properties)
{
    if (!properties) return std::nullopt;
    // An original date that does not parse falls back to DateTime rather than giving nothing.
    if (properties->exifDateTimeOriginal)
        if (auto d = parseExifDate(*properties->exifDateTimeOriginal)) return d;
    if (properties->tiffDateTime)
        if (auto d = parseExifDate(*properties->tiffDateTime)) return d;
    return std::nullopt;
}

std::optional<CodableCoordinate> coordinate(const std::optional<ImageProperties>& properties)
{
    if (!properties || !properties->gpsLatitude || !properties->gpsLongitude || !properties->gpsLatitudeRef ||
        !properties->gpsLongitudeRef)
        return std::nullopt;
    double latitude = *properties->gpsLatitude;
    double longitude = *properties->gpsLongitude;
    // Only exactly "S" and "W" negate; any other reference, lower case included, keeps the value
    // positive.
    if (*properties->gpsLatitudeRef == "S") latitude = -latitude;
    if (*properties->gpsLongitudeRef == "W") longitude = -longitude;
    // Written as a negation so that NaN fails as well; a latitude of 95 is refused.
    if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0)) return std::nullopt;
    return CodableCoordinate{latitude, longitude};
}

Expected<QByteArray, PhotoRefusal> jpegData(QByteArrayView source, int maxPixelSize)
{
    const PhotoRefusal notAnImage{PhotoRefusal::Kind::notAnImage};
    // Wraps the caller's bytes without copying; they must stay alive until the reader is done,
    // which holds within this call.
    QByteArray bytes = QByteArray::fromRawData(source.data(), source.size());
    QBuffer input(&bytes);
    if (!input.open(QIODevice::ReadOnly)) return notAnImage;
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    // Read from the header without decoding; when the handler cannot tell, the size is invalid and
    // neither the memory check nor the scaled decode applies.
    const QSize size = reader.size();
    const PhotoRefusal tooManyPixels{PhotoRefusal::Kind::tooManyPixels, size.width(), size.height()};
    // 8000×8000 needs about 244 MB and passes the 256 MB limit; 10000×10000 needs about 381 MB and
    // is refused.
    const auto megabytes = [](QSize pixels) { return 4.0 * pixels.width() * pixels.height() / (1024.0 * 1024.0); };
    if (size.isValid()) {
        // Formats that can scale while decoding only ever hold the scaled pixels; the others the whole image.
        const bool scalesWhileDecoding = reader.supportsOption(QImageIOHandler::ScaledSize);
        const QSize decoded = scalesWhileDecoding ? boundedSize(size, maxPixelSize) : size;
        if (megabytes(decoded) > decodeAllocationLimitMB) return tooManyPixels;
        // Readers that cannot scale while decoding scale right after reading, so either way the
        // image comes back bounded.
        reader.setScaledSize(boundedSize(size, maxPixelSize));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        // An image whose whole size is past the limit may be refused by the decoder's own allocation limit.
        return size.isValid() && megabytes(size) > decodeAllocationLimitMB ? tooManyPixels : notAnImage;
    }
    // Catches images decoded at full size because no size was known beforehand.
    if (std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(boundedSize(image.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // A view of the pixels alone: no text, colour space or other metadata of the source reaches the JPEG.
    const QImage pixels(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    const PhotoRefusal cannotEncode{PhotoRefusal::Kind::cannotEncode};
    QByteArray out;
    QBuffer output(&out);
    if (!output.open(QIODevice::WriteOnly)) return cannotEncode;
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(jpegQuality);
    // The writer gets the metadata-free view, and a failed write refuses the photo.
    if (!writer.write(pixels)) return cannotEncode;
    return out;
}

Expected<ProcessedPhoto, PhotoRefusal> process(QByteArrayView bytes)
{
    {
        // The scope closes the probe buffer before the real reads; imageFormat looks only at the
        // header, so non-images are refused before any EXIF parsing.
        QByteArray probe = QByteArray::fromRawData(bytes.data(), bytes.size());
        QBuffer buffer(&probe);
        if (!buffer.open(QIODevice::ReadOnly) || QImageReader::imageFormat(&buffer).isEmpty())
            return PhotoRefusal{PhotoRefusal::Kind::notAnImage};
    }
    const auto properties = imageProperties(bytes);
    ProcessedPhoto photo;
    photo.captureDate = captureDate(properties);
    photo.coordinate = coordinate(properties);
    // The full image is encoded first, so its refusal is the one reported when both would fail.
    auto image = jpegData(bytes, imageMaxPixelSize);
    if (!image) return image.error();
    auto thumbnail = jpegData(bytes, thumbnailMaxPixelSize);
    if (!thumbnail) return thumbnail.error();
    // The encoded bytes move into the photo only after both passes have succeeded.
    photo.imageData = std::move(*image);
    photo.thumbnailData = std::move(*thumbnail);
    return photo;
}

} // namespace ridgeloom::PhotoImportService
