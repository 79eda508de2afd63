// A picked photo (PhotoImportService): its EXIF, TIFF and GPS metadata, and the decoding, turning and scaling
// into the stored JPEG and thumbnail. Any bytes end in a photo or in nothing; what comes out keeps its bounds.
#include "FuzzSupport.h"
#include "interchange/PhotoImportService.h"

#include <QImage>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto properties = PhotoImportService::imageProperties(bytes);
    if (const auto at = PhotoImportService::coordinate(properties))
        if (!(std::abs(at->latitude) <= 90) || !(std::abs(at->longitude) <= 180)) __builtin_trap();
    (void)PhotoImportService::captureDate(properties);
    if (const auto photo = PhotoImportService::process(bytes)) {
        const QImage thumbnail = QImage::fromData(photo->thumbnailData, "JPEG");
        if (thumbnail.isNull() || std::max(thumbnail.width(), thumbnail.height()) > PhotoImportService::thumbnailMaxPixelSize)
            __builtin_trap();
    }
    return 0;
}
