// The moving half of the bot navigation: walks, jumps up and across gaps, the A* search over them
// and the straightening of its path.
#include <algorithm>
#include <cmath>
#include <span>

#include "server/BrickNavigation.h"

namespace qvl::server {

namespace {

// Finds a bot's way between standing places with an A* search whose steps are walks to the eight
// neighbouring cells and jumps up or across gaps. findPath expands places in order of cost plus
// estimate, asking walkTo and jumpsFrom for the next ones; pathBack then follows the parents to
// the start, and smooth replaces runs of places by straight lines that walksStraight accepts. All
// of them share one grid of what is known per cell, and a lookup in it may move entries, so
// references into it are short-lived. The search's storage is kept in the navigation between
// calls, which rules out two searches at once on one object.
struct NavStep {
    int32_t dx;
    int32_t dz;
};
// The order decides which of two equal paths a search returns.
constexpr NavStep navSteps[8] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
// Length of a diagonal step in studs, the square root of 2.
constexpr float navDiagonal = 1.4142135f;

using Point = BrickNavigation::Point;

// The highest of the ascending heights that is at most `top`; false when none is.
bool highestUpTo(std::span<int32_t const> heights, int64_t top, int32_t& found) {
    for (size_t at = heights.size(); at-- > 0;)
        if (heights[at] <= top) {
            // The list is ascending, so the first match from the back is the highest.
            found = heights[at];
            return true;
        }
    return false;
}

// Keeps x + 524288 and z + 524288 between 1 and 1048575, which fits the 20 bits each has in
// nodeKey; further out, two places could share a key.
bool withinReach(int64_t x, int64_t z) {
    return x >= -BrickNavigation::farthestCell && x <= BrickNavigation::farthestCell &&
           z >= -BrickNavigation::farthestCell && z <= BrickNavigation::farthestCell;
}

} // namespace

// Takes the highest place in the target cell that a step up can reach and gives up if that one is
// unsuitable, without trying lower ones. `y` is written only on success.
bool BrickNavigation::walkTo(Agent const& agent, Point const& from, int32_t x, int32_t z, Spots& spots, int32_t& y) {
    if (!withinReach(x, z))
        return false;
    SpotInfo const& target = cachedHeights(agent, x, z, spots);
    int32_t e = 0;
    if (target.heights.empty() || !highestUpTo(target.heights, static_cast<int64_t>(from.y) + agent.stepUp, e))
        return false;
    // Even the highest reachable place lies too deep.
    if (static_cast<int64_t>(from.y) - e > agent.maxDrop)
        return false;
    // The target's spot is read before the next lookup, which may move it.
    if (e < from.y && !clearOf(target.footprint, e, from.y + agent.height))
        return false;
    // A body stepping down enters the target at its old height, and one stepping up rises over its
    // own cell first. With height 14 and from.y 10, going to 7 needs the target clear from 7 to
    // 24, and going to 13 needs the start cell clear from 10 to 27.
    if (e > from.y && !isClearCached(agent, from.x, from.z, from.y, e + agent.height, spots))
        return false;
    if (terrain && e == cachedGroundUnder(agent, x, z, spots) &&
        from.y == cachedGroundUnder(agent, from.x, from.z, spots)) {
        // Between two ground places the exact terrain heights decide, since rounded plates blur
        // the slope. A rise of more than 1 unit per stud, steeper than 45 degrees, is refused;
        // going down is bounded by maxDrop alone.
        float rise = cachedGroundTop(agent, x, z, spots) - cachedGroundTop(agent, from.x, from.z, spots);
        float steepest = (x != from.x && z != from.z) ? navDiagonal : 1.0f;
        if (rise > steepest)
            return false;
    }
    y = e;
    return true;
}

// Adds two kinds of targets: ledges above step height one or two cells away, and landings beyond a
// gap. `jumps` is appended to, so the caller clears it.
void BrickNavigation::jumpsFrom(Agent const& agent, Point const& from, Spots& spots,
                                std::vector<std::pair<Point, float>>& jumps) {
    // A bot held up only by the rim of its footprint cannot take off.
    if (!floorUnderMiddleCached(agent, from.x, from.z, from.y, spots))
        return;
    int64_t const stepTop = static_cast<int64_t>(from.y) + agent.stepUp;
    // With from.y 10, stepUp 4 and jumpHeight 12, heights 15 to 22 qualify; lower ones are left to
    // walkTo.
    if (agent.stepUp < agent.jumpHeight) {
        int64_t const jumpTop = static_cast<int64_t>(from.y) + agent.jumpHeight;
        // The first four steps are the straight ones, so ledges are not jumped to diagonally.
        for (int dir = 0; dir < 4; dir++)
            for (int32_t d = 1; d <= 2; d++) {
                int32_t tx = from.x + navSteps[dir].dx * d, tz = from.z + navSteps[dir].dz * d;
                if (!withinReach(tx, tz))
                    continue;
                // A copy: the tests below may add cells to the map.
                auto const& found = cachedHeights(agent, tx, tz, spots).heights;
                jumpHeights.assign(found.begin(), found.end());
                for (int32_t h : jumpHeights) {
                    if (h <= stepTop)
                        continue;
                    // Heights ascend, so the rest are too high as well.
                    if (h > jumpTop)
                        break;
                    if (!floorUnderMiddleCached(agent, tx, tz, h, spots))
                        continue;
                    // The body rises in its own cell before moving over, so that cell must be free
                    // up to the body's top at the new height.
                    if (!isClearCached(agent, from.x, from.z, from.y, h + agent.height, spots))
                        continue;
                    // A rise of 15 plates or more needs a solid face that begins no higher than a
                    // walking step and ends at the ledge; a floating ledge that high is refused.
                    if (static_cast<int64_t>(h) - from.y >= 15 &&
                        !wallUnderMiddle(agent, tx, tz, h, static_cast<int32_t>(stepTop)))
                        continue;
                    // Two cells away, the cell between is crossed at ledge height and must have
                    // room there.
                    if (d == 2 && !isClearCached(agent, from.x + navSteps[dir].dx, from.z + navSteps[dir].dz, h,
                                                 h + agent.height, spots))
                        continue;
                    // The extra 3 makes a jump dearer than a walk of the same length, so walking
                    // is preferred unless the detour is longer than that.
                    jumps.push_back({Point{tx, tz, h, true}, static_cast<float>(d) + 3.0f});
                }
            }
    }
    // The negated form also turns away a NaN distance.
    if (!(agent.jumpDistance >= 2.0f))
        return;
    // A leap needs 6 plates of air above the body, at the start and in each cell flown over.
    int32_t const headroom = from.y + agent.height + 6;
    if (!isClearCached(agent, from.x, from.z, from.y, headroom, spots))
        return;
    for (int dir = 0; dir < 8; dir++) {
        NavStep const step = navSteps[dir];
        float const length = dir < 4 ? 1.0f : navDiagonal;
        int32_t y = 0;
        // Directions where a step leads on at the same height or higher onto a supported floor, or
        // onto terrain, need no leap. What remains is an edge: no step possible, a drop, or a
        // place without floor under the middle.
        if (walkTo(agent, from, from.x + step.dx, from.z + step.dz, spots, y)) {
            if (y >= from.y && floorUnderMiddleCached(agent, from.x + step.dx, from.z + step.dz, y, spots))
                continue;
            if (terrain && y == cachedGroundUnder(agent, from.x + step.dx, from.z + step.dz, spots))
                continue;
        }
        // Counts steps, not studs: a distance of 5 gives 5 straight steps or 3 diagonal ones, and
        // a distance of 2 gives 1 diagonal step, which the loop below never turns into a jump. The
        // cap at 1000 keeps the cast in range.
        int32_t const most = static_cast<int32_t>(std::floor(std::min(agent.jumpDistance, 1000.0f) / length + 0.001f));
        int32_t k = 1;
        while (true) {
            int32_t cx = from.x + step.dx * k, cz = from.z + step.dz * k;
            // Cell k must be free to fly through before k + 1 is tried as a landing, so the
            // nearest possible landing is two cells away.
            if (!withinReach(cx, cz) || !isClearCached(agent, cx, cz, from.y, headroom, spots))
                break;
            k++;
            if (k > most)
                break;
            cx = from.x + step.dx * k;
            cz = from.z + step.dz * k;
            if (!withinReach(cx, cz))
                break;
            int32_t e = 0;
            // A landing may be a step higher or up to maxDrop lower, and needs floor under its
            // middle. Its air must be free from the landing up to the flight's headroom, as the
            // body comes down through it.
            if (highestUpTo(cachedHeights(agent, cx, cz, spots).heights, stepTop, e) &&
                static_cast<int64_t>(from.y) - e <= agent.maxDrop && floorUnderMiddleCached(agent, cx, cz, e, spots) &&
                isClearCached(agent, cx, cz, e, std::max(from.y, e) + agent.height + 6, spots)) {
                jumps.push_back({Point{cx, cz, e, true}, static_cast<float>(k) * length + 3.0f});
                // The first landing ends the direction; further ones are left to later expansions.
                break;
            }
        }
    }
}

bool BrickNavigation::walksStraight(Agent const& agent, Point const& a, Point const& b, Spots& spots, Watch& watch) {
    int64_t dx = static_cast<int64_t>(b.x) - a.x, dz = static_cast<int64_t>(b.z) - a.z;
    // Four samples per stud, so neighbouring samples round to cells at most one apart.
    int64_t n = static_cast<int64_t>(std::ceil(4.0 * std::sqrt(static_cast<double>(dx * dx + dz * dz))));
    // With both ends on terrain the line may rise and fall, so it is walked cell by cell with
    // walkTo and must stay on the ground throughout.
    if (terrain && a.y == cachedGroundUnder(agent, a.x, a.z, spots) &&
        b.y == cachedGroundUnder(agent, b.x, b.z, spots)) {
        Point last = a;
        for (int64_t k = 1; k <= n; k++) {
            if (watch.step())
                return false;
            int32_t tx = static_cast<int32_t>(std::round(a.x + static_cast<double>(dx) * k / n));
            int32_t tz = static_cast<int32_t>(std::round(a.z + static_cast<double>(dz) * k / n));
            if (tx == last.x && tz == last.z)
                continue;
            if (std::abs(tx - last.x) > 1 || std::abs(tz - last.z) > 1)
                return false;
            int32_t y = 0;
            if (!walkTo(agent, last, tx, tz, spots, y) || y != cachedGroundUnder(agent, tx, tz, spots))
                return false;
            // A diagonal step must not cut a corner, so both cells beside it have to be walkable
            // too, as in findPath.
            if (tx != last.x && tz != last.z) {
                int32_t side = 0;
                if (!walkTo(agent, last, tx, last.z, spots, side) || !walkTo(agent, last, last.x, tz, spots, side))
                    return false;
            }
            last = Point{tx, tz, y, false};
        }
        return last.y == b.y;
    }
    // Away from terrain a line is straight only on one level.
    if (a.y != b.y)
        return false;
    // Neighbouring samples mostly touch the same cells: those were tested already.
    int32_t lastX0 = 0, lastX1 = -1, lastZ0 = 0, lastZ1 = -1;
    // The ends are standing places already and are not sampled.
    for (int64_t k = 1; k < n; k++) {
        if (watch.step())
            return false;
        double px = a.x + static_cast<double>(dx) * k / n, pz = a.z + static_cast<double>(dz) * k / n;
        // A sample between cells is judged by all the places around it: x 3.25 and z 7 test places
        // 3 and 4 at z 7, and each must offer height a.y.
        int32_t x0 = static_cast<int32_t>(std::floor(px)), x1 = static_cast<int32_t>(std::ceil(px));
        int32_t z0 = static_cast<int32_t>(std::floor(pz)), z1 = static_cast<int32_t>(std::ceil(pz));
        if (x0 == lastX0 && x1 == lastX1 && z0 == lastZ0 && z1 == lastZ1)
            continue;
        lastX0 = x0;
        lastX1 = x1;
        lastZ0 = z0;
        lastZ1 = z1;
        for (int32_t x = x0; x <= x1; x++)
            for (int32_t z = z0; z <= z1; z++) {
                auto const& heights = cachedHeights(agent, x, z, spots).heights;
                if (!std::binary_search(heights.begin(), heights.end(), a.y))
                    return false;
            }
    }
    return true;
}

// Straightening a long path tests lines about as long as the path for each of its places: it is
// watched like the search, so that a far goal costs the caller's budget, not the server.
std::vector<Point> BrickNavigation::smooth(Agent const& agent, std::vector<Point> const& places, Spots& spots,
                                           Watch& watch) {
    // Greedy: from the last kept place the line is stretched until a test fails, and the last
    // place that passed is kept. The start is not in the result.
    std::vector<Point> result;
    size_t kept = 0, next = 1;
    while (next < places.size()) {
        // The next place needs no test, because the search itself stepped or jumped to it.
        size_t candidate = next, at = next + 1;
        // A jump target ends the line, so the take-off place and the landing both survive as
        // waypoints.
        while (at < places.size() && !places[at].jump && walksStraight(agent, places[kept], places[at], spots, watch)) {
            candidate = at;
            at++;
        }
        // An interrupted walksStraight also returns false, so without this check it would pass for
        // a blocked line.
        if (watch.hit)
            return {};
        result.push_back(places[candidate]);
        kept = candidate;
        next = at;
    }
    return result;
}

std::vector<Point> BrickNavigation::findPath(Agent const& agent, Point const& start, Point const& goal,
                                             Options const& options, bool* complete, std::vector<Point>* unsmoothed) {
    using Node = SearchNode;
    using Entry = OpenEntry;
    // std's heap keeps its largest on top: the entry expanded first.
    auto below = [](Entry const& a, Entry const& b) { return expandsBefore(b, a); };

    if (complete)
        *complete = false;
    if (unsmoothed)
        unsmoothed->clear();
    expanded = 0;
    uint64_t const startKey = nodeKey(start), goalKey = nodeKey(goal);
    if (startKey == goalKey)
        return {};
    // The length of a way over open cells, height ignored: 5 by 2 cells gives 5 + 2 * 0.41421357,
    // about 5.83. A walk costs at least this and a jump 3 more, so the estimate does not exceed
    // the true cost and closed places need no reopening.
    auto estimate = [&](Point const& p) {
        float ax = static_cast<float>(std::abs(static_cast<int64_t>(p.x) - goal.x));
        float az = static_cast<float>(std::abs(static_cast<int64_t>(p.z) - goal.z));
        return std::min(ax, az) * 0.41421357f + std::max(ax, az);
    };

    // However the search ends, its storage is released when it grew far larger than usual.
    struct Release {
        BrickNavigation& navigation;
        uint64_t builtBefore;
        // Runs after the return value is built, so pathBack can still read the nodes.
        ~Release() { navigation.releaseLargeSearch(builtBefore); }
    } release{*this, columnsBuilt};
    Spots& spots = searchSpots;
    std::vector<Node>& nodes = searchNodes;
    std::vector<Entry>& open = searchOpen;
    std::vector<std::pair<Point, float>>& jumps = searchJumps;
    // A number come round again would take old cell lists for this search's: every cell is
    // forgotten then, which makes them new. (Moved into a function of its own, this readying
    // made GCC stop inlining `offer` below: some 4% more instructions a search.)
    bool const wrapped = ++searchNumber == 0;
    // What is kept per cell holds for one width and height. spotsWidth must change together with
    // the clearing, as forget derives from it which cells to drop.
    if (wrapped || agent.width != spotsWidth || agent.height != spotsHeight || spots.size() > (size_t(1) << 18)) {
        spots.clear();
        spotsWidth = agent.width;
        spotsHeight = agent.height;
        if (wrapped)
            searchNumber = 1;
    }
    nodes.clear();
    open.clear();

    // The node of the place (places whose keys are equal are one node), made when new: its index,
    // or noNode when the place is known and not improved upon.
    auto nodeFor = [&](Point const& place, float cost, uint32_t from) {
        SpotInfo& spot = spotAt(spots, place.x, place.z);
        // A list left by an older search holds indices into nodes that are gone, so it is started
        // afresh.
        if (spot.nodeSearch != searchNumber) {
            spot.nodeSearch = searchNumber;
            spot.firstNode = noNode;
        }
        uint64_t const key = nodeKey(place);
        for (uint32_t at = spot.firstNode; at != noNode; at = nodes[at].nextInCell) {
            Node& node = nodes[at];
            if (nodeKey(node.point) != key)
                continue;
            if (node.closed || node.g <= cost)
                return noNode;
            // An improved node keeps its index; its earlier entry in the open list stays there and
            // is skipped when popped.
            node.point = place;
            node.g = cost;
            node.parent = from;
            return at;
        }
        uint32_t const index = static_cast<uint32_t>(nodes.size());
        nodes.push_back(Node{place, cost, false, from, spot.firstNode});
        spot.firstNode = index;
        return index;
    };
    // The start becomes node 0, which pathBack takes as the end of the chain and `nearest` as "no
    // progress yet".
    nodeFor(start, 0.0f, 0);
    open.push_back({estimate(start), 0.0f, 0});
    uint32_t nearest = 0;
    float bestEstimate = estimate(start);

    auto offer = [&](Point const& place, float cost, uint32_t from) {
        if (!withinReach(place.x, place.z))
            return;
        uint32_t const index = nodeFor(place, cost, from);
        if (index == noNode)
            return;
        open.push_back({cost + estimate(place), cost, index});
        std::push_heap(open.begin(), open.end(), below);
    };

    uint32_t const limit = options.maxNodes;
    // A clock read costs about a hundredth of an expansion of the smallest bot.
    constexpr uint32_t popsPerLook = 4;
    uint32_t pops = 0;
    while (expanded < limit) {
        // Skipped entries count as pops too, so a run of them cannot put off the question. An
        // interruption gives an empty path even with `partial`.
        if (options.interrupted && ++pops % popsPerLook == 0 && options.interrupted())
            return {};
        // The list is not empty here: it begins with the start, and both ways round the loop leave
        // once it is.
        std::pop_heap(open.begin(), open.end(), below);
        Entry const top = open.back();
        open.pop_back();
        Node& node = nodes[top.node];
        // Left over from before the place was closed or reached more cheaply; it does not count as
        // expanded.
        if (node.closed || top.g > node.g) {
            if (open.empty())
                break;
            continue;
        }
        node.closed = true;
        expanded++;
        // Copied, because offering new places can grow `nodes` and leave `node` dangling.
        Point const here = node.point;
        float const g = node.g;
        uint64_t const hereKey = nodeKey(here);
        // The goal is tested when expanded, not when first reached, since a cheaper way to it
        // might still turn up in between.
        if (hereKey == goalKey) {
            if (complete)
                *complete = true;
            return pathBack(agent, start, top.node, options, unsmoothed);
        }
        float const guess = estimate(here);
        if (guess < bestEstimate) {
            bestEstimate = guess;
            nearest = top.node;
        }
        bool walkable[4] = {false, false, false, false};
        for (int dir = 0; dir < 8; dir++) {
            NavStep const step = navSteps[dir];
            // Diagonals come last in navSteps so that this can ask about both straight neighbours:
            // step (1, -1) needs walkable[0] and walkable[3].
            if (dir >= 4 && !(walkable[step.dx == 1 ? 0 : 1] && walkable[step.dz == 1 ? 2 : 3]))
                continue;
            int32_t y = 0;
            if (!walkTo(agent, here, here.x + step.dx, here.z + step.dz, spots, y))
                continue;
            if (dir < 4)
                walkable[dir] = true;
            offer(Point{here.x + step.dx, here.z + step.dz, y, false}, g + (dir < 4 ? 1.0f : navDiagonal), top.node);
        }
        if (agent.stepUp < agent.jumpHeight || agent.jumpDistance >= 2.0f) {
            jumps.clear();
            jumpsFrom(agent, here, spots, jumps);
            for (auto const& jump : jumps)
                offer(jump.first, g + jump.second, top.node);
        }
        if (open.empty())
            break;
    }
    // Reached when the limit is hit or nothing is left to expand. `nearest` is still 0 if no
    // expanded place was closer than the start, and there is then no path to give.
    if (options.partial && nearest != 0)
        return pathBack(agent, start, nearest, options, unsmoothed);
    return {};
}

void BrickNavigation::releaseLargeSearch(uint64_t builtBefore) {
    // The running count is compared, not the cache's size, which drops when the cache is emptied
    // midway.
    if (columnsBuilt - builtBefore > mostColumnsOneSearchKeeps)
        releaseColumns();
    constexpr size_t mostKept = size_t(1) << 19;
    if (searchSpots.capacity() > mostKept)
        searchSpots.release();
    // Assigning a new vector gives the memory back, where clear() would keep the capacity.
    if (searchNodes.capacity() > mostKept)
        searchNodes = std::vector<SearchNode>();
    if (searchOpen.capacity() > mostKept)
        searchOpen = std::vector<OpenEntry>();
}

std::vector<Point> BrickNavigation::pathBack(Agent const& agent, Point const& start, uint32_t target,
                                             Options const& options, std::vector<Point>* unsmoothed) {
    std::vector<Point> places;
    uint32_t at = target;
    // Heights are told apart only modulo 2^20: a parent chain is never followed further than
    // there are nodes, whatever a collision made of it.
    for (size_t steps = 0; steps <= searchNodes.size(); steps++) {
        SearchNode const& node = searchNodes[at];
        places.push_back(node.point);
        if (at == 0) {
            places.back() = start;
            std::reverse(places.begin(), places.end());
            // Copied before straightening, so it is filled even when smooth is interrupted.
            if (unsmoothed)
                *unsmoothed = places;
            Watch watch{options.interrupted};
            return smooth(agent, places, searchSpots, watch);
        }
        at = node.parent;
    }
    return {};
}

} // namespace qvl::server
