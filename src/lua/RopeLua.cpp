/*
 * Gives scripts ropes: it creates them, ties their ends, reads and changes their properties and
 * removes them. A call reads its arguments from the Lua stack, finds the rope in the server's
 * registry through getRope, and touches the rope only after its checks pass. New ropes from
 * createRope and the attach methods share makeRope, and tieEnd decides for them and for setEnd
 * what an end is fastened to. getRopeFunctions registers the globals, extends the dynamic
 * metatables and hands back the rope methods.
 */
#include "lua/RopeLua.h"
#include "lua/BrickHolderLua.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/RegistryLookups.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsLimits.h"
#include "simulation/Rope.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using simulation::Rope;
using simulation::SimObjectType;

namespace {

constexpr int defaultLinks = 15;
// The limits in this text are written by hand, while the checks use Rope::maxLinks, so both have
// to change together.
std::string const linksMessage = "Number of links should be between 1 and 50";
char const* const endMessage = "A rope's end has to be a dynamic, vehicle, brick, or a table of x, y, z";

// A refused call whose reader already logged: no results, the stack emptied.
int nothing(lua_State* state) {
    lua_settop(state, 0);
    return 0;
}

// Null without a server or without a rope registry. A result that isn't null therefore also proves
// that serverData gave a server, and later code uses that server without another check.
simulation::ObjHolder<Rope>* ropeRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->ropes : nullptr;
}

// The range is checked on the double, before the cast: 1e39 is finite as a double but doesn't fit
// a float, so it is refused, while 3e38 passes. `out` is written only on success.
bool finiteFloatValue(lua_State* state, int index, float& out) {
    double value = 0;
    if (!readNumber(state, index, value) || !std::isfinite(value) ||
        std::fabs(value) > std::numeric_limits<float>::max())
        return false;
    out = static_cast<float>(value);
    return true;
}

// [-0, +0, -] Three numbers (numeric strings count) from `first` on, finite as floats.
bool readVector(lua_State* state, int first, glm::vec3& out) {
    // On a failure the coordinates before the bad one have already been written to `out`, so
    // callers must not use it then.
    for (int i = 0; i < 3; i++)
        if (!finiteFloatValue(state, first + i, out[i]))
            return false;
    return true;
}

// True when each coordinate lies within the world. A rope pulls its ends towards each other
// with a force that grows with the stretch: an anchor at 3e38 makes the next step's solve
// overflow, and the not-a-number reaches every body the tied one touches.
bool withinWorld(glm::vec3 const& point) {
    using simulation::PhysicsLimits;
    return PhysicsLimits::within(point.x, PhysicsLimits::worldExtent) &&
           PhysicsLimits::within(point.y, PhysicsLimits::worldExtent) &&
           PhysicsLimits::within(point.z, PhysicsLimits::worldExtent);
}

// [-0, +0, -] Elements 1 to 3 of the table at `index` as a point in the world; raw reads, so
// that no script metamethod runs.
bool readPointTable(lua_State* state, int index, glm::vec3& out) {
    // The pushes below would shift a relative index: with -1, as LUA_ropeSetBends passes, the
    // second look would hit the number just pushed instead of the table.
    index = lua_absindex(state, index);
    bool ok = true;
    for (int i = 0; i < 3 && ok; i++) {
        lua_rawgeti(state, index, i + 1);
        ok = finiteFloatValue(state, -1, out[i]);
        lua_pop(state, 1);
    }
    return ok && withinWorld(out);
}

// A Lua integer from `low` to `high` at `index` (a float such as 1.0 does not count).
bool integerIn(lua_State* state, int index, long long low, long long high, long long& value) {
    // Numeric strings are refused here too, unlike in finiteFloatValue. `value` keeps its default
    // when there is no integer, but an integer out of range has already replaced it, so it counts
    // only when the answer is true.
    if (!lua_isinteger(state, index))
        return false;
    value = lua_tointeger(state, index);
    return value >= low && value <= high;
}

// Argument 2 as an end: 0 or 1 for the integers 1 and 2.
bool readEnd(lua_State* state, int& end) {
    // Scripts count ends from 1, Rope from 0: end 2 of a script becomes 1 here.
    long long value = 0;
    if (!integerIn(state, 2, 1, 2, value)) {
        error("Which end has to be 1 or 2");
        return false;
    }
    end = static_cast<int>(value - 1);
    return true;
}

// The rope of argument 1 (a copy is taken, the arguments stay); empty after the message.
std::shared_ptr<Rope> getRope(lua_State* state) {
    if (!ropeRegistry(state) || lua_gettop(state) < 1) {
        error("Expected a rope");
        return nullptr;
    }
    // popObject takes its value off the stack. Working on a copy leaves the argument count as it
    // was, and the callers compare that count after this call.
    lua_pushvalue(state, 1);
    auto rope = popObject(state, *ropeRegistry(state));
    if (!rope)
        error("Invalid rope passed, was it removed already?");
    return rope;
}

// Ties one end of the rope to the value at `position`; false after the message when it cannot.
bool tieEnd(lua_State* state, int position, Rope& rope, int end, bool hasOffset, glm::vec3 const& offset) {
    // The caller has already found a rope registry, so `pd` isn't null here; its other registries
    // may be, and are checked one by one. The rope is changed only after the target has been
    // accepted, so a refused target leaves the end as it was.
    auto* pd = serverData(state);
    if (!lua_istable(state, position)) {
        error(endMessage);
        return false;
    }
    // An integer in the table's own "type" field marks an object, and anything else is read as a
    // point. {0, 0, 10} has no such field and becomes a spot in the world. The raw read runs no
    // metamethod and doesn't see a "type" inherited through a metatable.
    lua_pushliteral(state, "type");
    lua_rawget(state, position);
    bool isObject = lua_isinteger(state, -1);
    long long kind = isObject ? lua_tointeger(state, -1) : 0;
    lua_pop(state, 1);
    if (!isObject) {
        glm::vec3 point;
        if (!readPointTable(state, position, point)) {
            error(endMessage);
            return false;
        }
        // A fixed point takes no offset: one given to setEnd is dropped here.
        rope.tieToPoint(end, point);
        return true;
    }
    // The copy is used up by popObject in the branch that matches; when none does, it has to be
    // popped below.
    lua_pushvalue(state, position);
    if (kind == static_cast<long long>(SimObjectType::brick) && pd->bricks) {
        bricks::Brick* brick = popObject(state, *pd->bricks);
        if (!brick)
            return false;
        // Without an offset a brick is tied at its center(), whereas vehicles and dynamics get a
        // zero offset.
        rope.tieToBrick(end, brick->id, hasOffset ? offset : brick->center());
        return true;
    }
    if (kind == static_cast<long long>(SimObjectType::vehicle) && pd->vehicles) {
        auto vehicle = popObject(state, *pd->vehicles);
        if (!vehicle)
            return false;
        rope.tieToVehicle(end, vehicle, hasOffset ? offset : glm::vec3(0.0f));
        return true;
    }
    if (kind == static_cast<long long>(SimObjectType::dynamic) && pd->dynamics) {
        auto dynamic = popObject(state, *pd->dynamics);
        if (!dynamic)
            return false;
        rope.tieToDynamic(end, dynamic, hasOffset ? offset : glm::vec3(0.0f));
        return true;
    }
    lua_pop(state, 1);
    error("A rope can only be tied to a dynamic, vehicle, brick, or a spot in the world");
    return false;
}

// A new rope from argument 1 to argument 2; none (and no rope left behind) when either end
// cannot be tied. A length above 0 is kept, otherwise the rope is as long as its span.
std::shared_ptr<Rope> makeRope(lua_State* state, int links, float length) {
    // The rope has to exist before its ends can be tied, so a failed end means destroying it
    // again. If the first end fails, the second isn't tried.
    auto rope = ropeRegistry(state)->create(serverData(state)->world);
    if (!tieEnd(state, 1, *rope, 0, false, glm::vec3(0.0f)) || !tieEnd(state, 2, *rope, 1, false, glm::vec3(0.0f))) {
        ropeRegistry(state)->destroy(rope);
        return nullptr;
    }
    rope->setLinks(links);
    // getPathLength has a meaning only with both ends tied, so the length is set after them. A
    // length of 0 or below, such as -5, also falls back to the span.
    rope->setLength(length > 0 ? length : rope->getPathLength());
    return rope;
}

// Takes the result of makeRope: an empty pointer gives the script no results. The arguments are
// cleared first so that the rope's table is the only value left.
int pushNewRope(lua_State* state, std::shared_ptr<Rope> const& rope) {
    lua_settop(state, 0);
    if (!rope)
        return 0;
    pushObject(state, *ropeRegistry(state), rope);
    return 1;
}

// `usage` only completes the error message. Argument 1 is the object the method was called on and
// argument 2 goes through tieEnd, so attachByRope and attachByRopeBrick both accept whatever
// tieEnd accepts. The length of 0 makes the rope as long as its span.
int attachByRope(lua_State* state, std::string const& usage) {
    int n = lua_gettop(state);
    if ((n != 2 && n != 3) || !ropeRegistry(state))
        return refuse(state, "Expected " + usage);
    long long links = defaultLinks;
    if (n == 3 && !integerIn(state, 3, 1, Rope::maxLinks, links))
        return refuse(state, linksMessage);
    return pushNewRope(state, makeRope(state, static_cast<int>(links), 0));
}

// A getter: the rope, then its values (extra arguments are ignored).
template <typename Push>
int getter(lua_State* state, Push push) {
    // The shared pointer keeps the rope alive after the stack is emptied. `push` has to return the
    // number of values it pushed, as that becomes the result count; without a rope it isn't
    // called.
    auto rope = getRope(state);
    lua_settop(state, 0);
    return rope ? push(*rope) : 0;
}

// setLength and setWidth: one finite number, 0 or more (setLength) or above 0 (setWidth).
template <typename Apply>
int setStuds(lua_State* state, char const* usage, bool allowZero, Apply apply) {
    auto rope = getRope(state);
    if (!rope)
        return nothing(state);
    float value = 0;
    // The count of 2 includes the rope itself. With `allowZero` a value of 0 passes, so
    // setLength(0) is accepted and setWidth(0) refused; a negative value fails for both.
    if (lua_gettop(state) != 2 || !finiteFloatValue(state, 2, value) || value < 0 || (!allowZero && value == 0))
        return refuse(state, usage);
    lua_settop(state, 0);
    apply(*rope, value);
    return 0;
}

// setEnd and drawOn: (end, target[, x, y, z]); the rope and end read, or none after the message.
std::shared_ptr<Rope> ropeEndAndOffset(lua_State* state, char const* usage, int& end, glm::vec3& offset) {
    // On success the arguments stay on the stack, with the target at 3 and the offset at 4 to 6,
    // because the callers still read them. `end` and `offset` are to be used only when a rope
    // comes back.
    auto rope = getRope(state);
    if (!rope) {
        lua_settop(state, 0);
        return nullptr;
    }
    int n = lua_gettop(state);
    offset = glm::vec3(0.0f);
    // An offset comes whole or not at all: 4 or 5 arguments are refused. With 3 the offset stays
    // zero, and the target itself isn't looked at here.
    if ((n != 3 && n != 6) || !readEnd(state, end) ||
        (n == 6 && (!readVector(state, 4, offset) || !withinWorld(offset)))) {
        refuse(state, usage);
        return nullptr;
    }
    return rope;
}

} // namespace

int LUA_createRope(lua_State* state) {
    LogScope scope("(LUA) createRope");
    int n = lua_gettop(state);
    if (n < 2 || n > 4 || !ropeRegistry(state))
        return refuse(state, "Expected createRope(endA, endB[, length[, links]])");
    float length = 0;
    // A nil length is allowed so that links can be given without one: createRope(a, b, nil, 20)
    // makes 20 links over the span. A nil for the links is refused, since it isn't an integer.
    if (n >= 3 && !lua_isnil(state, 3) && !finiteFloatValue(state, 3, length))
        return refuse(state, "length has to be a number");
    long long links = defaultLinks;
    if (n == 4 && !integerIn(state, 4, 1, Rope::maxLinks, links))
        return refuse(state, linksMessage);
    return pushNewRope(state, makeRope(state, static_cast<int>(links), length));
}

int LUA_getRopeId(lua_State* state) {
    LogScope scope("(LUA) getRopeId");
    if (!ropeRegistry(state))
        return refuse(state, "Expected 1 argument getRopeId(netId)");
    // The false keeps a missing id silent: the script just gets no result.
    return pushKindById(state, ropeRegistry(state), "getRopeId", "rope", "ropes", false);
}

int LUA_getRopeIdx(lua_State* state) {
    LogScope scope("(LUA) getRopeIdx");
    if (!ropeRegistry(state))
        return refuse(state, "Expected 1 argument getRopeIdx(index)");
    return pushKindByIndex(state, ropeRegistry(state), "getRopeIdx", "rope", "ropes");
}

int LUA_getNumRopes(lua_State* state) {
    LogScope scope("(LUA) getNumRopes");
    lua_settop(state, 0);
    // Without a server or registry the answer is 0 rather than an error.
    lua_pushinteger(state, ropeRegistry(state) ? static_cast<lua_Integer>(ropeRegistry(state)->objects.size()) : 0);
    return 1;
}

int LUA_dynamicAttachByRope(lua_State* state) {
    LogScope scope("(LUA) dynamic:attachByRope");
    return attachByRope(state, "dynamic:attachByRope(otherDynamic[, links])");
}

int LUA_dynamicAttachByRopeBrick(lua_State* state) {
    LogScope scope("(LUA) dynamic:attachByRopeBrick");
    return attachByRope(state, "dynamic:attachByRopeBrick(brick[, links])");
}

int LUA_dynamicClearRopes(lua_State* state) {
    LogScope scope("(LUA) dynamic:clearRopes");
    auto* pd = serverData(state);
    // The order matters: `pd` is read only after ropeRegistry has shown that there is a server.
    if (lua_gettop(state) != 1 || !ropeRegistry(state) || !pd->dynamics)
        return refuse(state, "Expected dynamic:clearRopes()");
    auto dynamic = popObject(state, *pd->dynamics);
    lua_settop(state, 0);
    if (!dynamic)
        return 0;
    lua_Integer removed = 0;
    auto& ropes = ropeRegistry(state)->objects;
    // Going backwards keeps the indexes still to be visited valid when destroying a rope shortens
    // the list. With three ropes of which the first and last are tied, it visits 2, 1, 0 and
    // removes two.
    for (size_t i = ropes.size(); i-- > 0;) {
        // A copy, not a reference into the list, so the rope stays alive while it is being
        // destroyed.
        std::shared_ptr<Rope> rope = ropes[i];
        bool tied = false;
        // A rope with both ends on this dynamic is still destroyed and counted once.
        for (auto const& end : rope->ends)
            tied = tied || (end.kind == simulation::RopeEnd::kindDynamic && end.targetId == dynamic->getID());
        if (tied) {
            ropeRegistry(state)->destroy(rope);
            removed++;
        }
    }
    lua_pushinteger(state, removed);
    return 1;
}

int LUA_ropeDestroy(lua_State* state) {
    LogScope scope("(LUA) rope:destroy");
    auto rope = getRope(state);
    lua_settop(state, 0);
    // getRope gives a rope only when the registry exists, so it needs no second check.
    if (rope)
        ropeRegistry(state)->destroy(rope);
    return 0;
}

int LUA_ropeGetLength(lua_State* state) {
    LogScope scope("(LUA) rope:getLength");
    return getter(state, [&](Rope const& rope) {
        lua_pushnumber(state, rope.length);
        return 1;
    });
}

int LUA_ropeSetLength(lua_State* state) {
    LogScope scope("(LUA) rope:setLength");
    return setStuds(state, "Expected rope:setLength(studs), 0 or more", true,
                    [](Rope& rope, float value) { rope.setLength(value); });
}

int LUA_ropeGetSpan(lua_State* state) {
    LogScope scope("(LUA) rope:getSpan");
    return getter(state, [&](Rope const& rope) {
        lua_pushnumber(state, rope.getPathLength());
        return 1;
    });
}

int LUA_ropeGetLinks(lua_State* state) {
    LogScope scope("(LUA) rope:getLinks");
    return getter(state, [&](Rope const& rope) {
        lua_pushinteger(state, rope.links);
        return 1;
    });
}

int LUA_ropeSetLinks(lua_State* state) {
    LogScope scope("(LUA) rope:setLinks");
    auto rope = getRope(state);
    if (!rope)
        return nothing(state);
    long long links = 0;
    if (lua_gettop(state) != 2 || !integerIn(state, 2, 1, Rope::maxLinks, links))
        return refuse(state, "Expected rope:setLinks(links), between 1 and 50");
    lua_settop(state, 0);
    rope->setLinks(static_cast<int>(links));
    return 0;
}

int LUA_ropeGetWidth(lua_State* state) {
    LogScope scope("(LUA) rope:getWidth");
    return getter(state, [&](Rope const& rope) {
        lua_pushnumber(state, rope.width);
        return 1;
    });
}

int LUA_ropeSetWidth(lua_State* state) {
    LogScope scope("(LUA) rope:setWidth");
    return setStuds(state, "Expected rope:setWidth(studs), more than 0", false,
                    [](Rope& rope, float value) { rope.setWidth(value); });
}

int LUA_ropeGetColor(lua_State* state) {
    LogScope scope("(LUA) rope:getColor");
    return getter(state, [&](Rope const& rope) {
        // Bytes become fractions, so 255 reads as 1.0 and 128 as about 0.502. The alpha byte isn't
        // returned.
        for (int i = 0; i < 3; i++)
            lua_pushnumber(state, rope.color[i] / 255.0);
        return 3;
    });
}

int LUA_ropeSetColor(lua_State* state) {
    LogScope scope("(LUA) rope:setColor");
    auto rope = getRope(state);
    if (!rope)
        return nothing(state);
    glm::vec3 colour;
    if (lua_gettop(state) != 4 || !readVector(state, 2, colour))
        return refuse(state, "Expected rope:setColor(r, g, b), each 0 to 1");
    lua_settop(state, 0);
    // Alpha stays at 255, as the loop writes only the first three bytes.
    glm::u8vec4 bytes(0, 0, 0, 255);
    for (int i = 0; i < 3; i++) {
        float v = colour[i];
        // Values outside 0 to 1 are clamped, not refused, which also keeps the cast within a byte.
        // Adding 0.5 before floor rounds to the nearest: 0.5 gives 127.5 + 0.5 = 128, and 1 gives
        // 255.5, cut to 255.
        bytes[i] = v < 0 ? 0 : v > 1 ? 255 : static_cast<unsigned char>(std::floor(v * 255.0f + 0.5f));
    }
    rope->setColor(bytes);
    return 0;
}

int LUA_ropeGetEnd(lua_State* state) {
    LogScope scope("(LUA) rope:getEnd");
    auto rope = getRope(state);
    int end = 0;
    // The end has to be read before the stack is emptied below. The usage message is logged only
    // for a valid rope, because getRope has already reported a bad one.
    bool valid = rope && lua_gettop(state) == 2 && readEnd(state, end);
    if (rope && !valid)
        error("Expected rope:getEnd(1 or 2)");
    lua_settop(state, 0);
    if (!valid)
        return 0;
    glm::vec3 at = rope->getEnd(end);
    lua_pushnumber(state, at.x);
    lua_pushnumber(state, at.y);
    lua_pushnumber(state, at.z);
    return 3;
}

int LUA_ropeSetEnd(lua_State* state) {
    LogScope scope("(LUA) rope:setEnd");
    int end = 0;
    glm::vec3 offset;
    auto rope = ropeEndAndOffset(state, "Expected rope:setEnd(1 or 2, target[, x, y, z])", end, offset);
    // Six arguments mean that an offset was given. Only this count tells an explicit 0, 0, 0 from
    // no offset, and for a brick the two differ, since without one its center() is used.
    if (rope)
        tieEnd(state, 3, *rope, end, lua_gettop(state) == 6, offset);
    lua_settop(state, 0);
    return 0;
}

int LUA_ropeDrawOn(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) rope:drawOn");
    int end = 0;
    glm::vec3 offset;
    auto rope = ropeEndAndOffset(state, "Expected rope:drawOn(1 or 2, dynamic or nil[, x, y, z])", end, offset);
    // A nil target passes a null dynamic and a zero offset, even if the script gave coordinates.
    // Another value that popObject can't turn into a dynamic leaves the rope unchanged.
    if (rope && lua_isnil(state, 3)) {
        rope->drawOn(end, nullptr, glm::vec3(0.0f));
    } else if (rope && served->dynamics) {
        lua_pushvalue(state, 3);
        if (auto dynamic = popObject(state, *served->dynamics))
            rope->drawOn(end, dynamic, offset);
    }
    lua_settop(state, 0);
    return 0;
}

int LUA_ropeGetBends(lua_State* state) {
    LogScope scope("(LUA) rope:getBends");
    return getter(state, [&](Rope const& rope) {
        // Builds {{x, y, z}, ...} counted from 1, the shape setBends takes. lua_rawseti pops the
        // value it stores, so the outer table is on top again after each bend, and a rope without
        // bends gives an empty table.
        lua_createtable(state, static_cast<int>(rope.bends.size()), 0);
        lua_Integer i = 1;
        for (glm::vec3 const& bend : rope.bends) {
            lua_createtable(state, 3, 0);
            for (int axis = 0; axis < 3; axis++) {
                lua_pushnumber(state, bend[axis]);
                lua_rawseti(state, -2, axis + 1);
            }
            lua_rawseti(state, -2, i++);
        }
        return 1;
    });
}

int LUA_ropeSetBends(lua_State* state) {
    LogScope scope("(LUA) rope:setBends");
    auto rope = getRope(state);
    if (!rope)
        return nothing(state);
    // Rope::maxBends is the limit applied, and the 8 in the message has to follow it. Checking the
    // length first also bounds the loop below.
    if (lua_gettop(state) != 2 || !lua_istable(state, 2) || lua_rawlen(state, 2) > Rope::maxBends)
        return refuse(state, "Expected rope:setBends({{x, y, z}, ...}), at most 8 of them");
    // The points are gathered first and applied together, so one bad entry leaves the rope's bends
    // as they were. For {{0, 0, 5}, {0, 0}} the second fails and bend 2 is named in the message.
    // An empty table passes an empty list on.
    std::vector<glm::vec3> bends;
    lua_Unsigned count = lua_rawlen(state, 2);
    for (lua_Unsigned i = 1; i <= count; i++) {
        glm::vec3 point;
        bool ok = lua_rawgeti(state, 2, static_cast<lua_Integer>(i)) == LUA_TTABLE && readPointTable(state, -1, point);
        // Pops the entry whether or not it was a table, before refuse or the next round.
        lua_pop(state, 1);
        if (!ok)
            return refuse(state, "Bend " + std::to_string(i) + " isn't a table of x, y, z");
        bends.push_back(point);
    }
    lua_settop(state, 0);
    rope->setBends(bends);
    return 0;
}

// The dynamic and item metatables have to exist before this runs: one that is missing is skipped
// without a message and goes without the rope methods.
luaL_Reg* getRopeFunctions(lua_State* state) {
    static luaL_Reg const globals[] = {
        {"createRope", LUA_createRope},   {"getRopeId", LUA_getRopeId}, {"getRopeIdx", LUA_getRopeIdx},
        {"getNumRopes", LUA_getNumRopes}, {nullptr, nullptr},
    };
    registerGlobals(state, globals);
    static luaL_Reg const dynamicMethods[] = {
        {"attachByRope", LUA_dynamicAttachByRope},
        {"attachByRopeBrick", LUA_dynamicAttachByRopeBrick},
        {"clearRopes", LUA_dynamicClearRopes},
        {nullptr, nullptr},
    };
    // The item metatable is a copy of the dynamic one: each gets the methods of its own.
    for (char const* name : {"metatable_dynamic", "metatable_item"}) {
        // The metatable is looked for as a global first, then in Lua's registry. Either way one
        // value is on the stack when luaL_setfuncs is reached, nil if neither has it, and the
        // single pop after it removes that.
        lua_getglobal(state, name);
        if (!lua_istable(state, -1)) {
            lua_pop(state, 1);
            luaL_getmetatable(state, name);
        }
        if (lua_istable(state, -1))
            luaL_setfuncs(state, dynamicMethods, 0);
        lua_pop(state, 1);
    }
    // The size is the 15 methods plus the empty entry that ends the list, so it has to grow with
    // each method added.
    return new luaL_Reg[16]{
        {"destroy", LUA_ropeDestroy},     {"getLength", LUA_ropeGetLength},
        {"setLength", LUA_ropeSetLength}, {"getSpan", LUA_ropeGetSpan},
        {"getLinks", LUA_ropeGetLinks},   {"setLinks", LUA_ropeSetLinks},
        {"getWidth", LUA_ropeGetWidth},   {"setWidth", LUA_ropeSetWidth},
        {"getColor", LUA_ropeGetColor},   {"setColor", LUA_ropeSetColor},
        {"getEnd", LUA_ropeGetEnd},       {"setEnd", LUA_ropeSetEnd},
        {"drawOn", LUA_ropeDrawOn},       {"getBends", LUA_ropeGetBends},
        {"setBends", LUA_ropeSetBends},   {nullptr, nullptr},
    };
}

} // namespace qvl::lua
