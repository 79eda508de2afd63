#include "interchange/RideImportError.h"

#include <utility>

namespace ridgeloom {

RideImportError::RideImportError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload))
{
    switch (kind_) {
    case Kind::unsupportedFileType:
        message_ = "Unsupported file type: ." + payload_ + ". Use GPX, TCX, or FIT files.";
        break;
    case Kind::parsingFailed:
        message_ = "Failed to parse file: " + payload_;
        break;
    case Kind::decompressFailed:
        message_ = "Failed to decompress file: " + payload_;
        break;
    case Kind::noTrackpoints:
        message_ = "No GPS trackpoints found in the file.";
        break;
    }
}

RideImportError RideImportError::unsupportedFileType(std::string lowerCasedExtension)
{
    return RideImportError(Kind::unsupportedFileType, std::move(lowerCasedExtension));
}

RideImportError RideImportError::parsingFailed(std::string detail)
{
    return RideImportError(Kind::parsingFailed, std::move(detail));
}

RideImportError RideImportError::decompressFailed(std::string detail)
{
    return RideImportError(Kind::decompressFailed, std::move(detail));
}

RideImportError RideImportError::noTrackpoints()
{
    return RideImportError(Kind::noTrackpoints, {});
}

} // namespace ridgeloom
