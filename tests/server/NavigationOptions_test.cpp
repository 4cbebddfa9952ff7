// A script's path options and a bot's size as numbers the search can use: every value is
// clamped in floating point before it becomes an integer, and one that is not finite keeps the
// default.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <lua.hpp>

#include "lua/NavigationFunctions.h"

namespace qvl::server::test {
namespace {

// Runs the table text as a Lua chunk and reads the result into a fresh request, so a field the
// options leave alone shows its default.
PathRequests::Request readOptions(char const* table) {
    lua_State* state = luaL_newstate();
    // The metatable row calls setmetatable, which comes from the base library.
    luaL_openlibs(state);
    std::string code = std::string("return ") + table;
    // The chunk returns its table, which becomes index 1 of the otherwise empty stack. EXPECT
    // rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(luaL_dostring(state, code.c_str()), LUA_OK) << table;
    PathRequests::Request request;
    lua::readPathOptions(state, 1, request);
    EXPECT_EQ(lua_gettop(state), 1) << "the stack is left as it was";
    lua_close(state);
    return request;
}

TEST(NavigationOptions, NumbersAreClampedBeforeTheyBecomeIntegers) {
    struct Case {
        char const* options;
        uint32_t maxNodes;
        int32_t maxDrop;
        int32_t jumpHeight;
        float jumpDistance;
        // Rows that leave this out expect false; any Lua value that counts as true, such as 'yes',
        // turns it on.
        bool partial = false;
    };
    // Drops and jump heights are given in world units and kept in plates of 0.4: a maxDrop of 4
    // becomes 10, and a jumpHeight capped at 1000 becomes 2500. Without jump both jump values stay
    // 0, whatever else is given. 1e308 is finite but overflows to infinity once divided by 0.4, so
    // finiteness has to be judged on the value as given. The last row's __index raises an error,
    // which must not escape the reading.
    std::vector<Case> const cases = {
        {"{}", 10000, 25, 0, 0},
        {"{jump = true}", 10000, 25, 19, 8},
        {"{jump = true, jumpHeight = -3}", 10000, 25, 0, 8},
        {"{jumpHeight = 5, jumpDistance = 5}", 10000, 25, 0, 0},
        {"{maxDrop = 4}", 10000, 10, 0, 0},
        {"{maxNodes = 0}", 1, 25, 0, 0},
        {"{maxNodes = 5000000, partial = 'yes'}", 1000000, 25, 0, 0, true},
        {"{maxNodes = '20.7'}", 20, 25, 0, 0},
        {"{maxNodes = {}, maxDrop = 'x'}", 10000, 25, 0, 0},
        {"{maxDrop = 1e30}", 10000, 65535, 0, 0},
        {"{maxDrop = -1e30}", 10000, 0, 0, 0},
        {"{maxDrop = 1e308}", 10000, 65535, 0, 0},
        {"{maxDrop = -1e308}", 10000, 0, 0, 0},
        {"{maxDrop = 1/0}", 10000, 25, 0, 0},
        {"{maxDrop = 0/0}", 10000, 25, 0, 0},
        {"{maxNodes = 0/0}", 10000, 25, 0, 0},
        {"{maxNodes = 1/0}", 10000, 25, 0, 0},
        {"{maxNodes = -1/0}", 10000, 25, 0, 0},
        {"{maxNodes = 1e300}", 1000000, 25, 0, 0},
        {"{jump = true, jumpHeight = 0/0, jumpDistance = 0/0}", 10000, 25, 19, 8},
        {"{jump = true, jumpHeight = 1e300, jumpDistance = 1e300}", 10000, 25, 2500, 1000},
        {"{jump = true, jumpHeight = -1/0, jumpDistance = 1/0}", 10000, 25, 19, 8},
        {"setmetatable({}, {__index = function() error('no') end})", 10000, 25, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.options);
        PathRequests::Request request = readOptions(c.options);
        EXPECT_EQ(request.options.maxNodes, c.maxNodes);
        EXPECT_EQ(request.agent.maxDrop, c.maxDrop);
        EXPECT_EQ(request.agent.jumpHeight, c.jumpHeight);
        EXPECT_FLOAT_EQ(request.agent.jumpDistance, c.jumpDistance);
        EXPECT_EQ(request.options.partial, c.partial);
    }
}

TEST(NavigationOptions, BotSizeFromItsBox) {
    double const huge = 1e30, nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        double hx, hy, hz;
        int32_t width, height;
    };
    // The inputs are half extents: 1.4 doubles to 2.8, which is 7 plates of 0.4, and the wider of
    // hx and hz gives the width, so 0.3 and 1.5 make 3. A zero box still gets one cell each way.
    // One horizontal extent that is not finite is enough to keep the default width, on whichever
    // axis it lies.
    std::vector<Case> const cases = {
        {0.5, 1.4, 0.5, 1, 7},
        {1.0, 2.8, 1.0, 2, 14},
        {0.3, 1.4, 1.5, 3, 7},
        {0, 0, 0, 1, 1},
        {huge, huge, huge, 65535, 65535},
        {1e308, 1e308, 1e308, 65535, 65535},
        // Not finite: the default size (3 studs, 14 plates) stays, per extent.
        {inf, inf, 0.5, 3, 14},
        {nan, nan, nan, 3, 14},
        {-inf, 1.4, -inf, 3, 7},
        {0.5, nan, nan, 3, 14},
        {nan, 1.4, 0.5, 3, 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hx << "," << c.hy << "," << c.hz);
        // A new agent for each case, since the rows that are not finite expect the defaults it
        // starts with.
        BrickNavigation::Agent agent;
        lua::sizeAgent(c.hx, c.hy, c.hz, agent);
        EXPECT_EQ(agent.width, c.width);
        EXPECT_EQ(agent.height, c.height);
    }
}

} // namespace
} // namespace qvl::server::test
