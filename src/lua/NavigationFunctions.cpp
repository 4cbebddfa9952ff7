#include "lua/NavigationFunctions.h"

#include <algorithm>
#include <cmath>

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/GlobalStartup.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptLimits.h"
#include "server/BrickNavigation.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/PlayerController.h"

namespace qvl::lua {

using server::BrickNavigation;
using server::PathRequests;

namespace {

constexpr double navPlateSize = 0.4;
constexpr double largestWholeNumber = 4294967295.0;

// [-0, +0, -] The option's number without running any metamethod of the table; false when the
// key is missing or not a number (or numeric string).
bool optionNumber(lua_State* state, int options, char const* key, double& value) {
    lua_pushstring(state, key);
    lua_rawget(state, options);
    bool found = readNumber(state, -1, value);
    lua_pop(state, 1);
    return found;
}

bool optionFlag(lua_State* state, int options, char const* key) {
    lua_pushstring(state, key);
    lua_rawget(state, options);
    bool flag = lua_toboolean(state, -1);
    lua_pop(state, 1);
    return flag;
}

// [-0, +0, -] The live dynamic at `index`, read by the registry from a copy (which logs why when
// there is none).
std::shared_ptr<simulation::Dynamic> dynamicAt(lua_State* state, int index) {
    lua_pushvalue(state, index);
    return popObject(state, *serverData(state)->dynamics);
}

glm::vec3 feetOf(simulation::Dynamic const& dynamic) {
    btVector3 position = dynamic.getPosition();
    float half = simulation::collisionBoxOf(dynamic).half.y();
    return {position.x(), position.y() + dynamic.getColOffset().y - half, position.z()};
}

// A size from the body's box in whole units, held within 1 to 65535 (a finite box so large that
// doubling it overflows gives 65535).
int32_t wholeSize(double value) { return static_cast<int32_t>(std::clamp(std::ceil(value), 1.0, 65535.0)); }

} // namespace

void readPathOptions(lua_State* state, int options, PathRequests::Request& request) {
    double value = 0;
    if (optionNumber(state, options, "maxNodes", value) && std::isfinite(value))
        request.options.maxNodes = value < 1 ? 1u : value > 1000000 ? 1000000u : static_cast<uint32_t>(value);
    if (optionNumber(state, options, "maxDrop", value) && std::isfinite(value))
        // Clamped in floating point before it becomes an integer; a finite drop so large that
        // its count of plates overflows to infinity is still the largest drop.
        request.agent.maxDrop =
            static_cast<int32_t>(std::clamp(std::floor(value / navPlateSize + 0.001), 0.0, 65535.0));
    request.options.partial = optionFlag(state, options, "partial");
    if (!optionFlag(state, options, "jump"))
        return;
    double jumpHeight = 7.6;
    if (optionNumber(state, options, "jumpHeight", value) && std::isfinite(value))
        jumpHeight = std::clamp(value, 0.0, 1000.0);
    request.agent.jumpHeight = static_cast<int32_t>(std::floor(jumpHeight / navPlateSize + 0.001));
    double jumpDistance = 8.0;
    if (optionNumber(state, options, "jumpDistance", value) && std::isfinite(value))
        jumpDistance = std::clamp(value, 0.0, 1000.0);
    request.agent.jumpDistance = static_cast<float>(jumpDistance);
}

namespace {

// The calling script's time budget as a search's interruption: a search that it ends finds
// nothing, and `raiseWhenOutOfTime` then stops the script with the budget's usual error.
std::function<bool()> budgetOf(lua_State* state) {
    ScriptLimits* limits = ScriptLimits::of(state);
    if (!limits)
        return {};
    return [limits] { return limits->outOfTime(); };
}

void raiseWhenOutOfTime(lua_State* state) {
    if (ScriptLimits* limits = ScriptLimits::of(state))
        limits->checkpoint(state);
}

// [-0, +2, m] The path table (waypoints with x, y, z and jump) and the complete flag.
void pushPath(lua_State* state, PathRequests::Result const& result) {
    BrickNavigation::Agent const& agent = result.agent;
    double centre = agent.width % 2 == 1 ? 0.5 : 0.0;
    lua_createtable(state, static_cast<int>(std::min<size_t>(result.points.size(), 1u << 20)), 0);
    lua_Integer index = 1;
    for (BrickNavigation::Point const& point : result.points) {
        lua_createtable(state, 0, 4);
        lua_pushnumber(state, point.x + centre);
        lua_setfield(state, -2, "x");
        lua_pushnumber(state, serverData(state)->navigation->standingY(agent, point));
        lua_setfield(state, -2, "y");
        lua_pushnumber(state, point.z + centre);
        lua_setfield(state, -2, "z");
        if (point.jump) {
            lua_pushboolean(state, 1);
            lua_setfield(state, -2, "jump");
        }
        lua_rawseti(state, -2, index++);
    }
    lua_pushboolean(state, result.complete);
}

// [-0, +0, -] The one id argument of pathResult and cancelPath: false after logging `usage`
// unless exactly one number is given. Only a whole number from 0 to 4294967295 names a request
// (`named`); anything else answers as an id never given.
bool readIdArgument(lua_State* state, char const* usage, uint32_t& id, bool& named) {
    double value = 0;
    if (lua_gettop(state) != 1 || !readNumber(state, 1, value)) {
        refuse(state, usage);
        return false;
    }
    named = value >= 0 && value <= largestWholeNumber && value == std::floor(value);
    id = named ? static_cast<uint32_t>(value) : 0;
    return true;
}

// findPath(bot, target[, options]) or findPath(bot, x, y, z[, options]): the path table and the
// complete flag; nil when there is no path; nothing on bad arguments.
int LUA_findPath(lua_State* state) {
    LogScope scope("(LUA) findPath");
    PathRequests::Request request;
    if (!readPathRequest(state, "findPath", request)) {
        lua_settop(state, 0);
        return 0;
    }
    lua_settop(state, 0);
    request.options.interrupted = budgetOf(state);
    PathRequests::Result result = PathRequests::solve(*serverData(state)->navigation, request);
    raiseWhenOutOfTime(state);
    if (!result.found) {
        lua_pushnil(state);
        return 1;
    }
    pushPath(state, result);
    return 2;
}

// requestPath(bot, target[, options]) or requestPath(bot, x, y, z[, options]): the request's id.
int LUA_requestPath(lua_State* state) {
    LogScope scope("(LUA) requestPath");
    PathRequests::Request request;
    if (!readPathRequest(state, "requestPath", request)) {
        lua_settop(state, 0);
        return 0;
    }
    lua_settop(state, 0);
    bool refused = false;
    uint32_t id = serverData(state)->pathRequests->request(request, &refused, budgetOf(state));
    raiseWhenOutOfTime(state);
    if (refused) {
        static LogLineLimiter limiter;
        if (limiter.allow(getTicksMS()))
            error("Too many path requests are held (" + std::to_string(PathRequests::mostHeld) +
                  "), take or cancel some; request " + std::to_string(id) + " has no answer");
    }
    lua_pushinteger(state, id);
    return 1;
}

// pathResult(id): false while the request waits or runs; true and nil when it ended without a
// path or no request has that id; true, the path table and the complete flag otherwise.
int LUA_pathResult(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) pathResult");
    uint32_t id = 0;
    bool named = false;
    if (!readIdArgument(state, "Expected pathResult(id)", id, named))
        return 0;
    if (!served || !served->pathRequests || !served->navigation)
        return refuse(state, "No navigation");
    PathRequests::Result result;
    bool finished = named ? served->pathRequests->take(id, result, budgetOf(state)) : true;
    raiseWhenOutOfTime(state);
    lua_settop(state, 0);
    if (!finished) {
        lua_pushboolean(state, 0);
        return 1;
    }
    lua_pushboolean(state, 1);
    if (!result.found) {
        lua_pushnil(state);
        return 2;
    }
    pushPath(state, result);
    return 3;
}

// cancelPath(id): forgets the request; no results.
int LUA_cancelPath(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) cancelPath");
    uint32_t id = 0;
    bool named = false;
    if (!readIdArgument(state, "Expected cancelPath(id)", id, named))
        return 0;
    if (named && served && served->pathRequests)
        served->pathRequests->cancel(id);
    lua_settop(state, 0);
    return 0;
}

// canLockBricks(): whether the server has path-finding threads.
int LUA_canLockBricks(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    lua_pushboolean(state, served && served->pathRequests && served->pathRequests->getThreadCount() >= 1);
    return 1;
}

// setBricksLocked(locked): the lock state afterwards.
int LUA_setBricksLocked(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setBricksLocked");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected setBricksLocked(locked)");
    if (!served || !served->bricks || !served->pathRequests)
        return refuse(state, "No bricks or navigation");
    bool locked = lua_toboolean(state, 1);
    lua_settop(state, 0);
    PathRequests& pool = *served->pathRequests;
    if (!locked) {
        // Every running search is broken off before anything may change the bricks again;
        // queued ones wait for their pathResult.
        pool.stopThreaded();
        served->bricks->locked = false;
        lua_pushboolean(state, 0);
        return 1;
    }
    if (pool.getThreadCount() == 0) {
        error("Bricks can only be locked on a server started with hosting/threadedpathfinding on");
        lua_pushboolean(state, 0);
        return 1;
    }
    if (served->bricks->loading()) {
        // A script run by the load itself (a brick's vehicle spawn) may ask, once per brick.
        static LogLineLimiter limiter;
        if (limiter.allow(getTicksMS()))
            error("Bricks can't be locked while bricks are being loaded, try again after the load");
        lua_pushboolean(state, served->bricks->locked);
        return 1;
    }
    served->bricks->locked = true;
    pool.startThreaded();
    lua_pushboolean(state, 1);
    return 1;
}

// getBricksLocked(): whether bricks are locked.
int LUA_getBricksLocked(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    lua_pushboolean(state, served && served->bricks && served->bricks->locked);
    return 1;
}

} // namespace

void sizeAgent(double halfX, double halfY, double halfZ, BrickNavigation::Agent& agent) {
    // A box that is not finite keeps the default size, as every number that is not finite does.
    // Each extent is tested on its own: std::max would hide a NaN given second.
    if (std::isfinite(halfX) && std::isfinite(halfZ))
        agent.width = wholeSize(2.0 * std::max(halfX, halfZ) - 0.01);
    if (std::isfinite(halfY))
        agent.height = wholeSize(2.0 * halfY / navPlateSize - 0.01);
}

bool readPathRequest(lua_State* state, std::string const& name, PathRequests::Request& request) {
    server::ServerProgramData* const served = serverData(state);
    int arguments = lua_gettop(state);
    if (arguments < 2 || arguments > 5) {
        error("Expected 2 to 5 arguments " + name + "(bot, target[, options]) or " + name +
              "(bot, x, y, z[, options])");
        return false;
    }
    if (!served || !served->dynamics || !served->navigation || !served->pathRequests) {
        error("No dynamics or navigation");
        return false;
    }
    std::shared_ptr<simulation::Dynamic> bot = dynamicAt(state, 1);
    if (!bot) {
        error("First argument isn't a dynamic");
        return false;
    }
    int options = 0;
    if (lua_type(state, 2) == LUA_TNUMBER) {
        double x = 0, y = 0, z = 0;
        if (arguments < 4 || !readNumber(state, 2, x) || !readNumber(state, 3, y) || !readNumber(state, 4, z)) {
            error("Expected " + name + "(bot, x, y, z[, options])");
            return false;
        }
        request.to = {numberToFloat(x), numberToFloat(y), numberToFloat(z)};
        options = arguments == 5 ? 5 : 0;
    } else {
        std::shared_ptr<simulation::Dynamic> target = dynamicAt(state, 2);
        if (!target) {
            error("Second argument isn't a dynamic or a number");
            return false;
        }
        request.to = feetOf(*target);
        options = arguments >= 3 ? 3 : 0;
    }
    btVector3 half = simulation::collisionBoxOf(*bot).half;
    sizeAgent(half.x(), half.y(), half.z(), request.agent);
    if (request.agent.width > BrickNavigation::widestAgent) {
        // The request goes on and finds nothing; the line says why, a few times a window.
        static LogLineLimiter limiter;
        if (limiter.allow(getTicksMS()))
            error("A bot " + std::to_string(request.agent.width) + " studs wide finds no path: bots are at most " +
                  std::to_string(BrickNavigation::widestAgent) + " studs wide");
    }
    if (options && lua_type(state, options) == LUA_TTABLE)
        readPathOptions(state, options, request);
    request.from = feetOf(*bot);
    return true;
}

void registerNavigationFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"findPath", LUA_findPath},
        {"requestPath", LUA_requestPath},
        {"pathResult", LUA_pathResult},
        {"cancelPath", LUA_cancelPath},
        {"canLockBricks", LUA_canLockBricks},
        {"setBricksLocked", LUA_setBricksLocked},
        {"getBricksLocked", LUA_getBricksLocked},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
