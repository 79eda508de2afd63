#include "matching/RoadGraph.h"

#include "matching/NameNormalization.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ridgeloom {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool isUsable(const OSMWay::Coord& c)
{
    return std::isfinite(c.lat) && std::isfinite(c.lon) && c.lat >= -90.0 && c.lat <= 90.0 && c.lon >= -180.0
        && c.lon <= 180.0;
}

// Two coordinates are one node when both round to the same multiples of 1e-7 degree
// (halves away from zero). The latitude fills the high 32 bits, the longitude's low 32 bits the rest.
uint64_t nodeKey(const OSMWay::Coord& c)
{
    const auto lat = static_cast<int64_t>(std::round(c.lat * 10000000.0));
    const auto lon = static_cast<int64_t>(std::round(c.lon * 10000000.0));
    return (static_cast<uint64_t>(lat) << 32) | (static_cast<uint64_t>(lon) & 0xFFFFFFFFull);
}

// Node numbers by node key, numbered in order of first insertion: an open-addressing table of node numbers
// at most half full, whose keys sit in a dense array by node number (a probe reads one table entry; an
// insertion, the common case, writes the key at the end of the array).
class NodeTable {
public:
    // At most `capacity` different keys.
    explicit NodeTable(size_t capacity)
    {
        size_t slots = 16;
        while (slots < capacity * 2)
            slots *= 2;
        slots_.assign(slots, -1);
        mask_ = slots - 1;
        shift_ = static_cast<unsigned>(64 - std::countr_zero(slots));
        keys_.reserve(capacity);
    }

    int32_t findOrInsert(uint64_t key, bool& inserted)
    {
        for (size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);; slot = (slot + 1) & mask_) {
            const int32_t v = slots_[slot];
            if (v < 0) {
                slots_[slot] = static_cast<int32_t>(keys_.size());
                keys_.push_back(key);
                inserted = true;
                return slots_[slot];
            }
            if (keys_[static_cast<size_t>(v)] == key) {
                inserted = false;
                return v;
            }
        }
    }

private:
    std::vector<int32_t> slots_;
    std::vector<uint64_t> keys_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

} // namespace

RoadGraph::RoadGraph(const std::vector<OSMWay>& ways)
{
    if (!ways.empty() && !ways.front().coords.empty() && isUsable(ways.front().coords.front())) {
        originLat_ = ways.front().coords.front().lat;
        originLon_ = ways.front().coords.front().lon;
    }
    originLonScale_ = Geo::metersPerDegreeLongitude(originLat_);

    size_t coordinateCount = 0;
    for (const OSMWay& way : ways)
        coordinateCount += way.coords.size();
    NodeTable nodeIds(coordinateCount);
    std::unordered_map<std::string, int32_t> nameIndex;
    edges_.reserve(coordinateCount);

    nodeCoords_.reserve(coordinateCount);
    std::vector<double> nodeCosines; // Geo::cosineOfLatitude of each node
    nodeCosines.reserve(coordinateCount);
    auto nodeID = [&](const OSMWay::Coord& c) -> int32_t {
        if (!isUsable(c))
            return -1;
        bool inserted = false;
        const int32_t id = nodeIds.findOrInsert(nodeKey(c), inserted);
        if (inserted) {
            nodeCoords_.push_back({c.lat, c.lon});
            nodeCosines.push_back(Geo::cosineOfLatitude(c.lat));
        }
        return id;
    };

    for (const OSMWay& way : ways) {
        if (way.coords.size() < 2)
            continue;
        int32_t wayNameIndex = -1;
        if (way.name) {
            auto [it, inserted] = nameIndex.try_emplace(*way.name, static_cast<int32_t>(wayNames_.size()));
            if (inserted)
                wayNames_.push_back(*way.name);
            wayNameIndex = it->second;
        }
        int32_t second = nodeID(way.coords[0]);
        for (size_t i = 0; i + 1 < way.coords.size(); ++i) {
            const int32_t first = second;
            second = nodeID(way.coords[i + 1]);
            if (first < 0 || second < 0 || first == second)
                continue;
            Edge e;
            e.wayNameIndex = wayNameIndex;
            e.a = nodeCoords_[first];
            e.b = nodeCoords_[second];
            e.nodeA = first;
            e.nodeB = second;
            e.length = Geo::distanceWithCosines(e.a.latitude, e.a.longitude, e.b.latitude, e.b.longitude,
                                                nodeCosines[first], nodeCosines[second]);
            e.lonScale = nodeCosines[first] * Geo::metersPerDegreeLatitude; // metersPerDegreeLongitude(a)
            edges_.push_back(e);
        }
    }

    // Adjacency: each edge listed at its first node, then at its second, in creation order.
    const size_t nodeCount = nodeCoords_.size();
    adjacencyOffsets_.assign(nodeCount + 1, 0);
    for (const Edge& e : edges_) {
        ++adjacencyOffsets_[e.nodeA + 1];
        ++adjacencyOffsets_[e.nodeB + 1];
    }
    for (size_t n = 0; n < nodeCount; ++n)
        adjacencyOffsets_[n + 1] += adjacencyOffsets_[n];
    hops_.resize(adjacencyOffsets_[nodeCount]);
    {
        std::vector<uint32_t> fill(adjacencyOffsets_.begin(), adjacencyOffsets_.end() - 1);
        for (size_t i = 0; i < edges_.size(); ++i) {
            const Edge& e = edges_[i];
            hops_[fill[e.nodeA]++] = {static_cast<int32_t>(i), e.nodeB, e.length};
            hops_[fill[e.nodeB]++] = {static_cast<int32_t>(i), e.nodeA, e.length};
        }
    }

    // Grid: each edge registered in the cells of its two ends (once when they share a cell), in edge order
    // within a cell. The cell of each node with an edge is found once.
    std::vector<int32_t> cellOfNode(nodeCount, -1);
    for (size_t n = 0; n < nodeCount; ++n) {
        if (adjacencyOffsets_[n] == adjacencyOffsets_[n + 1])
            continue;
        const GridKey k = cellKey(nodeCoords_[n]);
        bool inserted = false;
        const int32_t c = cellIndex_.findOrInsert(packCell(k.x, k.y), static_cast<int32_t>(cells_.size()), inserted);
        if (inserted)
            cells_.push_back(k);
        cellOfNode[n] = c;
    }
    gridOffsets_.assign(cells_.size() + 1, 0);
    for (const Edge& e : edges_) {
        const int32_t ca = cellOfNode[e.nodeA], cb = cellOfNode[e.nodeB];
        ++gridOffsets_[ca + 1];
        if (cb != ca)
            ++gridOffsets_[cb + 1];
    }
    for (size_t c = 0; c < cells_.size(); ++c)
        gridOffsets_[c + 1] += gridOffsets_[c];
    gridEdges_.resize(gridOffsets_[cells_.size()]);
    {
        std::vector<uint32_t> fill(gridOffsets_.begin(), gridOffsets_.end() - 1);
        for (size_t i = 0; i < edges_.size(); ++i) {
            const int32_t ca = cellOfNode[edges_[i].nodeA], cb = cellOfNode[edges_[i].nodeB];
            gridEdges_[fill[ca]++] = static_cast<int32_t>(i);
            if (cb != ca)
                gridEdges_[fill[cb]++] = static_cast<int32_t>(i);
        }
    }

    // An edge within radius of a fix (in the frame of its end a) has both ends within radius + its length
    // there; the grid's frame stretches east-west distances by at most scale = max(1, originLonScale_ / lonScale).
    cellScale_.assign(cells_.size(), 1.0);
    cellReach_.assign(cells_.size(), 0.0);
    for (const Edge& e : edges_) {
        const double dx = (e.b.longitude - e.a.longitude) * e.lonScale;
        const double dy = (e.b.latitude - e.a.latitude) * Geo::metersPerDegreeLatitude;
        const double scale = std::max(1.0, originLonScale_ / e.lonScale);
        const double reach = scale * std::sqrt(dx * dx + dy * dy);
        for (const int32_t c : {cellOfNode[e.nodeA], cellOfNode[e.nodeB]}) {
            cellScale_[c] = std::max(cellScale_[c], scale);
            cellReach_[c] = std::max(cellReach_[c], reach);
        }
        scaleAll_ = std::max(scaleAll_, scale);
        reachAll_ = std::max(reachAll_, reach);
    }

    keyIdOfName_.assign(wayNames_.size(), -2);
    memo_.resize(nodeCount);
    seenStamp_.assign(edges_.size(), 0);
    dist_.assign(nodeCount, infinity);
}

RoadGraph::GridKey RoadGraph::cellKey(LocationCoordinate2D c) const
{
    GridKey k;
    k.x = static_cast<int64_t>(std::floor((c.longitude - originLon_) * originLonScale_ / cell));
    k.y = static_cast<int64_t>(std::floor((c.latitude - originLat_) * Geo::metersPerDegreeLatitude / cell));
    return k;
}

// Whether the cell (x, y) may hold an edge within radius of the fix at (gx, gy) metres in the grid's frame:
// its distance to the cell's square is at most radius * scale + reach (with room for rounding).
bool RoadGraph::cellWithin(double gx, double gy, int64_t x, int64_t y, double radius, double scale, double reach) const
{
    const double left = static_cast<double>(x) * cell, bottom = static_cast<double>(y) * cell;
    const double dx = std::max({0.0, left - gx, gx - (left + cell)});
    const double dy = std::max({0.0, bottom - gy, gy - (bottom + cell)});
    const double limit = radius * scale + reach;
    return !(std::sqrt(dx * dx + dy * dy) > limit * (1.0 + 1e-6) + 0.01);
}

void RoadGraph::considerCell(int32_t cellIndex, LocationCoordinate2D p, double radius, size_t limit,
                             std::vector<Candidate>& out, size_t base)
{
    for (const int32_t* it = cellBegin(cellIndex), *end = cellEnd(cellIndex); it != end; ++it) {
        const int32_t e = *it;
        if (seenStamp_[e] == stamp_)
            continue;
        seenStamp_[e] = stamp_;
        const Edge& edge = edges_[e];
        const Geo::Foot q = Geo::foot(p, edge.a, edge.b, edge.lonScale);
        if (!(q.distance <= radius))
            continue;
        // Keep the nearest `limit`, equal distances in discovery order (a stable sort, truncated).
        size_t pos = out.size();
        while (pos > base && out[pos - 1].distance > q.distance)
            --pos;
        if (out.size() - base == limit) {
            if (pos == out.size())
                continue;
            out.pop_back();
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos),
                   Candidate{e, Geo::footDegrees(edge.a, q, edge.lonScale), q.distance, q.t});
    }
}

size_t RoadGraph::appendCandidates(LocationCoordinate2D p, double radius, int limit, std::vector<Candidate>& out)
{
    const size_t base = out.size();
    if (limit <= 0 || !(radius >= 0.0) || cells_.empty())
        return 0;
    if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude))
        return 0;
    const double gx = (p.longitude - originLon_) * originLonScale_;
    const double gy = (p.latitude - originLat_) * Geo::metersPerDegreeLatitude;
    const double cx = std::floor(gx / cell);
    const double cy = std::floor(gy / cell);
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return 0;
    const double reach = std::ceil(radius / cell) + 1.0;

    if (++stamp_ == 0) {
        std::fill(seenStamp_.begin(), seenStamp_.end(), 0u);
        stamp_ = 1;
    }
    const auto lim = static_cast<size_t>(limit);
    const double side = 2.0 * reach + 1.0;
    if (side * side <= static_cast<double>(cells_.size())) {
        // Look up each cell of the block, column by column.
        constexpr double farOut = 8589934592.0; // 2^33: no occupied cell lies near such a cell number
        if (std::fabs(cx) > farOut || std::fabs(cy) > farOut)
            return 0;
        const auto r = static_cast<int64_t>(reach);
        const auto x0 = static_cast<int64_t>(cx);
        const auto y0 = static_cast<int64_t>(cy);
        constexpr int64_t lo = std::numeric_limits<int32_t>::min();
        constexpr int64_t hi = std::numeric_limits<int32_t>::max();
        for (int64_t x = x0 - r; x <= x0 + r; ++x) {
            if (x < lo || x > hi)
                continue;
            for (int64_t y = y0 - r; y <= y0 + r; ++y) {
                if (y < lo || y > hi || !cellWithin(gx, gy, x, y, radius, scaleAll_, reachAll_))
                    continue;
                const int32_t c = cellIndex_.find(packCell(x, y));
                if (c >= 0 && cellWithin(gx, gy, x, y, radius, cellScale_[c], cellReach_[c]))
                    considerCell(c, p, radius, lim, out, base);
            }
        }
    } else {
        // The block has more cells than the grid holds: walk the occupied cells in the same order.
        if (cellsByPosition_.empty()) {
            cellsByPosition_.resize(cells_.size());
            for (size_t c = 0; c < cells_.size(); ++c)
                cellsByPosition_[c] = static_cast<int32_t>(c);
            std::sort(cellsByPosition_.begin(), cellsByPosition_.end(), [this](int32_t l, int32_t r) {
                return cells_[l].x != cells_[r].x ? cells_[l].x < cells_[r].x : cells_[l].y < cells_[r].y;
            });
        }
        for (const int32_t c : cellsByPosition_) {
            if (std::fabs(static_cast<double>(cells_[c].x) - cx) <= reach
                && std::fabs(static_cast<double>(cells_[c].y) - cy) <= reach
                && cellWithin(gx, gy, cells_[c].x, cells_[c].y, radius, cellScale_[c], cellReach_[c]))
                considerCell(c, p, radius, lim, out, base);
        }
    }
    return out.size() - base;
}

std::vector<Candidate> RoadGraph::candidates(LocationCoordinate2D coordinate, double radius, int limit)
{
    std::vector<Candidate> out;
    appendCandidates(coordinate, radius, limit, out);
    return out;
}

RoadGraph::DistanceMap RoadGraph::shortestDistances(int32_t start, double bound)
{
    if (start < 0 || static_cast<size_t>(start) >= nodeCoords_.size())
        return {};
    if (!memo_[start].empty())
        return memo_[start];

    // A 4-ary min-heap on distance (the order among equal distances does not change the result: each
    // distance is the least sum over the paths within the bound).
    auto push = [this](Queued entry) {
        size_t i = heap_.size();
        heap_.push_back(entry);
        while (i > 0) {
            const size_t parent = (i - 1) / 4;
            if (!(heap_[parent].distance > entry.distance))
                break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = entry;
    };
    auto pop = [this]() {
        const Queued top = heap_.front();
        const Queued last = heap_.back();
        heap_.pop_back();
        const size_t n = heap_.size();
        if (n == 0)
            return top;
        size_t i = 0;
        for (;;) {
            const size_t first = 4 * i + 1;
            if (first >= n)
                break;
            size_t smallest = first;
            const size_t end = std::min(first + 4, n);
            for (size_t c = first + 1; c < end; ++c)
                if (heap_[c].distance < heap_[smallest].distance)
                    smallest = c;
            if (!(heap_[smallest].distance < last.distance))
                break;
            heap_[i] = heap_[smallest];
            i = smallest;
        }
        heap_[i] = last;
        return top;
    };

    dist_[start] = 0.0;
    touched_.push_back(start);
    push({start, 0.0});
    while (!heap_.empty()) {
        const Queued top = pop();
        const int32_t u = top.node;
        const double d = top.distance;
        if (dist_[u] < d)
            continue; // stale
        if (d > bound)
            break;
        for (const Hop* hop = hops_.data() + adjacencyOffsets_[u], *end = hops_.data() + adjacencyOffsets_[u + 1];
             hop != end; ++hop) {
            const int32_t v = hop->node;
            const double nd = d + hop->length;
            if (nd > bound)
                continue;
            if (!(nd < dist_[v]))
                continue;
            if (dist_[v] == infinity)
                touched_.push_back(v);
            dist_[v] = nd;
            push({v, nd});
        }
    }
    heap_.clear();

    // The table: at most three quarters full.
    const size_t count = touched_.size();
    uint8_t bits = 1;
    while ((size_t{1} << bits) * 3 < count * 4)
        ++bits;
    const size_t slots = size_t{1} << bits;
    const size_t doubles = slots + (slots + 1) / 2; // the distances, then the node numbers
    if (static_cast<size_t>(memoEnd_ - memoNext_) < doubles) {
        const size_t size = std::max<size_t>(32768, doubles);
        memoBlocks_.push_back(std::make_unique_for_overwrite<double[]>(size));
        memoNext_ = memoBlocks_.back().get();
        memoEnd_ = memoNext_ + size;
    }
    double* table = memoNext_;
    memoNext_ += doubles;
    auto* nodes = reinterpret_cast<int32_t*>(table + slots);
    std::fill(nodes, nodes + slots, -1);
    for (const int32_t n : touched_) {
        uint32_t slot = DistanceMap::slotOf(n, bits);
        while (nodes[slot] >= 0)
            slot = (slot + 1) & static_cast<uint32_t>(slots - 1);
        nodes[slot] = n;
        table[slot] = dist_[n];
        dist_[n] = infinity;
    }
    touched_.clear();
    memo_[start] = DistanceMap(table, bits, static_cast<uint32_t>(count));
    return memo_[start];
}

int32_t RoadGraph::nameKeyId(int32_t wayNameIndex)
{
    if (wayNameIndex < 0 || static_cast<size_t>(wayNameIndex) >= keyIdOfName_.size())
        return -1;
    int32_t& id = keyIdOfName_[wayNameIndex];
    if (id != -2)
        return id;
    std::string key = NameNormalization::canonical(wayNames_[wayNameIndex]);
    if (key.empty())
        id = -1;
    else
        id = keyIds_.try_emplace(std::move(key), static_cast<int32_t>(keyIds_.size())).first->second;
    return id;
}

} // namespace ridgeloom
