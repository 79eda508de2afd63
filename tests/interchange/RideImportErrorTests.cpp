/*
 * Checks that each RideImportError factory yields its expected user-facing text, reading it
 * through both the standard what() and errorDescription().
 */
#include "interchange/RideImportError.h"

#include <gtest/gtest.h>

using ridgeloom::RideImportError;

TEST(RideImportError, messages)
{
    // Each case pairs an error with its exact message; an empty extension still prints the dot,
    // giving "..", while an empty decompress reason falls back to a fixed phrase.
    const struct {
        RideImportError error;
        const char* message;
    } cases[] = {
        {RideImportError::unsupportedFileType("txt"), "Unsupported file type: .txt. Use GPX, TCX, or FIT files."},
        {RideImportError::unsupportedFileType(""), "Unsupported file type: .. Use GPX, TCX, or FIT files."},
        {RideImportError::parsingFailed("FIT: undefined local message type 3"),
         "Failed to parse file: FIT: undefined local message type 3"},
        {RideImportError::decompressFailed("Not a gzip file"), "Failed to decompress file: Not a gzip file"},
        {RideImportError::decompressFailed(""), "Failed to decompress file: the compressed data is damaged"},
        {RideImportError::noTrackpoints(), "No GPS trackpoints found in the file."},
    };
    for (const auto& c : cases) {
        // what() and errorDescription() must give the same text.
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
    }
}
