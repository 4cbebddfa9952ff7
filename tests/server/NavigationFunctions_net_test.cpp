// The scripts' navigation globals on an in-process server: reading requests, reporting paths,
// the request ids, and locking the bricks while worker threads search.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "../lua/SceneObjectSupport.h"
#include "lua/NavigationFunctions.h"
#include "simulation/PlayerController.h"

namespace qvl::lua::test {
namespace {

using server::PathRequests;

// Both figures are kept in globals because the tests reach them by name, from Lua argument lists
// as well as through giveHalfExtents. Renaming one here breaks those lookups.
char const* const figureScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
bot = createDynamic(figure, 0.5, 0, 0.5)
other = createDynamic(figure, 6.5, 0, 2.5)
)";

// Each test starts its server with startServer before anything else, since the helpers below work
// on that server's Lua state and on the globals its start script made.
class Navigation : public SceneObjects {
protected:
    // Starts the server with threaded path finding on `threads` workers (none: off).
    void startServer(std::string const& script, int threads) {
        // The lambda captures the thread count by value and writes both settings from it, so 0
        // gives a server with threaded path finding off and a positive count switches it on.
        startWith(script, [threads](SettingManager& chosen) {
            chosen.addBool("hosting/threadedpathfinding", threads > 0, true, "Threaded Pathfinding");
            chosen.addInt("hosting/pathfindingthreads", threads, true, "Pathfinding Threads", 0, 64);
        });
    }

    // Scales the global dynamic so that its collision box has the given half extents.
    void giveHalfExtents(std::string const& global, float hx, float hy, float hz) {
        // The assertions here leave only this helper when they fail; the calling test goes on with
        // the wrong size.
        auto dynamic = dynamicNamed(global);
        ASSERT_TRUE(dynamic);
        dynamic->setScale(glm::vec3(1.0f), false);
        // The box is measured at scale 1, so a second call on the same dynamic starts afresh and
        // doesn't multiply the earlier scale. With a base half extent of 0.5, asking for 1.5 gives
        // a scale of 3.
        btVector3 base = simulation::collisionBoxOf(*dynamic).half;
        dynamic->setScale(glm::vec3(hx / base.x(), hy / base.y(), hz / base.z()), true);
        btVector3 now = simulation::collisionBoxOf(*dynamic).half;
        ASSERT_NEAR(now.x(), hx, 1e-4);
        ASSERT_NEAR(now.y(), hy, 1e-4);
    }

    // The request that findPath would make of the arguments (a Lua expression list); false when
    // it refuses them.
    bool readRequest(std::string const& arguments, PathRequests::Request& request) {
        // The reader takes its arguments from the Lua stack, so the stack has to hold nothing but
        // the values of the expression list. LUA_MULTRET keeps every one of them, and the closing
        // lua_settop leaves the stack empty for the next call.
        lua_settop(L(), 0);
        std::string code = "return " + arguments;
        EXPECT_EQ(luaL_loadstring(L(), code.c_str()), LUA_OK);
        EXPECT_EQ(lua_pcall(L(), 0, LUA_MULTRET, 0), LUA_OK);
        bool read = lua::readPathRequest(L(), "findPath", request);
        lua_settop(L(), 0);
        return read;
    }
};

// Runs argument lists through the reader alone, with no search, and compares the resulting request
// field by field. Heights given in script units come out as 2.5 steps per unit: a maxDrop of 4 is
// expected as 10.
TEST_F(Navigation, ReadingRequests) {
    startServer(figureScript, 0);
    giveHalfExtents("bot", 0.5f, 1.4f, 0.5f);
    struct Case {
        char const* arguments;
        int jumpHeight;
        float jumpDistance;
        int maxDrop;
        uint32_t maxNodes;
        bool partial = false;
    };
    // The first row shows the defaults: no jump, a drop of 25 and 10000 nodes. Setting jump brings
    // in 19 and 8, while jumpHeight and jumpDistance without it change nothing. Values out of
    // range are clamped (a jumpHeight of -3 to 0, maxNodes to 1 at the least and 1000000 at the
    // most), a numeric string such as '20.7' is cut to 20, and values that aren't numbers leave
    // the default.
    std::vector<Case> const cases = {
        {"bot, other, 5", 0, 0, 25, 10000},
        {"bot, other, {jump = true}", 19, 8, 25, 10000},
        {"bot, 1, 2, 3, {jump = true, jumpHeight = -3}", 0, 8, 25, 10000},
        {"bot, other, {jumpHeight = 5, jumpDistance = 5}", 0, 0, 25, 10000},
        {"bot, other, {maxDrop = 4}", 0, 0, 10, 10000},
        {"bot, other, {maxDrop = -4}", 0, 0, 0, 10000},
        {"bot, other, {maxNodes = 0}", 0, 0, 25, 1},
        {"bot, other, {maxNodes = 5000000}", 0, 0, 25, 1000000},
        {"bot, other, {maxNodes = '20.7', partial = 1}", 0, 0, 25, 20, true},
        {"bot, other, {maxNodes = {}, maxDrop = 'x'}", 0, 0, 25, 10000},
        // Far out of range: clamped before they become integers; not finite: the default.
        {"bot, other, {maxDrop = 1e30}", 0, 0, 65535, 10000},
        {"bot, other, {maxDrop = 1/0}", 0, 0, 25, 10000},
        {"bot, other, {maxNodes = 0/0}", 0, 0, 25, 10000},
        {"bot, other, {maxNodes = -1/0}", 0, 0, 25, 10000},
        {"bot, other, {maxNodes = 1/0}", 0, 0, 25, 10000},
        {"bot, other, {jump = true, jumpHeight = 0/0, jumpDistance = 0/0}", 19, 8, 25, 10000},
        {"bot, other, {jump = true, jumpHeight = 1e300, jumpDistance = -1/0}", 2500, 8, 25, 10000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.arguments);
        PathRequests::Request request;
        ASSERT_TRUE(readRequest(c.arguments, request)) << log.dump();
        EXPECT_EQ(request.agent.jumpHeight, c.jumpHeight);
        EXPECT_FLOAT_EQ(request.agent.jumpDistance, c.jumpDistance);
        EXPECT_EQ(request.agent.maxDrop, c.maxDrop);
        EXPECT_EQ(request.options.maxNodes, c.maxNodes);
        EXPECT_EQ(request.options.partial, c.partial);
        // These come from the bot and not from the options, so they are the same in every row.
        // Half extents of 0.5 and 1.4 make a box 1 wide and 2.8 high, and 2.8 times 2.5 is 7.
        EXPECT_EQ(request.agent.stepUp, 4);
        EXPECT_EQ(request.agent.width, 1);
        EXPECT_EQ(request.agent.height, 7);
        EXPECT_NEAR(request.from.y, 0.0f, 1e-4);
    }
    // Odd option values are corrected silently: none of the rows above may leave an error line.
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // Doubling the box must double both sizes: 2 wide, and 5.6 times 2.5 is 14 high. The form with
    // three numbers passes its target through unchanged.
    giveHalfExtents("bot", 1.0f, 2.8f, 1.0f);
    PathRequests::Request request;
    ASSERT_TRUE(readRequest("bot, 1, 2, 3", request));
    EXPECT_EQ(request.agent.width, 2);
    EXPECT_EQ(request.agent.height, 14);
    EXPECT_EQ(request.to, glm::vec3(1, 2, 3));
}

// Checks what scripts see from the navigation globals: values returned, and the error line for
// each misuse. Threading is off, so a requested path can be read in the same snippet that asked
// for it.
TEST_F(Navigation, ScriptCalls) {
    startServer(figureScript, 0);
    // Half extents of 1.5 and 1.0 make footprints 3 and 2 wide, one odd and one even, which the
    // waypoint snippets below depend on.
    giveHalfExtents("bot", 1.5f, 1.5f, 1.5f);
    giveHalfExtents("other", 1.0f, 1.5f, 1.0f);
    char const* const usage2to5 =
        "Expected 2 to 5 arguments findPath(bot, target[, options]) or findPath(bot, x, y, z[, options])";
    // A snippet is setup code, an expression, its results joined by commas, and the error line if
    // one is expected. Counting with select('#', ...) tells a refused call, which returns nothing,
    // from a search that returns nil. For pathResult, "true,nil" means that nothing is left to
    // wait for: an id that was cancelled, already read or never given out answers so. The three
    // values after the odd cancelPath calls show that a fractional or non-finite id cancels no
    // real request.
    std::vector<Snippet> const snippets = {
        {"", "select('#', findPath(bot, 1, 2))", "0", "Expected findPath(bot, x, y, z[, options])"},
        {"", "select('#', findPath(bot))", "0", usage2to5},
        {"", "select('#', findPath(bot, 1, 2, 3, {}, 6))", "0", usage2to5},
        {"", "select('#', findPath(5, 1, 2, 3))", "0", "First argument isn't a dynamic"},
        {"", "select('#', findPath(bot, 'a'))", "0", "Second argument isn't a dynamic or a number"},
        {"", "select('#', requestPath(bot))", "0",
         "Expected 2 to 5 arguments requestPath(bot, target[, options]) or requestPath(bot, x, y, z[, options])"},
        // Waypoints at the middle of an odd bot's footprint, on the corner of an even one's.
        {"p, c = findPath(bot, 4.5, 0, 7.5)", "#p, p[1].x, p[1].y, p[1].z, p[1].jump, c",
         "1,4.5000,0.0000,7.5000,nil,true"},
        {"p, c = findPath(other, 4, 0, 7)", "#p, p[1].x, p[1].y, p[1].z, c", "1,4.0000,0.0000,7.0000,true"},
        {"p, c = findPath(bot, 0.5, 0, 0.5)", "type(p), #p, c", "table,0,true"},
        {"", "findPath(bot, 0.5, -50, 0.5)", "nil"},
        {"", "findPath(bot, 0/0, 0, 1e300)", "nil"},
        // Without threaded path finding: no lock, and requests are answered at once.
        {"", "canLockBricks(), getBricksLocked()", "false,false"},
        {"", "setBricksLocked(true)", "false",
         "Bricks can only be locked on a server started with hosting/threadedpathfinding on"},
        {"", "select('#', setBricksLocked())", "0", "Expected setBricksLocked(locked)"},
        {"", "setBricksLocked(false), getBricksLocked()", "false,false"},
        {"id = requestPath(bot, 4.5, 0, 7.5) ok, p, c = pathResult(id)", "math.type(id), ok, #p, p[1].x, c",
         "integer,true,1,4.5000,true"},
        {"id = requestPath(bot, 4.5, 0, 7.5) cancelPath(id)", "pathResult(id)", "true,nil"},
        {"id = requestPath(bot, 4.5, 0, 7.5) pathResult(id)", "pathResult(id)", "true,nil"},
        // Ids that no request can have.
        {"", "pathResult(0.5)", "true,nil"},
        {"", "pathResult(-1)", "true,nil"},
        {"", "pathResult(4294967296)", "true,nil"},
        {"", "pathResult(0/0)", "true,nil"},
        {"", "pathResult(1/0)", "true,nil"},
        {"id = requestPath(bot, 4.5, 0, 7.5) cancelPath(id + 0.5) cancelPath(0/0) cancelPath(-1/0)",
         "select('#', pathResult(id))", "3"},
        {"", "select('#', pathResult('x'))", "0", "Expected pathResult(id)"},
        {"", "select('#', pathResult(1, 2))", "0", "Expected pathResult(id)"},
        {"", "select('#', cancelPath({}))", "0", "Expected cancelPath(id)"},
        // Too wide to have a standing place: no path, and a line that says why.
        {"giant = giant or createDynamic(newDynamicType('giant', 'Assets/figure/figure.txt', 40, 1, 40), 0.5, 0, 0.5)",
         "findPath(giant, 4.5, 0, 7.5)", "nil", "A bot 40 studs wide finds no path: bots are at most 32 studs wide"},
    };
    runSnippets(snippets, "");
}

// A script that the load runs (a brick's vehicle spawn) asks for the lock: the load's end still
// writes what the workers would read, so it is refused until the load is over.
TEST_F(Navigation, NoLockDuringALoad) {
    // Threading is on here, so the refusal below can only be due to the load and not to the
    // setting.
    startServer(figureScript, 2);
    {
        // The load lasts as long as this object, so the inner block's closing brace ends it. The
        // lock calls after the block need that.
        bricks::BrickHolder::BulkLoad load(*loop->data().bricks, 10);
        EXPECT_EQ(results("setBricksLocked(true), getBricksLocked()"), "false,false");
        EXPECT_EQ(log.errors(), std::vector<std::string>{
                                    "Bricks can't be locked while bricks are being loaded, try again after the load"});
    }
    // Drops the refusal just checked, so that the last check sees only lines from after the load.
    log.clear();
    EXPECT_EQ(results("setBricksLocked(true), setBricksLocked(false)"), "true,false");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// A corridor 3 cells wide between two walls, with a few pillars and steps inside, and helpers
// that write a path as text.
char const* const corridorScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
bot = createDynamic(figure, 0.5, 0, 0.5)
for x = -2, 42 do
  addBrick(x, 0, -2, 1, 30, 1, 1, 1, 1, 1)
  addBrick(x, 0, 2, 1, 30, 1, 1, 1, 1, 1)
end
addBrick(-2, 0, -1, 1, 30, 3, 1, 1, 1, 1)
addBrick(42, 0, -1, 1, 30, 3, 1, 1, 1, 1)
addBrick(8, 0, -1, 1, 30, 1, 1, 1, 1, 1)
addBrick(12, 0, 1, 1, 30, 1, 1, 1, 1, 1)
addBrick(26, 0, -1, 3, 2, 3, 1, 1, 1, 1)
probe = addBrick(40, 0, 0, 1, 1, 1, 1, 1, 1, 1)
function pathText(p, c)
  if p == nil then return 'none' end
  local out = {}
  for i, w in ipairs(p) do
    out[i] = string.format('%.2f/%.2f/%.2f/%s', w.x, w.y, w.z, tostring(w.jump))
  end
  return table.concat(out, ' ') .. ' ' .. tostring(c)
end
function tryRefusedChanges()
  addBrick(5, 40, 0, 1, 1, 1, 1, 1, 1, 1)
  probe:remove()
  clearAllBricks()
  probe:setColliding(false)
  loadQvlSave('none.qvl')
  -- Changes that move nothing and reading go on.
  lastRed = math.random()
  probe:setColor(lastRed, 0.5, 0.5, 1)
  probe:setPrint('')
  seenX = probe:getPosition()
end
)";

// Compares the workers' answers with the main thread's while the bricks are locked, tries changes
// that the lock must refuse, then unlocks, alters the corridor and compares again. The targets run
// through 40 columns and 3 rows with jumping on every second request, so the thousand requests
// repeat 120 different ones.
TEST_F(Navigation, LockedBricksAndWorkerThreads) {
    startServer(corridorScript, 8);
    EXPECT_EQ(results("canLockBricks(), setBricksLocked(true), getBricksLocked()"), "true,true,true");
    // Taken before the refused changes begin, to show afterwards that none of them added or
    // removed a brick.
    int bricksBefore = std::stoi(results("getNumBricks()"));

    // A thousand requests for the workers, each with the answer the main thread finds at once.
    run(R"(
pending, expected = {}, {}
for i = 1, 1000 do
  local x, z = (i * 7) % 40 + 0.5, (i % 3) - 1 + 0.5
  local options = {jump = i % 2 == 0, maxNodes = 3000}
  pending[i] = requestPath(bot, x, 0, z, options)
  expected[i] = pathText(findPath(bot, x, 0, z, options))
end
mismatches, answered, found = 0, 0, 0
function collect()
  for i, id in pairs(pending) do
    local ok, p, c = pathResult(id)
    if ok then
      pending[i] = nil
      answered = answered + 1
      if p then found = found + 1 end
      if pathText(p, c) ~= expected[i] then mismatches = mismatches + 1 end
    end
  end
  return next(pending) == nil
end
)");
    // Ends the test here if the requests went wrong, instead of waiting for answers that may not
    // come.
    ASSERT_TRUE(log.errors().empty()) << log.dump();
    // One deadline serves both waiting loops, so the late request at the end gets only what the
    // first loop left of the 120 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // The changes are tried in every round, so that they fall among searches still under way.
        // collect takes the answers that are ready and returns true once no request is pending.
        run("tryRefusedChanges()");
        tick();
        done = results("collect()") == "true";
    }
    ASSERT_TRUE(done) << results("answered");
    // The paths are compared as text, so waypoints count as equal when they agree to two decimals.
    EXPECT_EQ(results("answered, mismatches"), "1000,0");
    // Two missing paths both read 'none' and would match, so a high count of real paths is needed
    // to give the comparison weight.
    EXPECT_GT(std::stoi(results("found")), 900);
    EXPECT_EQ(std::stoi(results("getNumBricks()")), bricksBefore);
    EXPECT_EQ(results("probe:isColliding()"), "true");
    // The permitted calls must have taken effect: the subtraction uses only the first value of
    // getColor, the red one, and 40 is the x at which probe was placed.
    EXPECT_EQ(results("math.abs(probe:getColor() - lastRed) < 0.01, seenX"), "true,40");
    // Every round logs the same refusals again, so a set reduces them to one of each. Comparing
    // the whole set also shows that setColor, setPrint and getPosition logged no error.
    std::set<std::string> refusals;
    for (std::string const& line : log.errors())
        refusals.insert(line);
    EXPECT_EQ(refusals, (std::set<std::string>{
                            "Can't add a brick while bricks are locked, see setBricksLocked",
                            "Can't remove a brick while bricks are locked, see setBricksLocked",
                            "Can't clear bricks while they're locked, see setBricksLocked",
                            "Can't change whether a brick collides while bricks are locked, see setBricksLocked",
                            "Can't load bricks while they're locked, see setBricksLocked",
                        }));

    // A pillar planted in the corridor once building is open again: the main thread's search
    // (the change hook) and the workers' (their emptied caches) both go round it.
    log.clear();
    // The target lies beyond x = 17, where the pillar will stand, so this path has to change once
    // the pillar is there.
    std::string before = results("pathText(findPath(bot, 20.5, 0, 0.5))");
    EXPECT_EQ(results("setBricksLocked(false), getBricksLocked()"), "false,false");
    // Must follow the unlock, or the brick would be refused. At z = -1 and 2 deep it fills two of
    // the corridor's three cells and leaves one to pass through.
    run("pillar = addBrick(17, 0, -1, 1, 30, 2, 1, 1, 1, 1)");
    std::string after = results("pathText(findPath(bot, 20.5, 0, 0.5))");
    EXPECT_NE(after, before);
    EXPECT_NE(after, "none");
    // The lock goes back on before the request, so that the workers search the changed bricks.
    EXPECT_EQ(results("setBricksLocked(true)"), "true");
    run("late = requestPath(bot, 20.5, 0, 0.5)");
    std::string threaded;
    while (std::chrono::steady_clock::now() < deadline) {
        // An answer can be read only once, so it is turned into text in the same call that finds
        // it ready. If the function raises an error, pcall's second value is the message, which
        // ends the loop and shows up in the comparison below.
        threaded = results("select(2, pcall(function() local ok, p, c = pathResult(late) "
                           "if ok then return pathText(p, c) else return 'waiting' end end))");
        if (threaded != "waiting")
            break;
        tick();
    }
    // If time runs out this still holds 'waiting', so a missing answer fails here too.
    EXPECT_EQ(threaded, after);
    EXPECT_EQ(results("setBricksLocked(false)"), "false");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::lua::test
