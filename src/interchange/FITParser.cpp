/*
 * Turns the bytes of a FIT activity file into an ImportedActivity. parseHeader checks the file
 * header and bounds the record area. run then reads one message after another. Definition messages
 * store a field layout in one of 16 local-type slots, and data messages are decoded by the layout
 * in their slot. Only session messages (sport and sub-sport), lap messages (lap summaries) and
 * record messages (track points) are decoded; every other message is skipped by its declared size.
 * Failures throw a FITParseError (truncated data, bad signature) or a RideImportError (undefined
 * local type, too many laps).
 */
#include "interchange/FITParser.h"

#include "interchange/RideImportError.h"

#include <algorithm>
#include <string>

namespace ridgeloom {

namespace {

constexpr uint16_t sessionMessage = 18;
constexpr uint16_t lapMessage = 19;
constexpr uint16_t recordMessage = 20;

// 1989-12-31T00:00:00Z, the FIT epoch, in seconds since 1970.
constexpr double fitEpochUnixSeconds = 631065600.0;

using Truncated = FITParser::FITParseError;

[[noreturn]] void throwTruncated() { throw Truncated(Truncated::Kind::truncatedData); }

} // namespace

// data_ points into the caller's bytes and nothing is copied, so `file` must stay alive while run
// works. The track point cap is read once here.
FITParser::FITParser(QByteArrayView file, const Stop& stop)
    : data_(reinterpret_cast<const uint8_t*>(file.data())), size_(static_cast<uint64_t>(file.size())),
      maxTrackpoints_(maxStorableTrackpoints()), stop_(stop)
{
}

ImportedActivity FITParser::parse(QByteArrayView file, const Stop& stop)
{
    // Each call gets a fresh parser, so definitions, the last timestamp and collected points never
    // carry over between files.
    FITParser parser(file, stop);
    return parser.run();
}

ImportedActivity FITParser::run()
{
    const uint64_t end = parseHeader();
    while (offset_ < end && offset_ < size_) {
        // Called once per message header, before that message is read.
        stop_.step();
        const uint8_t header = data_[offset_];
        ++offset_;
        if (header & 0x80) {
            // Compressed timestamp: the five low bits replace those of the last time, rolling over into the
            // next 32-second window when they went backwards. Unsigned arithmetic wraps modulo 2^32.
            const uint32_t timeOffset = header & 0x1F;
            // Example: last time 1000 has low bits 8 (992 + 8). An offset of 3 gives 995, which is
            // below 1000, so 32 is added to give 1027. An offset of 12 gives 1004.
            const uint32_t lastLow = lastTimestamp_ & 0x1F;
            uint32_t time = (lastTimestamp_ & ~uint32_t(0x1F)) + timeOffset;
            if (timeOffset < lastLow) time += 32;
            lastTimestamp_ = time;
            // A compressed header has room for only two type bits, so it can reach only local
            // types 0 to 3.
            parseDataMessage(static_cast<uint8_t>((header >> 5) & 0x03), time);
        } else if (header & 0x40) {
            // Bit 6 marks a definition, bit 5 says developer fields follow, and the low four bits
            // pick the slot.
            parseDefinitionMessage(header & 0x0F, (header & 0x20) != 0);
        } else {
            // Runs of messages without fields (they carry nothing) are passed over in one step.
            const uint8_t localType = header & 0x0F;
            const std::optional<MessageDefinition>& slot = definitions_[localType];
            if (slot && slot->messageSize == 0) {
                std::array<bool, 16> empty{};
                // Builds a per-slot table of empty layouts, so each following header costs one
                // lookup. The skip stops at the first header that is compressed, is a definition,
                // or names a type that has fields.
                for (size_t i = 0; i < empty.size(); ++i) empty[i] = definitions_[i] && definitions_[i]->messageSize == 0;
                const uint64_t stop = std::min(end, size_);
                while (offset_ < stop && (data_[offset_] & 0xC0) == 0 && empty[data_[offset_] & 0x0F]) ++offset_;
                continue;
            }
            parseDataMessage(localType, std::nullopt);
        }
    }

    ImportedActivity activity;
    activity.trackpoints = std::move(trackpoints_);
    activity.laps = std::move(lapSummaries_);
    activity.trackpointsNotKept = trackpointsNotKept_;
    // Without a session sport the activity type stays at its default; a missing sub-sport counts
    // as 0.
    if (sessionSport_) activity.activityType = ActivityType::fromFIT(*sessionSport_, sessionSubSport_.value_or(0));
    return activity;
}

uint64_t FITParser::parseHeader()
{
    // At least 12 header bytes must exist. The first byte gives the header size, which must be 12
    // or more and lie within the file.
    if (size_ < 12) throwTruncated();
    const uint64_t headerSize = data_[0];
    if (headerSize < 12 || headerSize > size_) throwTruncated();
    // The four signature bytes at offsets 8 to 11 must match exactly, otherwise the file is
    // rejected as not FIT.
    if (data_[8] != 0x2E || data_[9] != 0x46 || data_[10] != 0x49 || data_[11] != 0x54)
        throw FITParseError(FITParseError::Kind::invalidSignature);
    // The record area size is always read little-endian from bytes 4 to 7.
    const uint64_t recordAreaSize = readUInt32(4, false);
    const uint64_t end = headerSize + recordAreaSize;
    // Example: a 14-byte header with a record area of 1000 needs a file of at least 1014 bytes.
    if (end > size_) throwTruncated();
    offset_ = headerSize;
    recordAreaEnd_ = end;
    return end;
}

void FITParser::parseDefinitionMessage(uint8_t localType, bool hasDeveloperFields)
{
    // Five fixed bytes: reserved, architecture, two bytes of global number and the field count.
    if (size_ - offset_ < 5) throwTruncated();
    MessageDefinition definition;
    // data_[offset_] is reserved.
    definition.architecture = data_[offset_ + 1];
    const bool bigEndian = definition.architecture == 1;
    const uint8_t a = data_[offset_ + 2], b = data_[offset_ + 3];
    // Architecture 1 means big-endian; any other value is read as little-endian.
    definition.globalMessageNumber = bigEndian ? uint16_t((a << 8) | b) : uint16_t((b << 8) | a);
    const uint64_t fieldCount = data_[offset_ + 4];
    offset_ += 5;

    if (size_ - offset_ < fieldCount * 3) throwTruncated();
    definition.fields.reserve(fieldCount);
    for (uint64_t i = 0; i < fieldCount; ++i) {
        const uint8_t* p = data_ + offset_ + i * 3;
        definition.fields.push_back({p[0], p[1], p[2]});
        // messageSize adds up every declared field size. parseDataMessage later uses it to check
        // bounds and to skip over messages.
        definition.messageSize += p[1];
    }
    offset_ += fieldCount * 3;

    if (hasDeveloperFields) {
        if (size_ - offset_ < 1) throwTruncated();
        const uint64_t devCount = data_[offset_];
        ++offset_;
        if (size_ - offset_ < devCount * 3) throwTruncated();
        definition.devFields.reserve(devCount);
        for (uint64_t i = 0; i < devCount; ++i) {
            const uint8_t* p = data_ + offset_ + i * 3;
            definition.devFields.push_back({p[0], p[1], p[2]});
            // Developer fields count toward the message size but are never decoded.
            definition.messageSize += p[1];
        }
        offset_ += devCount * 3;
    }
    // Runs while offset_ still sits just after this definition, so the estimate covers only the
    // rest of the record area.
    reserveTrackpoints(definition);
    // A new definition for the same local type replaces the old one for all later messages.
    definitions_[localType] = std::move(definition);
}

// Sizes the point list from the file: a record definition with a position can be followed by at most as many
// records as the rest of the record area holds (one header byte plus the record each). Every point is then
// written in place, with no copies as the list grows. Bounded by the file's own size: the positions alone take
// 8 bytes of every such record.
void FITParser::reserveTrackpoints(const MessageDefinition& definition)
{
    if (definition.globalMessageNumber != recordMessage) return;
    bool latitude = false, longitude = false;
    for (const FieldDefinition& field : definition.fields) {
        latitude = latitude || (field.fieldDefNum == 0 && field.size == 4);
        longitude = longitude || (field.fieldDefNum == 1 && field.size == 4);
    }
    if (!latitude || !longitude || offset_ >= recordAreaEnd_) return;
    // Example: 1000 bytes left with 15-byte records reserves 1000 / 16 = 62 more points.
    const uint64_t most = (recordAreaEnd_ - offset_) / (definition.messageSize + 1);
    trackpoints_.reserve(trackpoints_.size() + static_cast<size_t>(most));
}

void FITParser::parseDataMessage(uint8_t localType, std::optional<uint32_t> compressedTime)
{
    const std::optional<MessageDefinition>& slot = definitions_[localType];
    // A data message whose slot has never been defined stops the import, and the error names the
    // type number.
    if (!slot)
        throw RideImportError::parsingFailed("FIT: undefined local message type " + std::to_string(localType));
    const MessageDefinition& definition = *slot;
    // The whole message must fit in the file, so the field readers below stay in bounds.
    if (definition.messageSize > size_ - offset_) throwTruncated();
    // A message without fields carries nothing: it makes no lap and no point, however many there are.
    if (definition.messageSize == 0) return;

    const uint64_t messageStart = offset_;
    switch (definition.globalMessageNumber) {
    case sessionMessage: {
        const bool bigEndian = definition.architecture == 1;
        for (const FieldDefinition& field : definition.fields) {
            if (field.size == 1) {
                const uint8_t value = static_cast<uint8_t>(readFieldValue(offset_, 1, bigEndian));
                // A value of 0xFF counts as absent and leaves any earlier sport or sub-sport
                // unchanged.
                if (field.fieldDefNum == 5 && value != 0xFF) sessionSport_ = value;
                if (field.fieldDefNum == 6 && value != 0xFF) sessionSubSport_ = value;
            }
            offset_ += field.size;
        }
        break;
    }
    case lapMessage:
        parseLap(definition);
        break;
    case recordMessage:
        parseRecord(definition, compressedTime);
        break;
    default:
        break;
    }
    // Standard fields of other messages and developer fields are passed over by their declared sizes.
    offset_ = messageStart + definition.messageSize;
}

uint64_t FITParser::readFieldValue(uint64_t position, uint8_t size, bool bigEndian) const
{
    // The common case, whole within the file: two or four bytes in either order.
    if ((size == 2 || size == 4) && position <= size_ && size_ - position >= size) {
        const uint8_t* p = data_ + position;
        if (size == 2)
            return bigEndian ? uint64_t(p[0]) << 8 | p[1] : uint64_t(p[1]) << 8 | p[0];
        return bigEndian ? uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3]
                         : uint64_t(p[3]) << 24 | uint64_t(p[2]) << 16 | uint64_t(p[1]) << 8 | p[0];
    }
    uint64_t value = 0;
    for (uint64_t i = 0; i < size; ++i) {
        const uint64_t at = position + i;
        const uint64_t byte = at < size_ ? data_[at] : 0;
        if (bigEndian)
            value = (value << 8) | byte;
        else if (i < 8)
            value |= byte << (8 * i);
    }
    return value;
}

uint32_t FITParser::readUInt32(uint64_t position, bool bigEndian) const
{
    // A position without four bytes left reads as 0.
    if (position > size_ || size_ - position < 4) return 0;
    return static_cast<uint32_t>(readFieldValue(position, 4, bigEndian));
}

void FITParser::parseRecord(const MessageDefinition& definition, std::optional<uint32_t> compressedTime)
{
    const bool bigEndian = definition.architecture == 1;
    std::optional<int32_t> lat, lon;
    std::optional<uint32_t> altitude, enhancedAltitude, timestamp;
    std::optional<uint8_t> heartRate;

    uint64_t position = offset_;
    for (const FieldDefinition& field : definition.fields) {
        switch (field.fieldDefNum) {
        case 0:
        case 1:
            if (field.size == 4) {
                const auto v = static_cast<int32_t>(readUInt32(position, bigEndian));
                // The largest positive value counts as absent; every other value is accepted,
                // including 0.
                if (v != 0x7FFFFFFF) (field.fieldDefNum == 0 ? lat : lon) = v;
            }
            break;
        case 2:
            if (field.size == 2) {
                const auto v = static_cast<uint32_t>(readFieldValue(position, 2, bigEndian));
                if (v != 0xFFFF) altitude = v;
            }
            break;
        case 3:
            // Indexing data_ directly is bounded by the message size check in parseDataMessage.
            if (field.size == 1 && data_[position] != 0xFF) heartRate = data_[position];
            break;
        case 78:
            if (field.size == 4) {
                const uint32_t v = readUInt32(position, bigEndian);
                if (v != 0xFFFFFFFF) enhancedAltitude = v;
            }
            break;
        case 253:
            if (field.size == 4) {
                const uint32_t v = readUInt32(position, bigEndian);
                if (v != 0xFFFFFFFF) timestamp = v;
            }
            break;
        default:
            break;
        }
        position += field.size;
    }
    offset_ = position;

    // A record's own timestamp field wins over the time taken from a compressed header.
    std::optional<uint32_t> time = timestamp ? timestamp : compressedTime;
    if (!time) return;
    // Updated even when the point has no position, so later compressed headers count from this
    // time.
    lastTimestamp_ = *time;
    // Records lacking either coordinate give no point.
    if (!lat || !lon) return;

    ImportedTrackpoint point;
    // The angle unit maps 2^31 to 180 degrees: 1073741824 becomes 90.0.
    point.latitude = static_cast<double>(*lat) * 180.0 / 2147483648.0;
    point.longitude = static_cast<double>(*lon) * 180.0 / 2147483648.0;
    point.timestamp = Date::fromTimeIntervalSince1970(fitEpochUnixSeconds + static_cast<double>(*time));
    // Enhanced altitude wins over the two-byte field. Both use the same scale: 2500 gives 2500 / 5
    // - 500 = 0.
    if (enhancedAltitude)
        point.altitude = static_cast<double>(*enhancedAltitude) / 5.0 - 500.0;
    else if (altitude)
        point.altitude = static_cast<double>(*altitude) / 5.0 - 500.0;
    if (heartRate) point.heartRate = static_cast<double>(*heartRate);
    // Points beyond the cap are not kept but are counted in trackpointsNotKept.
    if (trackpoints_.size() < maxTrackpoints_)
        trackpoints_.push_back(point);
    else
        ++trackpointsNotKept_;
}

void FITParser::parseLap(const MessageDefinition& definition)
{
    const bool bigEndian = definition.architecture == 1;
    ImportedLapSummary lap;
    uint64_t position = offset_;
    for (const FieldDefinition& field : definition.fields) {
        switch (field.fieldDefNum) {
        case 8:
            if (field.size == 4) {
                const uint32_t v = readUInt32(position, bigEndian);
                // Milliseconds to seconds: 3600000 becomes 3600.0. The all-ones value leaves the
                // field unset.
                if (v != 0xFFFFFFFF) lap.totalTimeSeconds = static_cast<double>(v) / 1000.0;
            }
            break;
        case 9:
            if (field.size == 4) {
                const uint32_t v = readUInt32(position, bigEndian);
                // Hundredths of a meter: 4200000 becomes 42000.0 meters.
                if (v != 0xFFFFFFFF) lap.distanceMeters = static_cast<double>(v) / 100.0;
            }
            break;
        case 11:
            if (field.size == 2) {
                const auto v = readFieldValue(position, 2, bigEndian);
                if (v != 0xFFFF) lap.calories = static_cast<double>(v);
            }
            break;
        case 15:
            if (field.size == 1 && data_[position] != 0xFF) lap.averageHeartRate = data_[position];
            break;
        case 16:
            if (field.size == 1 && data_[position] != 0xFF) lap.maxHeartRate = data_[position];
            break;
        default:
            break;
        }
        position += field.size;
    }
    offset_ = position;
    // The limit is checked before appending, so a file may hold exactly maxImportedLaps laps; one
    // more fails the whole import.
    if (lapSummaries_.size() >= maxImportedLaps)
        throw RideImportError::parsingFailed("FIT: more than " + std::to_string(maxImportedLaps) + " laps");
    lapSummaries_.push_back(lap);
}

} // namespace ridgeloom
