#pragma once

#include "matching/FlatIndexMap.h"
#include "matching/Geo.h"
#include "matching/OSMWay.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ridgeloom {

// One possible position of a fix on an edge.
struct Candidate {
    int32_t edgeIndex = 0;
    LocationCoordinate2D projection; // the point of the edge nearest to the fix
    double distance = 0.0;           // metres from the fix to projection
    double t = 0.0;                  // 0 at the edge's a, 1 at its b
};

// The named ways around a ride as a routable graph: straight edges between consecutive way
// coordinates, joined where coordinates round to the same 1e-7 degree node key, indexed in a grid
// of 60 m cells. Built once per matching job; used by one thread at a time (its searches write a memo).
class RoadGraph {
public:
    struct Edge {
        int32_t wayNameIndex = -1; // into the graph's name table; -1 when the way has no name
        LocationCoordinate2D a;    // stored coordinate of nodeA
        LocationCoordinate2D b;    // stored coordinate of nodeB
        int32_t nodeA = 0;
        int32_t nodeB = 0;
        double length = 0.0;       // great-circle metres from a to b
        double lonScale = 0.0;     // Geo::metersPerDegreeLongitude(a.latitude)
    };

    // One way out of a node: the edge and the node at its other end.
    struct Hop {
        int32_t edge = 0;
        int32_t node = 0;
        double length = 0.0; // the edge's
    };

    // The network distances of one bounded search: an open-addressing table of the nodes reached, the
    // distances first, then the node numbers (-1 in free slots), 2^bits slots of each.
    class DistanceMap {
    public:
        DistanceMap() = default;
        DistanceMap(const double* slots, uint8_t bits, uint32_t size) : slots_(slots), bits_(bits), size_(size) {}
        // The distance to node, or nullptr when the search did not reach it.
        const double* find(int32_t node) const
        {
            if (size_ == 0)
                return nullptr;
            const uint32_t mask = (1u << bits_) - 1;
            const int32_t* nodes = nodesOf(slots_, bits_);
            for (uint32_t slot = slotOf(node, bits_);; slot = (slot + 1) & mask) {
                if (nodes[slot] == node)
                    return slots_ + slot;
                if (nodes[slot] < 0)
                    return nullptr;
            }
        }
        bool contains(int32_t node) const { return find(node) != nullptr; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }

        static uint32_t slotOf(int32_t node, uint8_t bits)
        {
            return (static_cast<uint32_t>(node) * 2654435769u) >> (32 - bits);
        }
        static const int32_t* nodesOf(const double* slots, uint8_t bits)
        {
            return reinterpret_cast<const int32_t*>(slots + (size_t{1} << bits));
        }

    private:
        const double* slots_ = nullptr;
        uint8_t bits_ = 0;
        uint32_t size_ = 0;
    };

    static constexpr double cell = 60.0;

    // Coordinates that are not finite or lie outside ±90°/±180° make no node: a pair of
    // consecutive way coordinates with such a coordinate makes no edge.
    explicit RoadGraph(const std::vector<OSMWay>& ways);

    RoadGraph(const RoadGraph&) = delete;
    RoadGraph& operator=(const RoadGraph&) = delete;

    const std::vector<Edge>& edges() const { return edges_; }
    const std::vector<LocationCoordinate2D>& nodeCoords() const { return nodeCoords_; }
    // The edges at a node: in creation order, each edge at its first node, then at its second.
    std::span<const Hop> adjacency(int32_t node) const
    {
        return {hops_.data() + adjacencyOffsets_[node], hops_.data() + adjacencyOffsets_[node + 1]};
    }
    double originLat() const { return originLat_; }
    double originLon() const { return originLon_; }

    // The way name of an edge as the map data spells it; nullopt when the way has none.
    std::optional<std::string_view> wayName(const Edge& edge) const
    {
        if (edge.wayNameIndex < 0)
            return std::nullopt;
        return std::string_view(wayNames_[edge.wayNameIndex]);
    }
    const std::string& wayNameAt(int32_t wayNameIndex) const { return wayNames_[wayNameIndex]; }

    // Edges within radius metres of the coordinate (equal counts), nearest first, at most limit
    // (none when limit is 0 or less). Equal distances keep the order of discovery: cells column by
    // column (east-west outer, north-south inner), then registration order within a cell.
    std::vector<Candidate> candidates(LocationCoordinate2D coordinate, double radius, int limit);
    // The same search, appending to out (no allocation once out has room for limit more).
    size_t appendCandidates(LocationCoordinate2D coordinate, double radius, int limit, std::vector<Candidate>& out);

    // Network distances from start to every node within bound metres (start itself with 0).
    // Memoised by start node only: a later call returns the first result whatever its bound.
    // The map stays valid as long as the graph.
    DistanceMap shortestDistances(int32_t start, double bound);

    // An integer per distinct canonical key of a way name (NameNormalization::canonical), or -1 when
    // the key is empty: equal ids mean names that belong to one street. Computed once per name.
    int32_t nameKeyId(int32_t wayNameIndex);

private:
    struct GridKey {
        int64_t x = 0;
        int64_t y = 0;
    };
    GridKey cellKey(LocationCoordinate2D c) const;
    static uint64_t packCell(int64_t x, int64_t y)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    }
    const int32_t* cellBegin(int32_t cellIndex) const { return gridEdges_.data() + gridOffsets_[cellIndex]; }
    const int32_t* cellEnd(int32_t cellIndex) const { return gridEdges_.data() + gridOffsets_[cellIndex + 1]; }
    void considerCell(int32_t cellIndex, LocationCoordinate2D p, double radius, size_t limit,
                      std::vector<Candidate>& out, size_t base);

    std::vector<Edge> edges_;
    std::vector<LocationCoordinate2D> nodeCoords_;
    std::vector<uint32_t> adjacencyOffsets_;
    std::vector<Hop> hops_;
    double originLat_ = 0.0;
    double originLon_ = 0.0;
    double originLonScale_ = 0.0;

    // Grid: occupied cells with their edge lists (registration order), found by packed key.
    detail::FlatIndexMap cellIndex_;
    std::vector<GridKey> cells_;
    std::vector<uint32_t> gridOffsets_;
    std::vector<int32_t> gridEdges_;
    std::vector<int32_t> cellsByPosition_; // cell indices ordered by x, then y; made on first use
    // What lets a search pass over a cell unread: a fix farther (in the grid's frame) than
    // radius * cellScale_ + cellReach_ from a cell has no edge of it within radius (see cellWithin).
    // Per cell, and over all cells.
    std::vector<double> cellScale_;
    std::vector<double> cellReach_;
    double scaleAll_ = 1.0;
    double reachAll_ = 0.0;
    bool cellWithin(double gx, double gy, int64_t x, int64_t y, double radius, double scale, double reach) const;

    std::vector<std::string> wayNames_;
    std::vector<int32_t> keyIdOfName_; // -2 until computed
    std::unordered_map<std::string, int32_t> keyIds_;

    // Memo of bounded searches: per start node its table (empty until searched), kept in blocks that
    // never move.
    std::vector<DistanceMap> memo_;
    std::vector<std::unique_ptr<double[]>> memoBlocks_;
    double* memoNext_ = nullptr; // the free end of the last block
    double* memoEnd_ = nullptr;

    // Scratch space of the searches.
    std::vector<uint32_t> seenStamp_;
    uint32_t stamp_ = 0;
    std::vector<double> dist_;
    std::vector<int32_t> touched_;
    struct Queued {
        int32_t node = 0;
        double distance = 0.0;
    };
    std::vector<Queued> heap_;
};

} // namespace ridgeloom
