#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Value.h"

namespace ridgeloom::data {

class PersistentModel;
struct EntityDescriptor;

enum class PropertyKind {
    integer,   // signed 64-bit
    real,      // double
    text,
    uuid,      // kept as its 36-character upper-case text
    date,      // seconds since 2001-01-01, a real
    blob,      // bytes, kept outside the row and loaded on first read
    reference, // to-one relationship: the persistent identifier of another model
};

struct PropertyDescriptor {
    std::string name;
    PropertyKind kind = PropertyKind::integer;
    bool optional = false;
    // For references: the entity referred to; deleting that object deletes this one (cascade).
    const EntityDescriptor* (*target)() = nullptr;
    // Reads the in-memory value (for a blob, only once it is loaded).
    Value (*get)(const PersistentModel&) = nullptr;
    // Assigns a stored value while materialising, without marking anything changed.
    void (*assign)(PersistentModel&, const Value&) = nullptr;
};

struct EntityDescriptor {
    std::string name; // also the table's name
    std::vector<PropertyDescriptor> properties;
    // Column lists of plain (non-unique) indexes.
    std::vector<std::vector<std::string>> indexes;
    std::function<std::shared_ptr<PersistentModel>()> make;

    int propertyIndex(std::string_view name) const
    {
        for (size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == name) return static_cast<int>(i);
        return -1;
    }
};

// The table that keeps the values of an entity's bytes properties, one row per present value.
inline std::string blobTableName(const EntityDescriptor& entity) { return entity.name + "_blobs"; }

// A table, column or index name of the schema as SQL text: in double quotes.
inline std::string sqlName(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    quoted += name;
    quoted += '"';
    return quoted;
}

// The identity of a stored object: its entity and a number that is never used again for that entity.
struct PersistentIdentifier {
    const EntityDescriptor* entity = nullptr;
    int64_t id = 0;

    bool isValid() const { return entity != nullptr && id > 0; }
    friend bool operator==(const PersistentIdentifier& a, const PersistentIdentifier& b)
    {
        return a.entity == b.entity && a.id == b.id;
    }
};

} // namespace ridgeloom::data

template <>
struct std::hash<ridgeloom::data::PersistentIdentifier> {
    size_t operator()(const ridgeloom::data::PersistentIdentifier& p) const noexcept
    {
        return std::hash<const void*>{}(p.entity) ^ std::hash<int64_t>{}(p.id) * 31u;
    }
};
