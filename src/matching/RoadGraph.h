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

    struct NodeDistance {
        int32_t node = 0;
        double distance = 0.0;
    };

    // The network distances of one bounded search, ordered by node number.
    class DistanceMap {
    public:
        DistanceMap() = default;
        explicit DistanceMap(std::span<const NodeDistance> entries) : entries_(entries) {}
        // The distance to node, or nullptr when the search did not reach it.
        const double* find(int32_t node) const
        {
            // Branch-free lower bound: the loop runs log2(size) times whatever the data.
            const NodeDistance* first = entries_.data();
            size_t n = entries_.size();
            if (n == 0)
                return nullptr;
            while (n > 1) {
                const size_t half = n / 2;
                first = first[half].node < node ? first + half : first;
                n -= half;
            }
            first += first->node < node;
            return first != entries_.data() + entries_.size() && first->node == node ? &first->distance : nullptr;
        }
        bool contains(int32_t node) const { return find(node) != nullptr; }
        size_t size() const { return entries_.size(); }
        bool empty() const { return entries_.empty(); }
        std::span<const NodeDistance> entries() const { return entries_; }

    private:
        std::span<const NodeDistance> entries_;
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

    std::vector<std::string> wayNames_;
    std::vector<int32_t> keyIdOfName_; // -2 until computed
    std::unordered_map<std::string, int32_t> keyIds_;

    // Memo of bounded searches: per start node its entries (empty until searched), kept in blocks that
    // never move.
    std::vector<std::span<const NodeDistance>> memo_;
    std::vector<std::unique_ptr<NodeDistance[]>> memoBlocks_;
    NodeDistance* memoNext_ = nullptr; // the free end of the last block
    NodeDistance* memoEnd_ = nullptr;

    // Scratch space of the searches.
    std::vector<uint32_t> seenStamp_;
    uint32_t stamp_ = 0;
    std::vector<double> dist_;
    std::vector<int32_t> touched_;
    std::vector<NodeDistance> heap_;
};

} // namespace ridgeloom
