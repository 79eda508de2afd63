#pragma once

#include "interchange/ImportedActivity.h"
#include "platform/CancellationToken.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace ridgeloom {

// Reads a FIT activity file: record messages (20) become track points, lap messages (19) lap summaries, and the
// session message (18) gives the sport. Every other message is skipped by its declared size; CRCs are not checked.
// Every read is bounds-checked and every offset is computed in 64 bits, so no file can make it read outside
// the bytes it was given. Output stays proportional to the input: a message of size 0 carries nothing, at most
// maxImportedLaps laps are accepted and points past maxStorableTrackpoints() are only counted.
class FITParser {
public:
    struct FieldDefinition {
        uint8_t fieldDefNum = 0;
        uint8_t size = 0;
        uint8_t baseType = 0; // kept, not used: a value is read by its size alone
    };

    struct MessageDefinition {
        uint8_t architecture = 0; // 1: big-endian; any other value: little-endian
        uint16_t globalMessageNumber = 0;
        std::vector<FieldDefinition> fields;
        std::vector<FieldDefinition> devFields; // field number, size, developer-data index
        uint64_t messageSize = 0;               // sum of all field sizes, developer fields included
    };

    class FITParseError : public std::exception {
    public:
        enum class Kind { invalidSignature, truncatedData };
        explicit FITParseError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        std::string errorDescription() const { return what(); }
        const char* what() const noexcept override
        {
            return kind_ == Kind::invalidSignature ? "Not a valid FIT file." : "FIT file is truncated.";
        }

    private:
        Kind kind_;
    };

    // Throws FITParseError, or RideImportError (parsingFailed) for a data message whose local type no
    // definition has declared. An error ends the parse; nothing read so far is returned. `stop` is asked every so
    // many messages; once it says stop the parse throws Stopped.
    static ImportedActivity parse(QByteArrayView file, const Stop& stop = {});

private:
    FITParser(QByteArrayView file, const Stop& stop);

    ImportedActivity run();
    uint64_t parseHeader();
    void parseDefinitionMessage(uint8_t localType, bool hasDeveloperFields);
    void parseDataMessage(uint8_t localType, std::optional<uint32_t> compressedTime);
    void parseRecord(const MessageDefinition& definition, std::optional<uint32_t> compressedTime);
    void parseLap(const MessageDefinition& definition);
    void reserveTrackpoints(const MessageDefinition& definition);
    uint64_t readFieldValue(uint64_t position, uint8_t size, bool bigEndian) const;
    uint32_t readUInt32(uint64_t position, bool bigEndian) const;

    const uint8_t* data_;
    uint64_t size_;
    uint64_t offset_ = 0;
    uint64_t recordAreaEnd_ = 0;
    std::array<std::optional<MessageDefinition>, 16> definitions_;
    std::vector<ImportedTrackpoint> trackpoints_;
    std::vector<ImportedLapSummary> lapSummaries_;
    size_t maxTrackpoints_;
    size_t trackpointsNotKept_ = 0;
    uint32_t lastTimestamp_ = 0;
    std::optional<uint8_t> sessionSport_;
    std::optional<uint8_t> sessionSubSport_;
    PeriodicStop stop_;
};

} // namespace ridgeloom
