/*
 * Describes two stored entity types to the data layer. Each entity() builds its EntityDescriptor
 * once, on the first call, and returns the same object after that. The descriptor lists the
 * persisted fields with their names and kinds, the indexed columns, and a factory for empty
 * instances.
 */
#include "store/OSMTileName.h"

#include <cassert>

namespace ridgeloom {

using data::PropertyKind;

const data::EntityDescriptor& OSMTileName::entity()
{
    static const data::EntityDescriptor descriptor = [] {
        using T = OSMTileName;
        data::EntityDescriptor d;
        d.name = "OSMTileName";
        d.properties = {
            data::property<&T::tileX_>("tileX", PropertyKind::integer),
            data::property<&T::tileY_>("tileY", PropertyKind::integer),
            data::property<&T::canonicalName_>("canonicalName", PropertyKind::text),
            data::property<&T::displayName_>("displayName", PropertyKind::text),
            data::property<&T::votes_>("votes", PropertyKind::integer),
            data::property<&T::updatedAt_>("updatedAt", PropertyKind::date),
        };
        // The assert ties this list to propertyCount, so a field added to one but not to the other
        // fails in debug builds.
        assert(d.properties.size() == propertyCount);
        // One index, on tileX and tileY together.
        d.indexes = {{"tileX", "tileY"}};
        // The factory returns a default-constructed instance held by a shared_ptr.
        d.make = [] { return std::make_shared<OSMTileName>(); };
        return d;
    }();
    return descriptor;
}

const data::EntityDescriptor& TileNameHistory::entity()
{
    static const data::EntityDescriptor descriptor = [] {
        using T = TileNameHistory;
        data::EntityDescriptor d;
        d.name = "TileNameHistory";
        d.properties = {
            data::property<&T::tileKey_>("tileKey", PropertyKind::text),
            data::property<&T::name_>("name", PropertyKind::text),
            data::property<&T::count_>("count", PropertyKind::integer),
            data::property<&T::firstSeen_>("firstSeen", PropertyKind::date),
            data::property<&T::lastSeen_>("lastSeen", PropertyKind::date),
        };
        // The same check as for OSMTileName, against this class's propertyCount.
        assert(d.properties.size() == propertyCount);
        // One index, on tileKey together with name.
        d.indexes = {{"tileKey", "name"}};
        d.make = [] { return std::make_shared<TileNameHistory>(); };
        return d;
    }();
    return descriptor;
}

} // namespace ridgeloom
