#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace ridgeloom {

// The error of the import road. Its description is shown to the user as it stands.
class RideImportError : public std::exception {
public:
    enum class Kind { unsupportedFileType, parsingFailed, decompressFailed, noTrackpoints, tooLargeToStore, unreadableFile };

    static RideImportError unsupportedFileType(std::string lowerCasedExtension);
    static RideImportError parsingFailed(std::string detail);
    static RideImportError decompressFailed(std::string detail);
    static RideImportError noTrackpoints();
    // An activity whose route the store could not read back: its file (the payload, when known) and point count.
    static RideImportError tooLargeToStore(std::string fileName, size_t pointCount);
    // A file that is not opened or not read whole (not a regular file, over the size limit); `detail` says why.
    static RideImportError unreadableFile(std::string detail);

    Kind kind() const { return kind_; }
    // The extension, the detail text or the file name; empty for noTrackpoints.
    const std::string& payload() const { return payload_; }
    // The point count of tooLargeToStore; 0 otherwise.
    size_t pointCount() const { return pointCount_; }

    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    RideImportError(Kind kind, std::string payload, size_t pointCount = 0);

    Kind kind_;
    std::string payload_;
    size_t pointCount_ = 0;
    std::string message_;
};

} // namespace ridgeloom
