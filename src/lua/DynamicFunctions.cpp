#include "lua/DynamicFunctions.h"

#include <cmath>
#include <memory>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/LuaArguments.h"
#include "network/ObjHolderLua.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"

namespace qvl::lua {

namespace {

// The Lua library's reading of a number argument: anything else reads as 0.
double numberAt(lua_State* state, int index) { return lua_tonumberx(state, index, nullptr); }

// The Lua library's reading of an integer argument, cut to 32 bits: a value without an exact
// integer value reads as 0.
long long typeIdAt(lua_State* state, int index) {
    return static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(state, index, nullptr)));
}

bool finite(double value) { return std::isfinite(value) && std::isfinite(static_cast<float>(value)); }

} // namespace

int LUA_newDynamicType(lua_State* state) {
    LogScope scope("(LUA) newDynamicType");
    if (lua_gettop(state) != 5)
        return refuse(state, "Expected 5 arguments newDynamicType(scriptName,modelFilePath,scaleX,scaleY,scaleZ)");
    double scale[3] = {numberAt(state, 3), numberAt(state, 4), numberAt(state, 5)};
    if (lua_type(state, 2) != LUA_TSTRING && lua_type(state, 2) != LUA_TNUMBER)
        return refuse(state, "Invalid model file path passed");
    if (lua_type(state, 1) != LUA_TSTRING && lua_type(state, 1) != LUA_TNUMBER)
        return refuse(state, "Invalid script name passed");
    // A zero, negative or endless scale gives Bullet a shape it cannot collide with sensibly.
    for (double component : scale)
        if (!finite(component) || component <= 0)
            return refuse(state, "newDynamicType: every scale component has to be a finite number above 0");
    std::string modelPath = lua_tostring(state, 2);
    std::string scriptName = lua_tostring(state, 1);
    lua_settop(state, 0);
    auto* pd = server::LUA_pd;
    if (!pd)
        return refuse(state, "newDynamicType: no server is running");

    auto type = std::make_shared<simulation::DynamicType>();
    auto id = static_cast<unsigned>(pd->dynamicTypes.size());
    type->serverSideLoad(modelPath, id, glm::vec3(scale[0], scale[1], scale[2]));
    type->scriptName = scriptName;
    pd->dynamicTypes.push_back(type);
    pd->netTypes.push_back(type);
    info("Added new dynamic type: " + scriptName);
    lua_pushinteger(state, static_cast<lua_Integer>(id));
    return 1;
}

int LUA_createDynamic(lua_State* state) {
    LogScope scope("(LUA) createDynamic");
    if (lua_gettop(state) != 4)
        return refuse(state, "Expected 4 arguments createDynamic(typeID, x, y, z)");
    long long typeId = typeIdAt(state, 1);
    double x = numberAt(state, 2), y = numberAt(state, 3), z = numberAt(state, 4);
    lua_settop(state, 0);
    auto* pd = server::LUA_pd;
    if (!pd || !pd->dynamics)
        return refuse(state, "dynamics ObjHolder is null");
    if (typeId < 0 || static_cast<unsigned long long>(typeId) >= pd->dynamicTypes.size())
        return refuse(state, "typeID out of range");
    if (!finite(x) || !finite(y) || !finite(z))
        return refuse(state, "createDynamic: the position has to be finite");
    auto dynamic = pd->dynamics->create(pd->dynamicTypes[static_cast<size_t>(typeId)],
                                        btVector3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)),
                                        btQuaternion(0, 0, 0, 1));
    pd->dynamics->pushLua(state, dynamic);
    return 1;
}

luaL_Reg* getDynamicFunctions(lua_State* state) {
    lua_pushcclosure(state, LUA_createDynamic, 0);
    lua_setglobal(state, "createDynamic");
    lua_pushcclosure(state, LUA_newDynamicType, 0);
    lua_setglobal(state, "newDynamicType");
    // The methods come with the dynamic kind.
    return new luaL_Reg[1]{{nullptr, nullptr}};
}

} // namespace qvl::lua
