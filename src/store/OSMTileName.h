/*
 * Declares two persistent row types for per-tile name statistics. OSMTileName counts votes for a
 * canonical name, with the name to show, in a tile addressed by integer x and y. TileNameHistory
 * counts sightings of a name under a text tile key and keeps the first and last sighting times.
 * Each type pairs a Property enum, whose order gives the property indexes, with typed Attr keys
 * for queries and one static entity descriptor, which the virtual entityDescriptor also returns.
 */
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/PersistentModel.h"
#include "platform/data/Predicate.h"
#include "platform/time/Date.h"

namespace ridgeloom {

// One street-name vote row: how often a name was matched in one map tile (cells of 0.001 degree).
class OSMTileName final : public data::PersistentModel {
public:
    // propertyCount comes last, so it equals the number of properties; each property declared
    // below is bound to one of these indexes.
    enum Property { P_tileX, P_tileY, P_canonicalName, P_displayName, P_votes, P_updatedAt, propertyCount };
    struct Attr {
        template <class T>
        using K = data::Key<OSMTileName, T>;
        // Only tileX, tileY, canonicalName and updatedAt have keys, so displayName and votes
        // cannot be named in a predicate through Attr.
        static constexpr K<int64_t> tileX{P_tileX};
        static constexpr K<int64_t> tileY{P_tileY};
        static constexpr K<std::string> canonicalName{P_canonicalName};
        static constexpr K<Date> updatedAt{P_updatedAt};
    };

    static const data::EntityDescriptor& entity();
    const data::EntityDescriptor& entityDescriptor() const override { return entity(); }

    OSMTileName() = default;
    OSMTileName(int64_t tileX, int64_t tileY, std::string canonicalName, std::string displayName, int64_t votes,
                Date updatedAt)
        : tileX_(tileX), tileY_(tileY), canonicalName_(std::move(canonicalName)),
          displayName_(std::move(displayName)), votes_(votes), updatedAt_(updatedAt)
    {
    }

    RIDGELOOM_PROPERTY(int64_t, tileX, setTileX, P_tileX) = 0;
    RIDGELOOM_PROPERTY(int64_t, tileY, setTileY, P_tileY) = 0;
    RIDGELOOM_PROPERTY(std::string, canonicalName, setCanonicalName, P_canonicalName);
    RIDGELOOM_PROPERTY(std::string, displayName, setDisplayName, P_displayName);
    RIDGELOOM_PROPERTY(int64_t, votes, setVotes, P_votes) = 0;
    // A row that was never stamped reads as older than any real update.
    RIDGELOOM_PROPERTY(Date, updatedAt, setUpdatedAt, P_updatedAt) = Date::distantPast();
};

// How often one name was given to segments in one map tile, and when first and last.
class TileNameHistory final : public data::PersistentModel {
public:
    enum Property { P_tileKey, P_name, P_count, P_firstSeen, P_lastSeen, propertyCount };
    struct Attr {
        template <class T>
        using K = data::Key<TileNameHistory, T>;
        static constexpr K<std::string> tileKey{P_tileKey};
        static constexpr K<std::string> name{P_name};
        static constexpr K<int64_t> count{P_count};
        static constexpr K<Date> lastSeen{P_lastSeen};
    };

    static const data::EntityDescriptor& entity();
    const data::EntityDescriptor& entityDescriptor() const override { return entity(); }

    // Defaults: empty texts, count 0, both times the moment of creation.
    TileNameHistory() : firstSeen_(Date::now()), lastSeen_(firstSeen_) {}
    // A first sighting: count 1, first and last seen at `seen`.
    TileNameHistory(std::string tileKey, std::string name, Date seen)
        : tileKey_(std::move(tileKey)), name_(std::move(name)), count_(1), firstSeen_(seen), lastSeen_(seen)
    {
    }

    RIDGELOOM_PROPERTY(std::string, tileKey, setTileKey, P_tileKey);
    RIDGELOOM_PROPERTY(std::string, name, setName, P_name);
    RIDGELOOM_PROPERTY(int64_t, count, setCount, P_count) = 0;
    RIDGELOOM_PROPERTY(Date, firstSeen, setFirstSeen, P_firstSeen);
    // Keep this after firstSeen. The default constructor copies firstSeen_ into lastSeen_, and
    // members are initialised in declaration order, so swapping the two would copy an
    // uninitialised Date.
    RIDGELOOM_PROPERTY(Date, lastSeen, setLastSeen, P_lastSeen);
};

} // namespace ridgeloom
