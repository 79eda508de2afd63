#pragma once

#include "platform/Expected.h"
#include "platform/time/Date.h"
#include "store/RoutePoint.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom {

// Prepares one picked image for a stored photo: an upright JPEG of at most 2048 pixels on its longer side, a
// thumbnail of at most 256, and the capture date and position from the image's metadata.
namespace PhotoImportService {

inline constexpr int imageMaxPixelSize = 2048;
inline constexpr int thumbnailMaxPixelSize = 256;
inline constexpr int jpegQuality = 85;
// Decoding refuses images that would need more memory than this (in megabytes).
inline constexpr int decodeAllocationLimitMB = 256;

struct ProcessedPhoto {
    QByteArray imageData;     // JPEG, no metadata of the source
    QByteArray thumbnailData; // JPEG, no metadata of the source
    std::optional<Date> captureDate;
    std::optional<CodableCoordinate> coordinate;
};

// The metadata of the first image that the preparation reads; each value only when present with its type.
struct ImageProperties {
    std::optional<std::string> exifDateTimeOriginal; // EXIF DateTimeOriginal
    std::optional<std::string> tiffDateTime;         // TIFF DateTime
    std::optional<double> gpsLatitude;               // degrees, unsigned
    std::optional<std::string> gpsLatitudeRef;
    std::optional<double> gpsLongitude;
    std::optional<std::string> gpsLongitudeRef;
};

// Why picked bytes give no photo.
struct PhotoRefusal {
    enum class Kind {
        notAnImage,    // no image format recognised, or the image does not decode
        tooManyPixels, // decoding would need more than decodeAllocationLimitMB
        cannotEncode,  // the image decoded but its JPEG could not be written
    };
    Kind kind = Kind::notAnImage;
    int width = 0, height = 0; // the image's full size in pixels, for tooManyPixels
};

// The photo, or why there is none. Missing or malformed metadata only leaves the date or the position empty.
Expected<ProcessedPhoto, PhotoRefusal> process(QByteArrayView bytes);

// The EXIF/TIFF/GPS metadata of an image file; nothing when it has none.
std::optional<ImageProperties> imageProperties(QByteArrayView bytes);

// DateTimeOriginal, else DateTime, each read as UTC ("yyyy:MM:dd HH:mm:ss").
std::optional<Date> captureDate(const std::optional<ImageProperties>& properties);
// The GPS position, negated for the references "S" and "W"; nothing when a value is missing or out of range.
std::optional<CodableCoordinate> coordinate(const std::optional<ImageProperties>& properties);
// The image, upright and scaled so its longer side is at most `maxPixelSize`, as JPEG at quality 0.85; or why
// there is none.
Expected<QByteArray, PhotoRefusal> jpegData(QByteArrayView source, int maxPixelSize);

// "yyyy:MM:dd HH:mm:ss" as a UTC time; nothing for any other text or a date that does not exist.
std::optional<Date> parseExifDate(std::string_view text);

} // namespace PhotoImportService
} // namespace ridgeloom
