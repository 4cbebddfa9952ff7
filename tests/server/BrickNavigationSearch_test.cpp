// The bot navigation's moves and search: small layouts with known answers, and seeded random
// worlds checked against a plain Dijkstra search over the same moves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <queue>
#include <random>

#include "server/NavigationWorld.h"

namespace qvl::server::test {
namespace {

using Point = BrickNavigation::Point;

// What one findPath call gave: `path` holds the straightened waypoints without the start, `places`
// each place the search went through, start included. `complete` begins as true, so a check that
// it is false passes only if findPath wrote it.
struct Search {
    std::vector<Point> path;
    std::vector<Point> places;
    bool complete = true;
};

// The options are built anew for each call, but the world's navigation keeps its cached columns
// between calls.
Search search(NavigationWorld& world, BrickNavigation::Agent const& agent, Point start, Point goal,
              uint32_t maxNodes = 10000, bool partial = false) {
    Search out;
    BrickNavigation::Options options;
    options.maxNodes = maxNodes;
    options.partial = partial;
    out.path = world.navigation.findPath(agent, start, goal, options, &out.complete, &out.places);
    return out;
}

bool anyJump(std::vector<Point> const& points) {
    return std::any_of(points.begin(), points.end(), [](Point const& p) { return p.jump; });
}

TEST(BrickNavigationSearch, StartAtGoalAndOpenGround) {
    NavigationWorld world;
    auto agent = agentOf(1, 5);
    Search same = search(world, agent, {2, 2, 0}, {2, 2, 0});
    EXPECT_TRUE(same.path.empty());
    // A bot already at its goal gets no waypoints, and that does not count as a complete path.
    EXPECT_FALSE(same.complete);

    Search open = search(world, agent, {0, 0, 0}, {5, 3, 0});
    // The five moves to (5, 3) are straightened into one waypoint, the goal.
    ASSERT_EQ(open.path.size(), 1u);
    EXPECT_TRUE(open.path[0].samePlace({5, 3, 0}));
    EXPECT_TRUE(open.complete);
}

TEST(BrickNavigationSearch, StepsAndJumpsUp) {
    struct Case {
        char const* name;
        int low, high;  // the platform's plates
        int jumpHeight; // plates
        bool reached;
        bool jumped;
    };
    // The last three rows differ in one number each. A top at 15 is reached when the platform's
    // side goes down to the floor, but not when its underside is at 10; with that same underside a
    // top at 14 is reached again.
    std::vector<Case> const cases = {
        {"1-plate step walked", 0, 1, 0, true, false},
        {"5-plate step without jumping", 0, 5, 0, false, false},
        {"5-plate step jumped", 0, 5, 19, true, true},
        {"15-plate ledge along a face", 0, 15, 19, true, true},
        {"15-plate ledge without a face", 10, 15, 19, false, false},
        {"14-plate ledge needs no face", 10, 14, 19, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationWorld world;
        // The platform covers x 3 to 10 and z -3 to 3, so the goal at (6, 0) lies on its top, away
        // from the edges.
        world.fill(3, -3, 10, 3, c.low, c.high);
        auto agent = agentOf(1, 5, c.jumpHeight);
        Search found = search(world, agent, {0, 0, 0}, {6, 0, c.high});
        EXPECT_EQ(found.complete, c.reached);
        // Without `partial` a goal that cannot be reached must give no waypoints at all, so both
        // results follow `reached`.
        EXPECT_EQ(!found.path.empty(), c.reached);
        if (c.reached) {
            EXPECT_TRUE(found.path.back().samePlace({6, 0, c.high}));
            EXPECT_EQ(anyJump(found.path), c.jumped);
        }
    }
}

TEST(BrickNavigationSearch, GapJumps) {
    // Pillars 30 plates high: stepping down is deeper than the bot drops.
    NavigationWorld world;
    for (int x = 0; x <= 10; x++)
        if (x != 5)
            world.fill(x, 0, x, 0, 0, 30);
    // A jump height of 0 with a jump distance of 8 leaves only level jumps over gaps.
    auto agent = agentOf(1, 5, 0, 8.0f);
    BrickNavigation::Spots spots;
    std::vector<std::pair<Point, float>> jumps;
    world.navigation.jumpsFrom(agent, {4, 0, 30}, spots, jumps);
    // Only the pillar right across the gap is offered, though those at x 7 to 10 are within the
    // distance too.
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_TRUE(jumps[0].first.samePlace({6, 0, 30}));
    EXPECT_TRUE(jumps[0].first.jump);
    // A jump costs its distance plus 3: from x 4 to 6 that is 2 + 3 = 5.
    EXPECT_FLOAT_EQ(jumps[0].second, 5.0f);

    Search across = search(world, agent, {0, 0, 30}, {10, 0, 30});
    EXPECT_TRUE(across.complete);
    EXPECT_TRUE(anyJump(across.path));
    EXPECT_FALSE(search(world, agentOf(1, 5), {0, 0, 30}, {10, 0, 30}).complete) << "no jumps asked for";
}

TEST(BrickNavigationSearch, LongestGapJumps) {
    struct Case {
        int x, z;
        bool reached;
        float cost;
    };
    // The distance is measured in a straight line against the limit of 8. (8, 0) is just within it
    // and costs 8 + 3 = 11; (5, 5) is about 7.07 away and passes, while (6, 6) is about 8.49 away
    // and fails.
    std::vector<Case> const cases = {
        {8, 0, true, 11.0f},  {9, 0, false, 0},
        {0, -8, true, 11.0f}, {5, 5, true, 5 * 1.4142135f + 3},
        {6, 6, false, 0},     {-5, 5, true, 5 * 1.4142135f + 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        NavigationWorld world;
        world.fill(0, 0, 0, 0, 0, 30);
        world.fill(c.x, c.z, c.x, c.z, 0, 30);
        BrickNavigation::Spots spots;
        std::vector<std::pair<Point, float>> jumps;
        world.navigation.jumpsFrom(agentOf(1, 5, 0, 8.0f), {0, 0, 30}, spots, jumps);
        // The world has only these two pillars, so a jump found can only lead to the other one.
        ASSERT_EQ(jumps.size(), c.reached ? 1u : 0u);
        if (c.reached) {
            EXPECT_TRUE(jumps[0].first.samePlace({c.x, c.z, 30}));
            EXPECT_FLOAT_EQ(jumps[0].second, c.cost);
        }
    }
}

TEST(BrickNavigationSearch, NoDiagonalPastABlockedCorner) {
    NavigationWorld world;
    world.fill(1, 0, 1, 0, 0, 50);
    Search found = search(world, agentOf(1, 5), {0, 0, 0}, {1, 1, 0});
    // A diagonal step needs both straight steps beside it to be free. The wall at (1, 0) blocks
    // one of them, so the search goes from (0, 0) over (0, 1) to (1, 1).
    ASSERT_EQ(found.places.size(), 3u);
    EXPECT_TRUE(found.places[1].samePlace({0, 1, 0}));
    ASSERT_EQ(found.path.size(), 2u) << "the straight line cuts the wall's corner";
}

TEST(BrickNavigationSearch, NodeLimitAndPartialPaths) {
    NavigationWorld world;
    auto agent = agentOf(1, 5);
    // With one expansion allowed no route comes out, and `partial` makes no difference to that.
    for (bool partial : {false, true}) {
        Search limited = search(world, agent, {0, 0, 0}, {5, 3, 0}, 1, partial);
        EXPECT_TRUE(limited.path.empty());
        EXPECT_FALSE(limited.complete);
    }
    // The goal inside a closed ring of walls.
    world.wallIn(8, -2, 12, 2, 50);
    Search walled = search(world, agent, {0, 0, 0}, {10, 0, 0}, 500, false);
    EXPECT_TRUE(walled.path.empty());
    EXPECT_FALSE(walled.complete);
    Search nearest = search(world, agent, {0, 0, 0}, {10, 0, 0}, 500, true);
    ASSERT_FALSE(nearest.path.empty());
    // (7, 0) is the cell just outside the ring, three cells from the goal. (10, 3) is as many
    // cells away, so this also fixes which of the equally near places is returned.
    EXPECT_TRUE(nearest.path.back().samePlace({7, 0, 0}));
    EXPECT_FALSE(nearest.complete);
}

// A search that its interruption ends stops within a few expansions and finds nothing, even
// with partial set; one that read far more columns than usual gives the whole cache back.
TEST(BrickNavigationSearch, InterruptedAndHugeSearches) {
    NavigationWorld world;
    world.wallIn(8, -2, 12, 2, 50);
    auto agent = agentOf(1, 5);
    BrickNavigation::Options options;
    options.maxNodes = 1000000;
    options.partial = true;
    int looks = 0;
    // True on the third call only. Had findPath asked again afterwards it would have been told to
    // go on, and `looks` would have passed 3.
    options.interrupted = [&looks] { return ++looks == 3; };
    bool complete = true;
    EXPECT_TRUE(world.navigation.findPath(agent, {0, 0, 0}, {10, 0, 0}, options, &complete).empty());
    EXPECT_FALSE(complete);
    EXPECT_EQ(looks, 3);
    // Three looks within 12 expansions means the interruption is asked about every few places, not
    // just once at the start.
    EXPECT_LE(world.navigation.lastExpanded(), 12u);
    size_t const small = world.navigation.cachedColumns();
    EXPECT_GT(small, 0u) << "a small search keeps its columns";

    options.interrupted = nullptr;
    options.maxNodes = 200000;
    // `partial` is still set, so this search returns the way to its nearest place. The goal is
    // walled in and the ground around has no edge, so only the node limit ends it, after exactly
    // 200000 expansions.
    EXPECT_FALSE(world.navigation.findPath(agent, {0, 0, 0}, {10, 0, 0}, options, &complete).empty());
    EXPECT_EQ(world.navigation.lastExpanded(), 200000u);
    EXPECT_EQ(world.navigation.cachedColumns(), 0u);
}

// Straightening a long path costs about its length squared: the interruption ends that as well,
// and the call finds nothing. It is asked only once the search has reached the goal (the
// unstraightened places are known then).
TEST(BrickNavigationSearch, InterruptedWhileStraightening) {
    NavigationWorld world;
    auto agent = agentOf(1, 5);
    std::vector<Point> places;
    BrickNavigation::Options options;
    options.maxNodes = 1000000;
    bool straightening = false;
    // The assignment inside the return latches the flag: it stays false while `places` is empty,
    // so the search itself runs through, and from the first look after that each answer is true.
    options.interrupted = [&] { return straightening = straightening || !places.empty(); };
    bool complete = false;
    EXPECT_TRUE(world.navigation.findPath(agent, {0, 0, 0}, {300, 200, 0}, options, &complete, &places).empty());
    EXPECT_TRUE(straightening);
    // A move changes x by at most one when nothing is jumped, so reaching x 300 takes at least 300
    // moves, which with the start makes 301 places.
    EXPECT_GT(places.size(), 300u);

    // The same call with an interruption that never fires succeeds, so the empty result above came
    // from the interruption and not from the layout or the node limit.
    options.interrupted = [] { return false; };
    std::vector<Point> path = world.navigation.findPath(agent, {0, 0, 0}, {300, 200, 0}, options, &complete);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.back().samePlace({300, 200, 0}));
}

// A navigation keeps what its searches learned of places for the next search of a bot of the same
// size: a brick planted and forgotten since must change that search as it changes a new one's.
TEST(BrickNavigationSearch, PlantedBrickChangesTheNextSearch) {
    // Odd and even widths place their footprints differently around a cell, so both kinds are
    // tried.
    for (int width : {1, 2, 3, 4}) {
        NavigationWorld world;
        auto agent = agentOf(width, 5);
        Point const start{0, 0, 0}, goal{12, 0, 0};
        Search before = search(world, agent, start, goal);
        ASSERT_TRUE(before.complete) << width;
        // The first route runs straight along z 0, so the pillars planted beside that line bear on
        // places the navigation has already learned.
        for (Point const& place : before.places)
            EXPECT_EQ(place.z, 0) << width;
        for (int x : {4, 6, 8}) {
            // The pillars stay in the world, so each round adds one more, on alternating sides of
            // the line. forget must follow each planting, or the kept navigation would go on using
            // columns built before the pillar stood.
            bricks::Brick* pillar = world.add(x, 0, x == 6 ? 1 : -1, 1, 50, 1);
            world.navigation.forget(pillar);
            Search kept = search(world, agent, start, goal);
            // A navigation with nothing cached over the same store gives the answer the kept one
            // has to match.
            BrickNavigation fresh(&world.store);
            BrickNavigation::Options options;
            bool complete = false;
            std::vector<Point> places;
            fresh.findPath(agent, start, goal, options, &complete, &places);
            // The sizes must agree before the loop below uses one list's index in the other.
            ASSERT_EQ(kept.places.size(), places.size()) << width << " " << x;
            for (size_t at = 0; at < places.size(); at++)
                EXPECT_TRUE(kept.places[at].samePlace(places[at])) << width << " " << x << " " << at;
        }
    }
}

TEST(BrickNavigationSearch, OpenEntriesWithEqualFExpandTheFurtherFirst) {
    using Entry = BrickNavigation::OpenEntry;
    struct Case {
        Entry a, b;
        bool aFirst;
    };
    // The lower first number goes first, whatever the second: {4, 0} before {5, 4}. When the first
    // numbers are equal the larger second one goes first: {5, 3} before {5, 2}.
    std::vector<Case> const cases = {
        {{5, 3, 1}, {5, 2, 2}, true},
        {{5, 2, 1}, {5, 3, 2}, false},
        {{4, 0, 1}, {5, 4, 2}, true},
        {{5, 4, 1}, {4, 0, 2}, false},
    };
    for (Case const& c : cases) {
        // Asking both ways round shows that exactly one of the two entries comes first.
        EXPECT_EQ(BrickNavigation::expandsBefore(c.a, c.b), c.aFirst);
        EXPECT_EQ(BrickNavigation::expandsBefore(c.b, c.a), !c.aFirst);
    }
    // On open ground every straight-then-diagonal path to (10, 4) costs the same: going on
    // with the further entry expands only the places of one of them.
    NavigationWorld world;
    Search found = search(world, agentOf(1, 5), {0, 0, 0}, {10, 4, 0});
    EXPECT_TRUE(found.complete);
    // The route has 10 moves and so 11 places; expanding side branches as well would soon pass 12.
    EXPECT_LE(world.navigation.lastExpanded(), 12u);
}

// The moves a search may make from a place, with their costs, as the search makes them.
std::vector<std::pair<Point, float>> movesFrom(BrickNavigation& nav, BrickNavigation::Agent const& agent,
                                               Point const& p, BrickNavigation::Spots& spots) {
    // The four straight steps come first because the diagonal ones depend on their results.
    static int const steps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    std::vector<std::pair<Point, float>> moves;
    bool straight[4] = {};
    for (int dir = 0; dir < 8; dir++) {
        int dx = steps[dir][0], dz = steps[dir][1];
        // The indices point back into `steps`: 0 is +x, 1 is -x, 2 is +z and 3 is -z. For (1, -1)
        // both straight[0] and straight[3] must have been walkable.
        if (dir >= 4 && !(straight[dx == 1 ? 0 : 1] && straight[dz == 1 ? 2 : 3]))
            continue;
        int32_t y = 0;
        // walkTo decides whether the step is possible and gives in `y` the height the bot then
        // stands at.
        if (!nav.walkTo(agent, p, p.x + dx, p.z + dz, spots, y))
            continue;
        if (dir < 4)
            straight[dir] = true;
        moves.push_back({Point{p.x + dx, p.z + dz, y, false}, dir < 4 ? 1.0f : 1.4142135f});
    }
    // Jumps matter only if they reach higher than a step or at least two cells far. They join the
    // walks in the same list.
    if (agent.stepUp < agent.jumpHeight || agent.jumpDistance >= 2)
        nav.jumpsFrom(agent, p, spots, moves);
    return moves;
}

// Shortest costs from `start` to every place within the walled area, in double precision.
std::map<std::tuple<int, int, int>, double> dijkstra(BrickNavigation& nav, BrickNavigation::Agent const& agent,
                                                     Point start) {
    using Key = std::tuple<int, int, int>;
    // The key is x, z, y, in the order of Point's own fields, and leaves out how the place was
    // reached: walking and jumping to it count as one place.
    std::map<Key, double> best;
    using Item = std::pair<double, Key>;
    // std::greater turns the queue round so that the cheapest entry is on top.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    best[{start.x, start.z, start.y}] = 0;
    queue.push({0, {start.x, start.z, start.y}});
    BrickNavigation::Spots spots;
    std::map<Key, bool> done;
    // The loop ends only when no place is left, so the world must be closed in; on open ground it
    // would not finish.
    while (!queue.empty()) {
        auto [cost, key] = queue.top();
        queue.pop();
        // A place is queued again whenever a cheaper way to it turns up, and its dearer entries
        // stay in the queue. The cheapest comes out first, so later ones are skipped here.
        if (done[key])
            continue;
        done[key] = true;
        Point here{std::get<0>(key), std::get<1>(key), std::get<2>(key), false};
        for (auto const& [next, step] : movesFrom(nav, agent, here, spots)) {
            Key nextKey{next.x, next.z, next.y};
            double nextCost = cost + step;
            auto known = best.find(nextKey);
            if (known == best.end() || nextCost < known->second) {
                best[nextKey] = nextCost;
                queue.push({nextCost, nextKey});
            }
        }
    }
    return best;
}

// The cost of a search's places, move by move.
double costOf(BrickNavigation& nav, BrickNavigation::Agent const& agent, std::vector<Point> const& places) {
    double total = 0;
    BrickNavigation::Spots spots;
    for (size_t at = 1; at < places.size(); at++) {
        double step = -1;
        // The jump flag has to match as well, since a walk and a jump to the same place differ in
        // cost. Among equal matches the cheapest counts.
        for (auto const& [next, cost] : movesFrom(nav, agent, places[at - 1], spots))
            if (next.samePlace(places[at]) && next.jump == places[at].jump && (step < 0 || cost < step))
                step = cost;
        if (step < 0)
            return -1;
        total += step;
    }
    return total;
}

// Dijkstra takes its moves from the same walkTo and jumpsFrom as the search, so this test checks
// the choice of route; the moves themselves are checked by the small layouts above.
TEST(BrickNavigationSearch, RandomWorldsAgreeWithDijkstra) {
    constexpr int side = 12;
    int compared = 0, reached = 0;
    for (uint32_t seed = 1; seed <= 200; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // All rolls of a seed draw on one sequence, so adding, removing or reordering a roll
        // changes the worlds that follow and can shift the counts checked at the end.
        auto roll = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        NavigationWorld world;
        bool withTerrain = roll(0, 2) == 0;
        if (withTerrain) {
            std::vector<float> heights;
            // Heights run from 0 to 1.2 in steps of 0.1, and 16 cells a side are more than the 12
            // the walls enclose.
            for (int at = 0; at < 16 * 16; at++)
                heights.push_back(static_cast<float>(roll(0, 12)) * 0.1f);
            world.navigation.setTerrain(makeTerrain(16, heights));
        }
        // A wall all round keeps both searches inside.
        for (int x = -1; x <= side; x++)
            for (int z = -1; z <= side; z++)
                if (x == -1 || z == -1 || x == side || z == side)
                    world.fill(x, z, x, z, 0, 120);
        int pieces = roll(5, 30);
        for (int piece = 0; piece < pieces; piece++) {
            int x = roll(0, side - 1), z = roll(0, side - 1);
            int width = roll(1, 3), length = roll(1, 3);
            // About half of the pieces stand on the floor; the others start 1 to 20 plates up and
            // can form ledges and low ceilings.
            int y = roll(0, 1) ? 0 : roll(1, 20);
            world.add(x, y, z, width, roll(1, 16), length, roll(0, 3));
        }
        auto agent = agentOf(roll(1, 3), roll(1, 8));
        if (roll(0, 1)) {
            agent.jumpHeight = roll(0, 19);
            agent.jumpDistance = static_cast<float>(roll(0, 6));
        }
        agent.maxDrop = roll(2, 25);

        // Picks one of the heights a bot can stand at in a random cell. A crowded world may have
        // none for a wide bot, so it gives up after 50 tries and the seed is skipped.
        auto somePlace = [&](Point& place) {
            for (int attempt = 0; attempt < 50; attempt++) {
                int x = roll(0, side - 1), z = roll(0, side - 1);
                auto heights = world.navigation.standHeights(agent, x, z);
                if (!heights.empty()) {
                    place = {x, z, heights[static_cast<size_t>(roll(0, static_cast<int>(heights.size()) - 1))], false};
                    return true;
                }
            }
            return false;
        };
        Point start, goal;
        if (!somePlace(start) || !somePlace(goal) || start.samePlace(goal))
            continue;
        auto costs = dijkstra(world.navigation, agent, start);
        // The limit is far above the number of places inside the walls, so an incomplete result
        // means there is no way and not that the search was cut off.
        Search found = search(world, agent, start, goal, 1000000);
        auto shortest = costs.find({goal.x, goal.z, goal.y});
        // Both must agree on whether the goal can be reached at all, before any costs are
        // compared.
        ASSERT_EQ(found.complete, shortest != costs.end());
        compared++;
        if (!found.complete)
            continue;
        reached++;
        ASSERT_FALSE(found.path.empty());
        EXPECT_TRUE(found.path.back().samePlace(goal));
        // Costs are compared and not places, since several routes can be equally short. The
        // tolerance covers rounding in the float step costs.
        EXPECT_NEAR(costOf(world.navigation, agent, found.places), shortest->second, 0.001);
    }
    // The seeds give both outcomes plenty of times.
    EXPECT_GT(compared, 150);
    // These bounds keep the test from passing on skipped seeds alone, or on worlds that all end
    // the same way.
    EXPECT_GT(reached, 40);
    EXPECT_GT(compared - reached, 10);
}

} // namespace
} // namespace qvl::server::test
