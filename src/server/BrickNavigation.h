#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/CellGrid.h"
#include "server/InlineList.h"
#include "server/KeyedSlots.h"

namespace qvl::bricks {
class Brick;
class BrickHolder;
} // namespace qvl::bricks
namespace qvl::simulation {
class Terrain;
}

namespace qvl::server {

// Where a server-controlled player (a bot) can stand, and how it moves between those places, over
// the bricks of one store and the server's terrain. The world is looked at one stud-wide
// vertical column at a time: colliding bricks and the terrain's ground make the solid stretches
// of a column, kept in a cache that the brick store's change hook keeps current (forget).
//
// Units: x and z in studs, heights in whole plates (0.4 world units).
//
// Every operation, the queries included, may fill the column cache, so one navigation belongs to
// one thread. Several navigations may read one brick store and terrain at once only while nothing
// changes the bricks (the store's lock).
class BrickNavigation {
public:
    // Stands for "no ground at all" wherever a plate height is expected.
    static constexpr int32_t noGround = -1000000;
    // The cache is emptied whole when it holds this many columns.
    static constexpr size_t mostColumns = 1000000;
    // A search that added more columns than this to the cache gives the whole cache back to the
    // system when it ends: a huge search is rare, and its columns would hold hundreds of
    // megabytes for good.
    static constexpr size_t mostColumnsOneSearchKeeps = 1 << 17;
    // Bots wider than this have no standing place: the work of one place grows with the fourth
    // power of the width, and a script can make a body as wide as it likes.
    static constexpr int32_t widestAgent = 32;
    // Places further out than this along x or z are never reached: the node keys of a search
    // tell places apart only within ±524288 studs.
    static constexpr int32_t farthestCell = 524287;

    // One solid stretch of a column: plates from `low` up to, not including, `high`.
    struct Span {
        int32_t low = 0;
        int32_t high = 0;
    };
    // One cell's solid stretches, merged and sorted; `groundPlates` is the top of the terrain
    // over the cell in whole plates (0 without terrain).
    struct Column {
        std::vector<Span> spans;
        int32_t groundPlates = 0;
    };
    // The bot whose standing places are asked for.
    struct Agent {
        int32_t width = 3;      // studs, side of the square footprint
        int32_t height = 14;    // plates of room the body needs above its feet
        int32_t stepUp = 4;     // plates it walks up
        int32_t maxDrop = 25;   // plates it walks down
        int32_t jumpHeight = 0; // plates it jumps up to (none unless above stepUp)
        float jumpDistance = 0; // studs it jumps across a gap (none below 2)
    };
    // One standing place: cell x and z, standing height in plates, and whether it is reached by
    // a jump.
    struct Point {
        int32_t x = 0;
        int32_t z = 0;
        int32_t y = 0;
        bool jump = false;
        bool samePlace(Point const& other) const { return x == other.x && z == other.z && y == other.y; }
    };
    struct Options {
        uint32_t maxNodes = 10000; // the most places one search expands
        bool partial = false;      // a search that misses the goal leads to the place nearest it
        // Asked every few expansions when set: true ends the search as one that found nothing
        // (a script's time budget ran out, the bricks are about to change). Called on the
        // searching thread.
        std::function<bool()> interrupted;
    };
    // What one search learned of one cell for its agent.
    struct SpotInfo {
        bool heightsKnown = false;
        InlineList<int32_t, 4> heights; // stand heights, ascending
        InlineList<Span, 4> footprint;  // every span of the footprint's columns, merged
        bool groundKnown = false;
        float groundTop = 0; // highest terrain height under the footprint, world units
        bool groundPlatesKnown = false;
        int32_t groundPlates = 0; // ground plates of the footprint
        // The nodes of the cell's places that search number `nodeSearch` reached, as a list
        // through SearchNode::nextInCell: a search finds a place's node in the cell it has just
        // looked at rather than in a map of its own.
        uint32_t nodeSearch = 0;
        uint32_t firstNode = 0;
    };
    // What one search learned, by cell.
    using Spots = CellGrid<SpotInfo>;

    explicit BrickNavigation(bricks::BrickHolder const* holder);

    // The terrain is set once after construction; setting it empties the cache. Null: flat
    // ground at plate height 0 with nothing below.
    void setTerrain(std::shared_ptr<simulation::Terrain const> terrain);
    std::shared_ptr<simulation::Terrain const> const& getTerrain() const { return terrain; }

    // The cell's column, from the cache or built now. The reference lasts until the next call
    // that may build a column.
    Column const& columnAt(int32_t x, int32_t z);
    // Drops the columns under the brick's box; null empties the whole cache.
    void forget(bricks::Brick const* brick);
    // Empties the cache and hands its memory back to the system.
    void releaseColumns();
    size_t cachedColumns() const { return columns.size(); }

    // Highest terrain height (world units) over the footprint's square; 0 without terrain.
    float groundTop(Agent const& agent, int32_t x, int32_t z) const;
    float cachedGroundTop(Agent const& agent, int32_t x, int32_t z, Spots& spots);
    // The largest ground plates of the footprint's columns; 0 without terrain.
    int32_t groundUnder(Agent const& agent, int32_t x, int32_t z);
    // Whether plates from `from` up to, not including, `to` are free over the whole footprint.
    bool isClear(Agent const& agent, int32_t x, int32_t z, int32_t from, int32_t to);
    // The heights, ascending, at which the agent stands with its footprint at the cell.
    std::vector<int32_t> standHeights(Agent const& agent, int32_t x, int32_t z);
    SpotInfo& cachedHeights(Agent const& agent, int32_t x, int32_t z, Spots& spots);
    // Whether something solid ends exactly at y under the middle of the footprint.
    bool floorUnderMiddle(Agent const& agent, int32_t x, int32_t z, int32_t y);
    // Whether a middle cell has a solid face from at most `lowest` up to exactly y.
    bool wallUnderMiddle(Agent const& agent, int32_t x, int32_t z, int32_t y, int32_t lowest);
    // Snaps a world position (the feet) to a standing place near it; false when there is none
    // (also for a position that is not finite or too far out, and for too wide a bot).
    bool findStanding(Agent const& agent, float x, float y, float z, Point& point);
    // The world height of a bot's feet standing at the place.
    float standingY(Agent const& agent, Point const& point);

    // Moves (see BrickNavigationSearch.cpp).

    // Whether the agent walks from `from` into the neighbouring cell (x, z), arriving at `y`.
    bool walkTo(Agent const& agent, Point const& from, int32_t x, int32_t z, Spots& spots, int32_t& y);
    // Appends every jump target from `from` with the jump's cost.
    void jumpsFrom(Agent const& agent, Point const& from, Spots& spots, std::vector<std::pair<Point, float>>& jumps);
    // Asks a search's `interrupted` every so many steps of work; once it said yes, it stays so.
    struct Watch {
        std::function<bool()> const& interrupted;
        uint32_t steps = 0;
        bool hit = false;
        bool step() {
            if (!hit && interrupted && ++steps % 256 == 0)
                hit = interrupted();
            return hit;
        }
    };
    // Whether the agent walks the straight line from a to b; false once `watch` was interrupted.
    bool walksStraight(Agent const& agent, Point const& a, Point const& b, Spots& spots, Watch& watch);
    // The waypoints after `start` up to `goal` (or, with `partial`, to the place nearest it),
    // straightened; empty when none. `complete`, when given, is true only when the goal was
    // reached. `unsmoothed`, when given, receives the places before straightening, start first.
    std::vector<Point> findPath(Agent const& agent, Point const& start, Point const& goal, Options const& options,
                                bool* complete = nullptr, std::vector<Point>* unsmoothed = nullptr);
    // One entry of a search's open list, and the order in which entries are expanded: the
    // smaller f first, and among equal f the larger g (the one further along). `node` is the
    // place's index among the search's nodes.
    struct OpenEntry {
        float f = 0;
        float g = 0;
        uint32_t node = 0;
    };
    static bool expandsBefore(OpenEntry const& a, OpenEntry const& b) { return a.f < b.f || (a.f == b.f && a.g > b.g); }
    // How many places the last findPath expanded.
    uint32_t lastExpanded() const { return expanded; }

    static uint64_t cellKey(int32_t x, int32_t z) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(z);
    }
    static uint64_t nodeKey(Point const& point) {
        return (static_cast<uint64_t>(static_cast<int64_t>(point.x) + 524288) << 40) |
               (static_cast<uint64_t>(static_cast<int64_t>(point.z) + 524288) << 20) |
               (static_cast<uint64_t>(static_cast<int64_t>(point.y) + 524288) & 0xFFFFFu);
    }

private:
    // One place a search reached; `parent` is the index of the node it was reached from,
    // `nextInCell` the next node of the same cell (or noNode).
    struct SearchNode {
        Point point;
        float g = 0;
        bool closed = false;
        uint32_t parent = 0;
        uint32_t nextInCell = 0;
    };
    static constexpr uint32_t noNode = 0xFFFFFFFFu;
    Column& buildColumn(int32_t x, int32_t z, uint64_t key);
    static SpotInfo& spotAt(Spots& spots, int32_t x, int32_t z);
    // The merged spans of every column of the footprint.
    void gatherFootprint(Agent const& agent, int32_t x, int32_t z, std::vector<Span>& out);
    SpotInfo& cachedFootprint(Agent const& agent, int32_t x, int32_t z, Spots& spots);
    int32_t cachedGroundUnder(Agent const& agent, int32_t x, int32_t z, Spots& spots);
    bool isClearCached(Agent const& agent, int32_t x, int32_t z, int32_t from, int32_t to, Spots& spots);
    static bool clearOf(std::span<Span const> spans, int32_t from, int32_t to);
    void heightsOf(Agent const& agent, std::vector<Span> const& footprint, std::vector<int32_t>& out) const;
    bool floorUnderMiddleCached(Agent const& agent, int32_t x, int32_t z, int32_t y, Spots& spots);
    // floorUnderMiddle with the footprint's ground plates already known.
    bool floorOnGround(Agent const& agent, int32_t x, int32_t z, int32_t y, int32_t ground);
    // The places straightened; empty when `watch` was interrupted on the way.
    std::vector<Point> smooth(Agent const& agent, std::vector<Point> const& places, Spots& spots, Watch& watch);
    // The steps of findPath: after a search, frees what it grew far beyond the usual
    // (`builtBefore` the columns built before it); and the straightened path from `start` to the
    // node `target` along the nodes' parents.
    void releaseLargeSearch(uint64_t builtBefore);
    std::vector<Point> pathBack(Agent const& agent, Point const& start, uint32_t target, Options const& options,
                                std::vector<Point>* unsmoothed);

    bricks::BrickHolder const* holder;
    std::shared_ptr<simulation::Terrain const> terrain;
    std::unordered_map<uint64_t, Column> columns;
    // Columns built since this navigation was made: what one search added, even past a clear.
    uint64_t columnsBuilt = 0;
    uint32_t expanded = 0;
    // One search's working storage, kept from search to search so that a search allocates
    // next to nothing once a few have run. What searches learn of cells depends only on the
    // bricks, the terrain and the bot's width and height: it serves the next search for a bot
    // of the same size, and forget drops it where a brick changed.
    Spots searchSpots;
    int32_t spotsWidth = 0;
    int32_t spotsHeight = 0;
    // The nodes in the order they were reached; the open list, the parent links and the cells'
    // lists hold indices into it. `searchNumber` tells this search's cell lists from older ones.
    std::vector<SearchNode> searchNodes;
    uint32_t searchNumber = 0;
    std::vector<OpenEntry> searchOpen;
    std::vector<std::pair<Point, float>> searchJumps;
    // Scratch of the cell lookups, kept so that they allocate nothing once warm.
    std::vector<Span> scratchSpans;
    std::vector<int32_t> scratchHeights;
    std::vector<int32_t> jumpHeights;
};

} // namespace qvl::server
