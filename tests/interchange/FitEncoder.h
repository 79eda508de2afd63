#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ridgeloom::testsupport {

// A small FIT writer for tests: definition and data messages in either byte order, compressed-timestamp
// headers and developer fields, wrapped in a header whose size, signature and record-area size can be bent.
class FitEncoder {
public:
    struct Field {
        uint8_t number;
        uint8_t size;
        uint8_t baseType = 0;
    };

    // Declares `fields` (and developer fields, filled with 0xAB in data messages) for a local type.
    void define(uint8_t localType, uint16_t globalNumber, std::vector<Field> fields, bool bigEndian = false,
                std::vector<Field> devFields = {})
    {
        const bool withDev = !devFields.empty();
        records_.push_back(static_cast<char>(0x40 | (withDev ? 0x20 : 0) | (localType & 0x0F)));
        records_.push_back(char(0));                     // reserved
        records_.push_back(char(bigEndian ? 1 : 0));      // architecture
        if (bigEndian) {
            records_.push_back(static_cast<char>(globalNumber >> 8));
            records_.push_back(static_cast<char>(globalNumber & 0xFF));
        } else {
            records_.push_back(static_cast<char>(globalNumber & 0xFF));
            records_.push_back(static_cast<char>(globalNumber >> 8));
        }
        records_.push_back(static_cast<char>(fields.size()));
        for (const Field& f : fields) appendFieldDefinition(f);
        if (withDev) {
            records_.push_back(static_cast<char>(devFields.size()));
            for (const Field& f : devFields) appendFieldDefinition(f);
        }
        definitions_[localType] = {bigEndian, std::move(fields), std::move(devFields)};
    }

    // A data message with a normal header; one value per declared field, written in the definition's order.
    void data(uint8_t localType, const std::vector<uint64_t>& values)
    {
        records_.push_back(static_cast<char>(localType & 0x0F));
        appendValues(localType, values);
    }

    // A data message with a compressed-timestamp header (local types 0 to 3, offset 0 to 31).
    void compressed(uint8_t localType, uint8_t timeOffset, const std::vector<uint64_t>& values)
    {
        records_.push_back(static_cast<char>(0x80 | ((localType & 0x03) << 5) | (timeOffset & 0x1F)));
        appendValues(localType, values);
    }

    void rawBytes(const QByteArray& bytes) { records_.append(bytes); }

    // The whole file: header (12 or 14 bytes), records, two CRC bytes (never checked by the reader).
    QByteArray file(uint8_t headerSize = 14, const char* signature = ".FIT", int64_t recordAreaDelta = 0) const
    {
        QByteArray out;
        out.push_back(static_cast<char>(headerSize));
        out.push_back(char(0x20));                        // protocol version
        out.push_back(static_cast<char>(0x08));      // profile version
        out.push_back(static_cast<char>(0x08));
        const auto area = static_cast<uint32_t>(records_.size() + recordAreaDelta);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((area >> (8 * i)) & 0xFF));
        out.append(signature, 4);
        while (out.size() < headerSize) out.push_back(static_cast<char>(0x5A)); // header CRC: wrong on purpose
        out.append(records_);
        out.push_back(char(0x12));
        out.push_back(char(0x34));
        return out;
    }

private:
    struct Definition {
        bool bigEndian = false;
        std::vector<Field> fields;
        std::vector<Field> devFields;
    };

    void appendFieldDefinition(const Field& f)
    {
        records_.push_back(static_cast<char>(f.number));
        records_.push_back(static_cast<char>(f.size));
        records_.push_back(static_cast<char>(f.baseType));
    }

    void appendValues(uint8_t localType, const std::vector<uint64_t>& values)
    {
        const Definition& d = definitions_.at(localType);
        for (size_t i = 0; i < d.fields.size(); ++i) {
            const uint64_t v = i < values.size() ? values[i] : 0;
            const uint8_t size = d.fields[i].size;
            for (uint8_t b = 0; b < size; ++b) {
                const int shift = d.bigEndian ? 8 * (size - 1 - b) : 8 * b;
                records_.push_back(shift < 64 ? static_cast<char>((v >> shift) & 0xFF) : 0);
            }
        }
        for (const Field& f : d.devFields)
            for (uint8_t b = 0; b < f.size; ++b) records_.push_back(static_cast<char>(0xAB));
    }

    QByteArray records_;
    std::map<uint8_t, Definition> definitions_;
};

// Field numbers of the messages the reader knows.
namespace fit {
constexpr uint16_t session = 18, lap = 19, record = 20, event = 21;
constexpr FitEncoder::Field timestamp{253, 4, 0x86}, positionLat{0, 4, 0x85}, positionLong{1, 4, 0x85},
    altitude{2, 2, 0x84}, heartRate{3, 1, 0x02}, cadence{4, 1, 0x02}, power{7, 2, 0x84},
    enhancedAltitude{78, 4, 0x86};
} // namespace fit

} // namespace ridgeloom::testsupport
