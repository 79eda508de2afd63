#pragma once

#include <exception>
#include <string>

namespace ridgeloom {

// The error of the import road. Its description is shown to the user as it stands.
class RideImportError : public std::exception {
public:
    enum class Kind { unsupportedFileType, parsingFailed, decompressFailed, noTrackpoints };

    static RideImportError unsupportedFileType(std::string lowerCasedExtension);
    static RideImportError parsingFailed(std::string detail);
    static RideImportError decompressFailed(std::string detail);
    static RideImportError noTrackpoints();

    Kind kind() const { return kind_; }
    // The extension or the detail text; empty for noTrackpoints.
    const std::string& payload() const { return payload_; }

    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    RideImportError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string message_;
};

} // namespace ridgeloom
