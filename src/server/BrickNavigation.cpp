// Columns, footprints and standing places of the bot navigation; the moves and the search are in
// BrickNavigationSearch.cpp.
#include "server/BrickNavigation.h"

#include <algorithm>
#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "simulation/Terrain.h"

namespace qvl::server {

namespace {

// Turns colliding bricks and terrain into the solid stretches of stud-wide columns, and works out
// from them at which heights a square bot has room to stand. A query gathers the columns under the
// footprint and merges their spans into one sorted list, so a span in a single cell blocks the
// whole body. Columns are cached by cell. The variants that take a Spots grid keep a second cache
// of merged footprints, stand heights and ground levels, good for one bot size. Both caches must
// follow the world: setTerrain empties them, and forget drops what a changed brick touched.
constexpr float navPlate = 0.4f;

// Sorts by low and merges, touching spans included.
void mergeSpans(std::vector<BrickNavigation::Span>& spans) {
    // An empty list has to leave here, because the resize at the end would make one span out of
    // it.
    if (spans.size() < 2)
        return;
    std::sort(spans.begin(), spans.end(),
              [](BrickNavigation::Span const& a, BrickNavigation::Span const& b) { return a.low < b.low; });
    // `last` is the span being grown and stays behind `at`, so merging in place overwrites nothing
    // unread: {0,3}, {3,6}, {8,9} becomes {0,6}, {8,9}.
    size_t last = 0;
    for (size_t at = 1; at < spans.size(); at++) {
        if (spans[at].low <= spans[last].high)
            spans[last].high = std::max(spans[last].high, spans[at].high);
        else
            spans[++last] = spans[at];
    }
    spans.resize(last + 1);
}

// The ground plates of a terrain height: a height within a thousandth of a plate above a whole
// plate counts as that plate. Held inside the range where no plate arithmetic overflows.
int32_t platesOfGround(float height) {
    // A height of 0.5 is 1.25 plates and gives 2, while 0.4 gives 1.
    float plates = std::ceil(height / navPlate - 0.001f);
    // The negated comparison also catches NaN, which must not reach the integer cast below.
    if (!(plates > static_cast<float>(BrickNavigation::noGround)))
        return BrickNavigation::noGround;
    if (!(plates < 100000000.0f))
        return 100000000;
    return static_cast<int32_t>(plates);
}

} // namespace

// The store is held by plain pointer and not owned, so it has to outlive the navigation. Null is
// accepted: columns then hold no bricks.
BrickNavigation::BrickNavigation(bricks::BrickHolder const* holder) : holder(holder) {}

// Both caches carry ground heights taken from the old terrain, so both are emptied along with the
// change.
void BrickNavigation::setTerrain(std::shared_ptr<simulation::Terrain const> newTerrain) {
    terrain = std::move(newTerrain);
    columns.clear();
    searchSpots.clear();
}

BrickNavigation::Column const& BrickNavigation::columnAt(int32_t x, int32_t z) {
    uint64_t key = cellKey(x, z);
    auto found = columns.find(key);
    if (found != columns.end())
        return found->second;
    return buildColumn(x, z, key);
}

BrickNavigation::Column& BrickNavigation::buildColumn(int32_t x, int32_t z, uint64_t key) {
    // Emptied before the new entry goes in, so the reference returned below is valid while those
    // handed out earlier are not.
    if (columns.size() >= mostColumns)
        columns.clear();
    columnsBuilt++;
    Column& column = columns[key];
    if (holder)
        holder->forEachInBox(glm::ivec3{x, 0, z}, glm::ivec3{x, 65535, z}, [&](bricks::Brick const* brick) {
            // A brick that does not collide leaves no span, so bots pass through it.
            if (brick->colliding)
                column.spans.push_back({brick->y, brick->y + brick->height});
        });
    if (terrain) {
        float top = terrain->extremeIn(static_cast<float>(x), static_cast<float>(z), static_cast<float>(x) + 1.0f,
                                       static_cast<float>(z) + 1.0f, true);
        column.groundPlates = platesOfGround(top);
        // The ground is solid all the way down to noGround, so a place below the surface is
        // blocked like one inside a brick.
        column.spans.push_back({noGround, column.groundPlates});
    }
    mergeSpans(column.spans);
    return column;
}

void BrickNavigation::releaseColumns() {
    // Swapping with an empty map also frees the bucket array, which clear() may keep.
    std::unordered_map<uint64_t, Column>().swap(columns);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Works from the brick's position and extents as they are at the call, so a brick that moves needs
// one call for the old place and one for the new.
void BrickNavigation::forget(bricks::Brick const* brick) {
    if (!brick) {
        columns.clear();
        searchSpots.release();
        return;
    }
    int a = brick->xExtent(), b = brick->zExtent();
    for (int32_t x = brick->x; x < brick->x + a; x++)
        for (int32_t z = brick->z; z < brick->z + b; z++)
            columns.erase(cellKey(x, z));
    // Every place whose footprint covers one of the brick's cells.
    if (searchSpots.size() == 0)
        return;
    // Without a usable width the affected places cannot be worked out, so all are dropped.
    if (spotsWidth < 1 || spotsWidth > widestAgent) {
        searchSpots.clear();
        return;
    }
    int64_t const h = spotsWidth / 2;
    // A place X covers cells X - h to X - h + width - 1, and solving that for X gives these
    // bounds. With width 3 and a brick over cells 10 and 11, places 9 to 12 are dropped. The
    // 64-bit counters keep the sums from overflowing.
    for (int64_t x = int64_t{brick->x} + h - spotsWidth + 1; x <= int64_t{brick->x} + a - 1 + h; x++)
        for (int64_t z = int64_t{brick->z} + h - spotsWidth + 1; z <= int64_t{brick->z} + b - 1 + h; z++)
            searchSpots.erase(static_cast<int32_t>(x), static_cast<int32_t>(z));
}

// Resetting the flags is enough for a new cell, because the lists and heights are read only after
// their flag is set.
BrickNavigation::SpotInfo& BrickNavigation::spotAt(Spots& spots, int32_t x, int32_t z) {
    bool added = false;
    SpotInfo& spot = spots.add(x, z, added);
    if (added) {
        spot.heightsKnown = false;
        spot.groundKnown = false;
        spot.groundPlatesKnown = false;
        spot.nodeSearch = 0;
    }
    return spot;
}

// Gives the exact terrain height in world units, where groundUnder gives the same ground rounded
// up to plates.
float BrickNavigation::groundTop(Agent const& agent, int32_t x, int32_t z) const {
    if (!terrain)
        return 0;
    int32_t h = agent.width / 2;
    float x0 = static_cast<float>(x - h), z0 = static_cast<float>(z - h);
    return terrain->extremeIn(x0, z0, x0 + static_cast<float>(agent.width), z0 + static_cast<float>(agent.width), true);
}

float BrickNavigation::cachedGroundTop(Agent const& agent, int32_t x, int32_t z, Spots& spots) {
    SpotInfo& spot = spotAt(spots, x, z);
    if (!spot.groundKnown) {
        spot.groundTop = groundTop(agent, x, z);
        spot.groundKnown = true;
    }
    return spot.groundTop;
}

// Takes the maximum because the body rests on the highest ground it touches; the width must be at
// least 1, or noGround comes back.
int32_t BrickNavigation::groundUnder(Agent const& agent, int32_t x, int32_t z) {
    if (!terrain)
        return 0;
    int32_t h = agent.width / 2;
    int32_t ground = noGround;
    for (int32_t cx = x - h; cx < x - h + agent.width; cx++)
        for (int32_t cz = z - h; cz < z - h + agent.width; cz++)
            ground = std::max(ground, columnAt(cx, cz).groundPlates);
    return ground;
}

int32_t BrickNavigation::cachedGroundUnder(Agent const& agent, int32_t x, int32_t z, Spots& spots) {
    SpotInfo& spot = spotAt(spots, x, z);
    if (!spot.groundPlatesKnown) {
        spot.groundPlates = groundUnder(agent, x, z);
        spot.groundPlatesKnown = true;
    }
    return spot.groundPlates;
}

// Each column's spans are copied at once, since the next columnAt may empty the cache and take the
// column with it.
void BrickNavigation::gatherFootprint(Agent const& agent, int32_t x, int32_t z, std::vector<Span>& out) {
    out.clear();
    int32_t h = agent.width / 2;
    for (int32_t cx = x - h; cx < x - h + agent.width; cx++)
        for (int32_t cz = z - h; cz < z - h + agent.width; cz++) {
            Column const& column = columnAt(cx, cz);
            out.insert(out.end(), column.spans.begin(), column.spans.end());
        }
    mergeSpans(out);
}

// Needs spans sorted by low, which is what lets the loop stop early. Touching is not blocking: for
// 3 to 17, spans {0,3} and {17,20} are both clear.
bool BrickNavigation::clearOf(std::span<Span const> spans, int32_t from, int32_t to) {
    for (Span const& span : spans) {
        if (span.low >= to)
            break;
        if (span.high > from)
            return false;
    }
    return true;
}

bool BrickNavigation::isClear(Agent const& agent, int32_t x, int32_t z, int32_t from, int32_t to) {
    std::vector<Span> footprint;
    gatherFootprint(agent, x, z, footprint);
    return clearOf(footprint, from, to);
}

// Fills footprint and heights together, as the second follows from the first. The result fits only
// the agent's width and height, so one grid must not be shared between bots of different size.
BrickNavigation::SpotInfo& BrickNavigation::cachedFootprint(Agent const& agent, int32_t x, int32_t z, Spots& spots) {
    SpotInfo& spot = spotAt(spots, x, z);
    if (!spot.heightsKnown) {
        gatherFootprint(agent, x, z, scratchSpans);
        heightsOf(agent, scratchSpans, scratchHeights);
        spot.footprint.assign(scratchSpans.data(), scratchSpans.data() + scratchSpans.size());
        spot.heights.assign(scratchHeights.data(), scratchHeights.data() + scratchHeights.size());
        spot.heightsKnown = true;
    }
    return spot;
}

bool BrickNavigation::isClearCached(Agent const& agent, int32_t x, int32_t z, int32_t from, int32_t to, Spots& spots) {
    return clearOf(cachedFootprint(agent, x, z, spots).footprint, from, to);
}

// The merged footprint tops are the only candidates that can be clear: a column's top inside a
// merged stretch lies in some other column's span, which blocks it.
void BrickNavigation::heightsOf(Agent const& agent, std::vector<Span> const& footprint,
                                std::vector<int32_t>& out) const {
    out.clear();
    if (agent.width < 1 || agent.width > widestAgent)
        return;
    // Flat ground has no span of its own, so height 0 is offered separately.
    if (!terrain && clearOf(footprint, 0, agent.height))
        out.push_back(0);
    // With height 14 and spans {0,3} and {10,12}, top 3 fails because 10 lies below 17, and top 12
    // is kept.
    for (Span const& span : footprint)
        if (clearOf(footprint, span.high, span.high + agent.height))
            out.push_back(span.high);
    // Callers search this list from the top or by bisection, so it has to be ascending.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<int32_t> BrickNavigation::standHeights(Agent const& agent, int32_t x, int32_t z) {
    std::vector<int32_t> heights;
    if (agent.width < 1 || agent.width > widestAgent)
        return heights;
    std::vector<Span> footprint;
    gatherFootprint(agent, x, z, footprint);
    heightsOf(agent, footprint, heights);
    return heights;
}

BrickNavigation::SpotInfo& BrickNavigation::cachedHeights(Agent const& agent, int32_t x, int32_t z, Spots& spots) {
    return cachedFootprint(agent, x, z, spots);
}

bool BrickNavigation::floorUnderMiddle(Agent const& agent, int32_t x, int32_t z, int32_t y) {
    return floorOnGround(agent, x, z, y, terrain ? groundUnder(agent, x, z) : 0);
}

bool BrickNavigation::floorUnderMiddleCached(Agent const& agent, int32_t x, int32_t z, int32_t y, Spots& spots) {
    return floorOnGround(agent, x, z, y, terrain ? cachedGroundUnder(agent, x, z, spots) : 0);
}

bool BrickNavigation::floorOnGround(Agent const& agent, int32_t x, int32_t z, int32_t y, int32_t ground) {
    if (!terrain && y == 0)
        return true;
    bool odd = agent.width % 2 == 1;
    // An odd width has one middle cell; an even one is centred on a corner and has four, so width
    // 4 at x = 5 looks at cells 4 and 5.
    int32_t lowX = odd ? x : x - 1, lowZ = odd ? z : z - 1;
    for (int32_t cx = lowX; cx <= x; cx++)
        for (int32_t cz = lowZ; cz <= z; cz++) {
            Column const& column = columnAt(cx, cz);
            for (Span const& span : column.spans)
                if (span.high == y)
                    return true;
            // On a slope the middle may lie lower than the footprint's highest ground. With y 10
            // and stepUp 4, a middle cell at 6 still counts and one at 5 does not.
            if (terrain && y == ground &&
                static_cast<int64_t>(column.groundPlates) >= static_cast<int64_t>(y) - agent.stepUp)
                return true;
        }
    return false;
}

// Relies on columns being merged: stacked bricks form one span, so the face is tested as a whole.
bool BrickNavigation::wallUnderMiddle(Agent const& agent, int32_t x, int32_t z, int32_t y, int32_t lowest) {
    bool odd = agent.width % 2 == 1;
    int32_t lowX = odd ? x : x - 1, lowZ = odd ? z : z - 1;
    for (int32_t cx = lowX; cx <= x; cx++)
        for (int32_t cz = lowZ; cz <= z; cz++)
            for (Span const& span : columnAt(cx, cz).spans)
                if (span.high == y && span.low <= lowest)
                    return true;
    return false;
}

bool BrickNavigation::findStanding(Agent const& agent, float x, float y, float z, Point& point) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || agent.width < 1 || agent.width > widestAgent)
        return false;
    // Cells beyond the reach of the node keys (and of any plausible world) are nowhere.
    float const reach = static_cast<float>(farthestCell - 2 * widestAgent);
    if (std::fabs(x) > reach || std::fabs(z) > reach)
        return false;
    // One plate of tolerance above the feet; y = 2.0 gives a limit of 6.
    float limit = y / navPlate + 1.0f;
    // An odd footprint is centred half a stud into its cell: width 3 at cell 5 spans 4 to 7, with
    // its centre at 5.5.
    if (agent.width % 2 == 1) {
        x -= 0.5f;
        z -= 0.5f;
    }
    float floorX = std::floor(x), floorZ = std::floor(z);
    int32_t ix = static_cast<int32_t>(floorX), iz = static_cast<int32_t>(floorZ);
    float fx = x - floorX, fz = z - floorZ;
    struct Candidate {
        int32_t x, z;
        float distance;
    };
    auto squared = [](float a, float b) { return a * a + b * b; };
    Candidate candidates[4] = {{ix, iz, squared(fx, fz)},
                               {ix + 1, iz, squared(fx - 1, fz)},
                               {ix, iz + 1, squared(fx, fz - 1)},
                               {ix + 1, iz + 1, squared(fx - 1, fz - 1)}};
    // The nearest of the four surrounding cells is tried first, and the stable sort keeps ties in
    // the order listed.
    std::stable_sort(std::begin(candidates), std::end(candidates),
                     [](Candidate const& a, Candidate const& b) { return a.distance < b.distance; });
    for (Candidate const& candidate : candidates) {
        std::vector<int32_t> heights = standHeights(agent, candidate.x, candidate.z);
        int32_t ground = groundUnder(agent, candidate.x, candidate.z);
        // Goes from the top down, so the highest height within the limit wins, however far below
        // the feet it is.
        for (size_t at = heights.size(); at-- > 0;) {
            float h = static_cast<float>(heights[at]);
            // Terrain gets 7 more plates, since the footprint's highest ground can lie well above
            // the feet on a slope. With a limit of 6, ground at 13 is taken and at 14 is not.
            if (h <= limit || (terrain && heights[at] == ground && h <= limit + 7.0f)) {
                // Point lists its fields as x, z, y, with the height third.
                point = Point{candidate.x, candidate.z, heights[at], false};
                return true;
            }
        }
    }
    return false;
}

// On terrain the exact height is returned, because plates round up: ground at 0.5 is 2 plates,
// which would put the feet at 0.8.
float BrickNavigation::standingY(Agent const& agent, Point const& point) {
    if (terrain && point.y == groundUnder(agent, point.x, point.z))
        return groundTop(agent, point.x, point.z);
    return static_cast<float>(point.y) * navPlate;
}

} // namespace qvl::server
