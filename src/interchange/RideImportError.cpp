/*
 * Builds each import error's user-facing text once, in the constructor, from its kind, payload and
 * point count. The static factories only choose the kind and hand over the payload, so the text
 * never changes after construction.
 */
#include "interchange/RideImportError.h"

#include <string>
#include <utility>

namespace ridgeloom {

RideImportError::RideImportError(Kind kind, std::string payload, size_t pointCount)
    : kind_(kind), payload_(std::move(payload)), pointCount_(pointCount)
{
    // A kind without a case here would leave message_ empty, and errorDescription() and what()
    // would return that empty text.
    switch (kind_) {
    case Kind::unsupportedFileType:
        // The extension arrives without its dot: "kml" reads "Unsupported file type: .kml. Use
        // GPX, TCX, or FIT files."
        message_ = "Unsupported file type: ." + payload_ + ". Use GPX, TCX, or FIT files.";
        break;
    case Kind::parsingFailed:
        message_ = "Failed to parse file: " + payload_;
        break;
    case Kind::decompressFailed:
        // Never a colon followed by nothing: a reason left empty by a decoder still reads as one.
        message_ = "Failed to decompress file: " + (payload_.empty() ? std::string("the compressed data is damaged") : payload_);
        break;
    case Kind::noTrackpoints:
        message_ = "No GPS trackpoints found in the file.";
        break;
    case Kind::tooLargeToStore:
        // The file is named by whoever shows the message ("<file>: …"), and kept as the payload.
        message_ = "The activity is too large to store: " + std::to_string(pointCount_) + " points.";
        break;
    case Kind::unreadableFile:
        // The detail is already a full sentence (refusalText adds "Could not read the file: "
        // where needed), so no prefix is added.
        message_ = payload_;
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

namespace ridgeloom {

RideImportError RideImportError::tooLargeToStore(std::string fileName, size_t pointCount)
{
    // The file name may be empty: buildRide and seriesBlob throw without one, and importRide
    // throws again with the name.
    return RideImportError(Kind::tooLargeToStore, std::move(fileName), pointCount);
}

RideImportError RideImportError::unreadableFile(std::string detail)
{
    return RideImportError(Kind::unreadableFile, std::move(detail));
}

} // namespace ridgeloom
