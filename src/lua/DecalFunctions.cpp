/*
 * Lets scripts define decal types and place, limit, clear and count world decals, all kept in the
 * hosted server's ServerProgramData. Each function checks its arguments while they are still on
 * the Lua stack, copies them out, empties the stack and only then changes the shared lists. Type
 * definitions and clears are broadcast right away, whereas a placed decal is queued in newDecals
 * and a new limit only raises maxDecalsChanged. A type has to be defined before a decal can name
 * it, since both addDecal and clearDecals look it up through findType.
 */
#include "lua/DecalFunctions.h"
#include "lua/BrickHolderLua.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include <glm/geometric.hpp>
#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/BrickFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/DecalMessage.h"
#include "network/Server.h"
#include "server/ServerDecals.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

namespace {

using environment::WorldDecal;
using server::ServerProgramData;

// Ids are indexes into decalTypes stored as uint16_t, so with this many types the last id is 65534
// and no cast to uint16_t loses bits.
constexpr size_t maxTypes = 65535;
constexpr uint32_t mostDecals = 65535;
// One turn in radians; random rolls are drawn from 0 up to but not including this.
constexpr float fullTurn = 6.2831853f;

// One generator shared by addDecal and seedDecalRolls. It is created on first use with a seed from
// random_device, so rolls differ between runs unless seedDecalRolls is called.
std::mt19937& rollGenerator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}
char const* const addDecalUsage =
    "Expected addDecal(type, x, y, z, normalX, normalY, normalZ[, size[, brick[, roll]]])";

// Does nothing when there is no endpoint, so callers can change the server state without checking
// for a network first.
void broadcast(lua_State* state, std::string const& packet, network::PacketChannel channel) {
    if (network::Server* endpoint = serverEndpoint(state))
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), channel);
}

// Drops the oldest decals first, because new ones are appended at the back. A maximum of 0 empties
// the list.
void trimToMaximum(ServerProgramData& data) {
    while (data.decals.size() > data.maxDecals)
        data.decals.pop_front();
}

// [-0, +0, -] The decal type that the argument at `index` names, by name (the last type of that
// name) or by id; false after logging why there is none.
bool findType(lua_State* state, int index, uint16_t& id) {
    // serverData is dereferenced unchecked here: callers must have refused a missing server
    // already, and must have passed the argument through isTypeArgument.
    std::vector<ServerProgramData::DecalType> const& types = serverData(state)->decalTypes;
    if (lua_type(state, index) == LUA_TSTRING) {
        size_t length = 0;
        char const* bytes = lua_tolstring(state, index, &length);
        std::string name(bytes, length);
        // The decrement sits in the condition because `at` is unsigned: the body sees size - 1
        // down to 0, and an empty list skips the loop.
        for (size_t at = types.size(); at-- > 0;)
            if (types[at].name == name) {
                id = static_cast<uint16_t>(at);
                return true;
            }
        error("No decal type named " + escapeForLog(name));
        return false;
    }
    lua_Integer wanted = lua_tointeger(state, index);
    if (wanted < 0 || static_cast<unsigned long long>(wanted) >= types.size()) {
        error("No decal type with ID " + std::to_string(wanted));
        return false;
    }
    id = static_cast<uint16_t>(wanted);
    return true;
}

// Looks at the actual Lua type without conversion: "3" is taken as a name, 3 as an id, and 3.0 is
// refused because it is a float.
bool isTypeArgument(lua_State* state, int index) {
    return lua_type(state, index) == LUA_TSTRING ||
           (lua_type(state, index) == LUA_TNUMBER && lua_isinteger(state, index));
}

// Returns the type's id. A name already in use keeps its id and only gets the new material, so
// decals placed with that type stay valid.
int LUA_addDecalType(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addDecalType");
    if (!served)
        return refuse(state, "No server is running");
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING || lua_type(state, 2) != LUA_TSTRING)
        return refuse(state, "Expected addDecalType(name, materialPath)");
    // The bytes belong to Lua and are only guaranteed while the strings are on the stack, so both
    // are copied before the stack is emptied.
    size_t nameLength = 0, pathLength = 0;
    char const* nameBytes = lua_tolstring(state, 1, &nameLength);
    char const* pathBytes = lua_tolstring(state, 2, &pathLength);
    std::string name(nameBytes, nameLength), path(pathBytes, pathLength);
    lua_settop(state, 0);
    if (name.empty() || name.size() > 255) {
        error("A decal type's name has to be 1 to 255 characters");
        return 0;
    }
    if (path.size() > 255 || !isPathInsideGameFolder(path)) {
        error("A decal type's material has to be a relative path inside the game folder, 255 characters at most: " +
              escapeForLog(path));
        return 0;
    }
    // With an error_code the check does not throw on a file system error; it gives false, and the
    // path is reported as missing.
    std::error_code problem;
    if (!std::filesystem::is_regular_file(path, problem)) {
        error("Decal material " + escapeForLog(path) + " doesn't exist");
        return 0;
    }
    std::vector<ServerProgramData::DecalType>& types = served->decalTypes;
    auto existing = std::find_if(types.rbegin(), types.rend(),
                                 [&name](ServerProgramData::DecalType const& type) { return type.name == name; });
    size_t id = 0;
    if (existing != types.rend()) {
        // Turns the reverse iterator into a forward index. With three types and a match at index
        // 1, rend() - existing is 2, and minus 1 gives 1.
        id = static_cast<size_t>(types.rend() - existing) - 1;
        types[id].material = path;
    } else {
        // The limit applies to new names only; an existing type can still change its material when
        // the list is full.
        if (types.size() >= maxTypes) {
            error("Too many decal types");
            return 0;
        }
        id = types.size();
        types.push_back({name, path});
    }
    broadcast(state, server::makeDecalTypePacket(static_cast<uint16_t>(id), types[id]),
              network::PacketChannel::handshake);
    lua_pushinteger(state, static_cast<lua_Integer>(id));
    return 1;
}

int LUA_addDecal(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addDecal");
    if (!served)
        return refuse(state, "No server is running");
    int const count = lua_gettop(state);
    // From here on `fits` short-circuits, so later checks never run on a call that has already
    // failed.
    bool fits = count >= 7 && count <= 10 && isTypeArgument(state, 1);
    for (int index = 2; fits && index <= 7; index++)
        fits = lua_type(state, index) == LUA_TNUMBER;
    // The optional arguments accept nil as a placeholder, so a script can give a roll while
    // leaving out size and brick.
    if (fits && count >= 8)
        fits = lua_isnoneornil(state, 8) || lua_type(state, 8) == LUA_TNUMBER;
    if (fits && count >= 9)
        fits = lua_isnoneornil(state, 9) || lua_type(state, 9) == LUA_TTABLE;
    if (fits && count >= 10)
        fits = lua_isnoneornil(state, 10) || lua_type(state, 10) == LUA_TNUMBER;
    if (!fits)
        return refuse(state, addDecalUsage);

    WorldDecal decal;
    if (!findType(state, 1, decal.type)) {
        lua_settop(state, 0);
        return 0;
    }
    for (int axis = 0; axis < 3; axis++) {
        decal.position[axis] = numberToFloat(lua_tonumber(state, 2 + axis));
        decal.normal[axis] = numberToFloat(lua_tonumber(state, 5 + axis));
    }
    decal.size = count >= 8 && !lua_isnil(state, 8) ? numberToFloat(lua_tonumber(state, 8)) : 1.0f;
    // A given roll is stored as it is, without wrapping it into one turn; only NaN and infinity
    // are refused.
    if (count == 10 && !lua_isnil(state, 10)) {
        decal.roll = numberToFloat(lua_tonumber(state, 10));
        if (!std::isfinite(decal.roll))
            return refuse(state, addDecalUsage);
    } else {
        // Rounding in float can make the distribution return its upper bound, which is the same
        // angle as 0 and is stored as 0.
        decal.roll = std::uniform_real_distribution<float>(0.0f, fullTurn)(rollGenerator());
        if (decal.roll >= fullTurn)
            decal.roll = 0.0f;
    }
    decal.brick = -1;
    if (count >= 9 && !lua_isnil(state, 9)) {
        bricks::BrickHolder* store = serverBricks(state);
        bricks::Brick* brick = nullptr;
        if (store) {
            // The brick is copied to the top of the stack for popObject, since a roll in slot 10
            // may lie above it.
            lua_pushvalue(state, 9);
            brick = popObject(state, *store);
        } else {
            error("Expected a brick");
        }
        if (!brick) {
            lua_settop(state, 0);
            return 0;
        }
        decal.brick = static_cast<int32_t>(brick->id);
    }
    lua_settop(state, 0);

    // One sum tests all three coordinates, as a NaN or infinity in any of them makes it
    // non-finite. The length test likewise rejects NaN normals, and its lower bound keeps the
    // division below from blowing up.
    float length = glm::length(decal.normal);
    float positionSum = decal.position.x + decal.position.y + decal.position.z;
    if (!std::isfinite(length) || length < 0.0001f || !std::isfinite(positionSum)) {
        error("A decal needs a real position, and a normal that isn't zero");
        return 0;
    }
    decal.normal /= length;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too.
    if (!(decal.size > 0.0f) || decal.size > 64.0f) {
        error("A decal's size has to be above 0 and no more than 64 studs");
        return 0;
    }
    served->decals.push_back(decal);
    trimToMaximum(*served);
    served->newDecals.push_back(decal);
    return 0;
}

// An explicit nil counts as no argument and clears everything. A type that cannot be found clears
// nothing and sends nothing.
int LUA_clearDecals(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) clearDecals");
    if (!served)
        return refuse(state, "No server is running");
    int const count = lua_gettop(state);
    bool all = count == 0 || (count == 1 && lua_isnil(state, 1));
    uint16_t id = 0;
    if (!all) {
        if (count != 1 || !isTypeArgument(state, 1))
            return refuse(state, "Expected clearDecals() or clearDecals(type)");
        if (!findType(state, 1, id)) {
            lua_settop(state, 0);
            return 0;
        }
    }
    lua_settop(state, 0);
    auto clearedHere = [all, id](WorldDecal const& decal) { return all || decal.type == id; };
    std::deque<WorldDecal>& decals = served->decals;
    decals.erase(std::remove_if(decals.begin(), decals.end(), clearedHere), decals.end());
    // The queue of new decals is filtered as well; otherwise a decal placed just before the clear
    // would remain queued after it.
    std::vector<WorldDecal>& fresh = served->newDecals;
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(), clearedHere), fresh.end());
    network::DecalMessage message;
    message.form = all ? network::DecalMessage::clearAll : network::DecalMessage::clearType;
    message.typeId = id;
    broadcast(state, message.write(), network::PacketChannel::bricks);
    return 0;
}

// Takes a number only, not a numeric string. Fractions are cut off after clamping: 99.9 becomes
// 99, -5 becomes 0 and 70000 becomes 65535.
int LUA_setMaxDecals(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setMaxDecals");
    if (!served)
        return refuse(state, "No server is running");
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TNUMBER || !std::isfinite(lua_tonumber(state, 1)))
        return refuse(state, "Expected setMaxDecals(amount)");
    // Clamped while still a double: only a value in range is made an integer.
    double amount = std::clamp(lua_tonumber(state, 1), 0.0, double(mostDecals));
    lua_settop(state, 0);
    served->maxDecals = static_cast<uint32_t>(amount);
    // Lowering the limit takes effect at once on the kept decals instead of waiting for the next
    // addDecal.
    trimToMaximum(*served);
    served->maxDecalsChanged = true;
    return 0;
}

// Ignores any arguments and gives 0 when no server is running, without logging an error.
int LUA_getMaxDecals(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    lua_pushinteger(state, served ? served->maxDecals : 0);
    return 1;
}

// Counts the kept decals, so the result drops when old ones are trimmed or cleared.
int LUA_getNumDecals(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    lua_pushinteger(state, served ? static_cast<lua_Integer>(served->decals.size()) : 0);
    return 1;
}

} // namespace

// The same seed followed by the same addDecal calls gives the same rolls again; calls with an
// explicit roll draw nothing from the generator.
void seedDecalRolls(uint32_t seed) { rollGenerator().seed(seed); }

// The handlers have internal linkage, so this table is how they reach Lua; the null pair marks its
// end.
void registerDecalFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"addDecalType", LUA_addDecalType},
        {"addDecal", LUA_addDecal},
        {"clearDecals", LUA_clearDecals},
        {"setMaxDecals", LUA_setMaxDecals},
        {"getMaxDecals", LUA_getMaxDecals},
        {"getNumDecals", LUA_getNumDecals},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
