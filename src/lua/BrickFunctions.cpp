// The brick globals of scripts and the brick method table.
#include "lua/BrickFunctions.h"

#include <cmath>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/Logger.h"
#include "lua/BrickAttachmentMethods.h"
#include "lua/BrickHolderLua.h"
#include "lua/BuildFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

using bricks::Brick;

namespace {

constexpr char const* sizeMessage = "Brick width, height, and length must be between 1 and 255";
constexpr char const* angleMessage = "Brick angleID must be between 0 and 3";
constexpr char const* lockMessage = "Can't add a brick while bricks are locked, see setBricksLocked";

// lua_tonumber answers 0 for a value that is not a number and cannot be read as one, so nil or a
// table counts as 0 here and raises no error. A numeric string such as "12" is read as 12. Callers
// therefore rely on the range checks that follow: a nil width becomes 0 and is refused, while a
// nil x means cell 0.
double numberAt(lua_State* state, int index) { return lua_tonumber(state, index); }

// [-n, +1, -] Empties the stack and answers one nil.
int pushNil(lua_State* state) {
    lua_settop(state, 0);
    lua_pushnil(state);
    return 1;
}

// [-n, +1, -] The brick's table, or nil for no brick; the stack holds only the result.
int pushBrickOrNil(lua_State* state, Brick const* brick) {
    // The brick is a C++ pointer and not a stack slot, so the arguments can go before the result
    // is pushed. A brick that is not null came out of the store, which is why the store is
    // dereferenced below without a test.
    lua_settop(state, 0);
    if (brick)
        pushObject(state, *serverBricks(state), brick);
    else
        lua_pushnil(state);
    return 1;
}

// The angle of an optional argument (0 when absent); false when it is outside 0 to 3.
bool angleArgument(lua_State* state, int index, uint8_t& angle) {
    // Stays 0 when the call has fewer arguments than index. A fraction is cut toward zero before
    // the check, so 3.9 gives 3 and -0.5 gives 0, while 4 and -1 are refused.
    long long value = 0;
    if (lua_gettop(state) >= index && !truncatedInRange(numberAt(state, index), 0, 3, value))
        return false;
    angle = static_cast<uint8_t>(value);
    return true;
}

// The floors of three number arguments as a grid cell; false when any does not fit.
bool cellArguments(lua_State* state, int first, int32_t& x, int32_t& y, int32_t& z) {
    // Floors instead of truncating, so that -0.5 falls in cell -1 and not in cell 0 together with
    // 0.5. The first coordinate that does not fit stops the chain, leaving the later ones
    // unwritten, so callers drop all three on false.
    return flooredInt32(numberAt(state, first), x) && flooredInt32(numberAt(state, first + 1), y) &&
           flooredInt32(numberAt(state, first + 2), z);
}

// [-n, +1, -] Plants the record unless the store is locked; the new brick or nil.
int plant(lua_State* state, Brick const& record) {
    // Everything needed is already in the record, so callers must read their arguments before this
    // call. They must also have checked that there is a store, as it is used here without a test.
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    if (store->locked) {
        error(lockMessage);
        return pushNil(state);
    }
    // A null from the store becomes nil, so a script sees a refused brick and a locked store
    // alike; the locked store also logs its message.
    return pushBrickOrNil(state, store->add(record));
}

} // namespace

// Null when the state has no server data or the server has no brick store, so callers test the
// result before using it.
bricks::BrickHolder* serverBricks(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->bricks : nullptr;
}

Brick* brickArgument(lua_State* state) {
    bricks::BrickHolder* store = serverBricks(state);
    if (!store || lua_gettop(state) < 1) {
        error("Expected a brick");
        return nullptr;
    }
    // popObject works on the top of the stack, so it is given a copy and the method's arguments
    // keep their places.
    lua_pushvalue(state, 1);
    return popObject(state, *store);
}

uint8_t colorByteFromScript(double component) {
    // Scales 0 to 1 onto 0 to 255, the added half rounding to the nearest when the cast cuts the
    // fraction: 0.5 gives 127.5 + 0.5 = 128.
    double value = component * 255.0 + 0.5;
    // Converting NaN or a value outside the byte's range would be undefined behaviour, so these
    // cases are settled before the cast. NaN needs its own test because it compares false with
    // everything.
    if (std::isnan(value) || value < 0)
        return 0;
    // Full intensity ends here too: 1.0 gives 255.5, which is above 255.
    if (value > 255)
        return 255;
    return static_cast<uint8_t>(value);
}

glm::u8vec4 colorArguments(lua_State* state, int first) {
    glm::u8vec4 color;
    for (int i = 0; i < 4; i++)
        color[i] = colorByteFromScript(numberAt(state, first + i));
    return color;
}

bool truncatedInRange(double value, double low, double high, long long& out) {
    // NaN would slip through the comparisons below, since both are false for it.
    if (!std::isfinite(value))
        return false;
    double whole = std::trunc(value);
    if (whole < low || whole > high)
        return false;
    out = static_cast<long long>(whole);
    return true;
}

bool flooredInt32(double value, int32_t& out) {
    if (!std::isfinite(value))
        return false;
    double whole = std::floor(value);
    // Both limits are exact as doubles, and comparing before the cast keeps the conversion
    // defined. The floor is what is tested, so 2147483647.5 still fits.
    if (whole < -2147483648.0 || whole > 2147483647.0)
        return false;
    out = static_cast<int32_t>(whole);
    return true;
}

int LUA_addBrick(lua_State* state) {
    LogScope scope("(LUA) addBrick");
    int count = lua_gettop(state);
    if (count != 10 && count != 11)
        return refuse(state, "Expected 10 or 11 arguments addBrick(x, y, z, width, height, length, r, g, b, a[, "
                             "angleID])");
    // Width, height and length are arguments 4 to 6, the colour is 7 to 10 and the optional angle
    // is 11. They are kept wide until checked, so 256 is refused and does not wrap to 0.
    long long sizes[3] = {};
    for (int i = 0; i < 3; i++)
        if (!truncatedInRange(numberAt(state, 4 + i), 1, 255, sizes[i]))
            return refuse(state, sizeMessage);
    Brick record;
    if (!angleArgument(state, 11, record.angle))
        return refuse(state, angleMessage);
    // Tested here because plant uses the store without looking.
    if (!serverBricks(state))
        return refuse(state, "bricks BrickHolder is null");
    // A cell no 32-bit grid can hold is outside the world: the store would refuse it too.
    if (!cellArguments(state, 1, record.x, record.y, record.z))
        return pushNil(state);
    record.width = static_cast<uint8_t>(sizes[0]);
    record.height = static_cast<uint8_t>(sizes[1]);
    record.length = static_cast<uint8_t>(sizes[2]);
    record.color = colorArguments(state, 7);
    return plant(state, record);
}

int LUA_addSpecialBrick(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addSpecialBrick");
    int count = lua_gettop(state);
    std::string typeName;
    if ((count != 8 && count != 9) || !readText(state, 4, typeName))
        return refuse(state, "Expected 8 or 9 arguments addSpecialBrick(x, y, z, typeName, r, g, b, a[, angleID])");
    // Must come before the type lookup, which reads the catalogue through served.
    if (!serverBricks(state) || !served)
        return refuse(state, "bricks BrickHolder is null");
    int index = served->brickTypes.findSpecial(typeName);
    if (index < 0)
        return refuse(state, "No special brick type named " + typeName);
    Brick record;
    if (!angleArgument(state, 9, record.angle))
        return refuse(state, angleMessage);
    if (!cellArguments(state, 1, record.x, record.y, record.z))
        return pushNil(state);
    // The record holds the catalogue index plus one, so the first special type is stored as 1 and
    // 0 never stands for a special type. The size fields are left as a new Brick has them, since
    // the script gives none.
    record.type = static_cast<uint16_t>(index + 1);
    record.color = colorArguments(state, 5);
    return plant(state, record);
}

namespace {

// [-n, +1, -] Empties the stack and answers a count the server's brick store gives (0 without one).
template <typename Count>
int pushStoreCount(lua_State* state, Count count) {
    // Any arguments are ignored. The cast below gives Lua an integer whatever type the count has.
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    lua_pushinteger(state, store ? static_cast<lua_Integer>(count(*store)) : 0);
    return 1;
}

} // namespace

int LUA_getNumBricks(lua_State* state) {
    return pushStoreCount(state, [](bricks::BrickHolder const& store) { return store.size(); });
}

int LUA_getBrickChanges(lua_State* state) {
    return pushStoreCount(state, [](bricks::BrickHolder const& store) { return store.changeCount(); });
}

int LUA_getBrickIdx(lua_State* state) {
    LogScope scope("(LUA) getBrickIdx");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument getBrickIdx(index)");
    bricks::BrickHolder* store = serverBricks(state);
    long long index = 0;
    // The size becomes a double before 1 is taken off, so an empty store gives the range 0 to -1,
    // which refuses every index, where an unsigned size would wrap. With three bricks, 0 to 2 are
    // taken.
    if (!store || !truncatedInRange(numberAt(state, 1), 0, static_cast<double>(store->size()) - 1, index))
        return refuse(state, "Brick index out of range");
    return pushBrickOrNil(state, store->getBricks()[static_cast<size_t>(index)].get());
}

int LUA_getNumNamedBricks(lua_State* state) {
    LogScope scope("(LUA) getNumNamedBricks");
    // The type is compared exactly, so a number is refused and not converted to a name.
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, "Expected 1 argument getNumNamedBricks(name)");
    std::string name;
    // The name is copied out before the stack is emptied, as Lua may free a string that nothing
    // holds any more.
    readText(state, 1, name);
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    lua_pushinteger(state, store ? static_cast<lua_Integer>(store->numNamed(name)) : 0);
    return 1;
}

int LUA_getNamedBrickIdx(lua_State* state) {
    LogScope scope("(LUA) getNamedBrickIdx");
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, "Expected 2 arguments getNamedBrickIdx(name, index)");
    std::string name;
    readText(state, 1, name);
    bricks::BrickHolder* store = serverBricks(state);
    long long index = 0;
    Brick* brick = nullptr;
    // A name no brick has counts 0, so the range is empty and getNamed is not called. That, a
    // missing store and a null answer all leave brick null and share one message.
    if (store && truncatedInRange(numberAt(state, 2), 0, static_cast<double>(store->numNamed(name)) - 1, index))
        brick = store->getNamed(name, static_cast<size_t>(index));
    if (!brick)
        return refuse(state, "Named brick index out of range");
    return pushBrickOrNil(state, brick);
}

int LUA_getBrickId(lua_State* state) {
    LogScope scope("(LUA) getBrickId");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument getBrickId(id)");
    bricks::BrickHolder* store = serverBricks(state);
    long long id = 0;
    // The upper limit is the largest 32-bit unsigned value, so the cast below loses nothing. An id
    // out of range answers nil without a message, just like one the store does not find.
    if (!store || !truncatedInRange(numberAt(state, 1), 0, 4294967295.0, id))
        return pushNil(state);
    return pushBrickOrNil(state, store->find(static_cast<unsigned>(id)));
}

int LUA_getBrickAt(lua_State* state) {
    LogScope scope("(LUA) getBrickAt");
    if (lua_gettop(state) != 3)
        return refuse(state, "Expected 3 arguments getBrickAt(x, y, z)");
    bricks::BrickHolder* store = serverBricks(state);
    int32_t x = 0, y = 0, z = 0;
    // The coordinates are floored as addBrick floors them, so a fractional position means the same
    // cell in both.
    if (!store || !cellArguments(state, 1, x, y, z))
        return pushNil(state);
    return pushBrickOrNil(state, store->getAt(x, y, z));
}

int LUA_clearAllBricks(lua_State* state) {
    lua_settop(state, 0);
    if (bricks::BrickHolder* store = serverBricks(state))
        store->clear();
    return 0;
}

luaL_Reg* getBrickFunctions(lua_State* state) {
    // The closing null pair marks the end of the list, so new globals go above it.
    static luaL_Reg const globals[] = {
        {"addBrick", LUA_addBrick},
        {"addSpecialBrick", LUA_addSpecialBrick},
        {"getNumBricks", LUA_getNumBricks},
        {"getBrickIdx", LUA_getBrickIdx},
        {"getNumNamedBricks", LUA_getNumNamedBricks},
        {"getNamedBrickIdx", LUA_getNamedBrickIdx},
        {"getBrickId", LUA_getBrickId},
        {"getBrickAt", LUA_getBrickAt},
        {"clearAllBricks", LUA_clearAllBricks},
        {"saveBuild", LUA_saveBuild},
        {"keepSave", LUA_keepSave},
        {"getBrickChanges", LUA_getBrickChanges},
        {"saveBuildPicture", LUA_saveBuildPicture},
        {"loadQvlSave", LUA_loadQvlSave},
        {"loadBlocklandSave", LUA_loadBlocklandSave},
        {"addBlocklandLight", LUA_addBlocklandLight},
        {"addBlocklandEmitter", LUA_addBlocklandEmitter},
        {nullptr, nullptr},
    };
    registerGlobals(state, globals);

    // A vector, because the attachment methods are appended to it before the final size is known.
    std::vector<luaL_Reg> methods = {
        {"getPosition", LUA_brickGetPosition},
        {"getDimensions", LUA_brickGetDimensions},
        {"getAngleID", LUA_brickGetAngleID},
        {"getColor", LUA_brickGetColor},
        {"setColor", LUA_brickSetColor},
        {"isColliding", LUA_brickIsColliding},
        {"setColliding", LUA_brickSetColliding},
        {"getOwner", LUA_brickGetOwner},
        {"getName", LUA_brickGetName},
        {"setName", LUA_brickSetName},
        {"remove", LUA_brickRemove},
        {"isSpecial", LUA_brickIsSpecial},
        {"getTypeName", LUA_brickGetTypeName},
        {"getMaterial", LUA_brickGetMaterial},
        {"setMaterial", LUA_brickSetMaterial},
        {"getPrint", LUA_brickGetPrint},
        {"setPrint", LUA_brickSetPrint},
        {"canPrint", LUA_brickCanPrint},
        {"isVehicleSpawn", LUA_brickIsVehicleSpawn},
    };
    // The attachment methods (music, light, emitter, vehicle and item spawns) live with the
    // attachments.
    appendBrickAttachmentMethods(methods);

    // The vector dies with this call, so the entries are copied to an array on the heap that
    // outlives it and passes to the caller. The extra element holds the null pair that ends a
    // luaL_Reg list; the appended methods bring none.
    auto* table = new luaL_Reg[methods.size() + 1];
    for (size_t i = 0; i < methods.size(); i++)
        table[i] = methods[i];
    table[methods.size()] = {nullptr, nullptr};
    return table;
}

} // namespace qvl::lua
