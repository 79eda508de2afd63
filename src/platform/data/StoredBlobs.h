#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Expected.h"
#include "platform/data/Schema.h"
#include "platform/data/Sqlite.h"

namespace ridgeloom::data {

// The length and first byte of one stored value of a bytes property.
struct BlobHead {
    int64_t owner = 0; // the identifier of the object the value belongs to
    int property = 0;  // its index in the entity's properties
    int64_t size = 0;
    unsigned char firstByte = 0; // 0 for an empty value
};

// The heads of every stored value of `properties` (bytes properties of `entity`), by owner and then property,
// read without loading the values: the length comes from the record header and the first byte through
// incremental blob I/O, so neither touches the pages beyond a value's first. Asking SQL for the first byte
// (substr, a comparison) reads each value whole: on a store of 1.9 GB of routes, 1.2 s of page reads against
// 0.07 s. For a connection of a worker's own as well as the main one.
ridgeloom::Expected<std::vector<BlobHead>, DataError> readBlobHeads(Database& db, const EntityDescriptor& entity,
                                                                    const std::vector<int>& properties);

} // namespace ridgeloom::data
