/*
 * Lets server scripts place static objects and then find, inspect, change or destroy them through
 * Lua. The objects live in the registry of the running server's data, which is looked up again on
 * each call. A method checks its argument count and the registry, reads its other arguments while
 * they are still on the stack, and only then calls popStatic, which cuts the stack down to the
 * object. Mesh colours and highlights go out at once as packets, while friction and restitution go
 * to the physics body and raise a flag on the object.
 */
#include "lua/StaticObjectMethods.h"

#include <algorithm>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "graphics/ModelInstance.h"
#include "lua/ClientLua.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/RegistryLookups.h"
#include "lua/ScriptPackets.h"
#include "server/ServerProgramData.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsLimits.h"
#include "simulation/StaticObject.h"

namespace qvl::lua {

using simulation::StaticObject;

namespace {

// Null when the state has no server data or that data has no registry. popStatic uses the result
// unchecked, so a method has to pass methodCall, or test this itself, before it takes its object.
simulation::ObjHolder<StaticObject>* staticRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->statics : nullptr;
}

// The object of a method from the top of the stack, which must be argument 1 alone; empty after
// the reader's line and the kind's own.
std::shared_ptr<StaticObject> popStatic(lua_State* state) {
    // Drops the arguments after the object so that it is on top for popObject. Whatever else the
    // method needs from the stack must have been read by now.
    lua_settop(state, 1);
    auto object = popObject(state, *staticRegistry(state));
    if (!object)
        error("Invalid static object passed, was it deleted already?");
    return object;
}

// A method of exactly `count` values: the count, then the registry. False after the message.
bool methodCall(lua_State* state, int count, char const* usage, char const* noRegistry = "statics ObjHolder is null") {
    // The object of a colon call counts as argument 1, so static:setFriction(0.5) arrives here
    // with two values.
    if (lua_gettop(state) != count) {
        refuse(state, usage);
        return false;
    }
    if (!staticRegistry(state)) {
        refuse(state, noRegistry);
        return false;
    }
    return true;
}

// setFriction and setRestitution: one finite number, clamped to 0..10.
std::shared_ptr<StaticObject> objectAndSurfaceValue(lua_State* state, char const* usage, float& value) {
    if (!methodCall(state, 2, usage))
        return nullptr;
    // Infinities and NaN have to be refused before the clamp: infinity would turn into 10, and NaN
    // compares false with both bounds and would pass through unchanged.
    if (!finiteFloatAt(state, 2, value)) {
        refuse(state, usage);
        return nullptr;
    }
    // A script's -1 becomes 0 and 25 becomes 10; neither counts as a wrong call.
    value = std::clamp(value, 0.0f, 10.0f);
    return popStatic(state);
}

// The client of an optional last argument: false after the message when it is no player.
bool optionalClient(lua_State* state, int withClient, char const* invalid,
                    std::shared_ptr<network::JoinedClient>& client) {
    // Without the extra argument the call is valid and client stays empty, which the callers take
    // to mean everyone. An explicit nil still counts towards lua_gettop, so it is read as a client
    // and not as left out.
    if (lua_gettop(state) != withClient)
        return true;
    // As the last argument the client is on top of the stack, so it has to be taken first; the
    // arguments below it keep their indexes.
    client = popClientLua(state);
    if (!client)
        refuse(state, invalid);
    return client != nullptr;
}

} // namespace

// Checks the arguments first, then the server, then the type against that server's list, so a call
// that fails any check creates nothing.
int LUA_createStatic(lua_State* state) {
    LogScope scope("(LUA) createStatic");
    char const* usage = "Expected 4 arguments createStatic(typeID, x, y, z)";
    if (lua_gettop(state) != 4)
        return refuse(state, usage);
    long long typeId = int32At(state, 1);
    // Far beyond the world a static's box overflows the contact sums of whatever touches it.
    float position[3];
    if (!boundedVectorAt(state, 2, position, simulation::PhysicsLimits::worldExtent))
        return refuse(state, usage);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    // A registry that is not null also shows that pd is not null, as both come from the same
    // server data.
    if (!staticRegistry(state))
        return refuse(state, "statics ObjHolder is null");
    // The id is an index into the type list that dynamics use too: with five types, 0 to 4 are
    // valid.
    if (typeId < 0 || static_cast<unsigned long long>(typeId) >= pd->dynamicTypes.size())
        return refuse(state, "typeID out of range");
    // Bullet's quaternion takes x, y, z, w, so this is the identity rotation.
    auto object = pd->statics->create(pd->world, pd->dynamicTypes[static_cast<size_t>(typeId)],
                                      btVector3(position[0], position[1], position[2]), btQuaternion(0, 0, 0, 1));
    pushObject(state, *pd->statics, object);
    return 1;
}

int LUA_getStaticId(lua_State* state) {
    LogScope scope("(LUA) getStaticId");
    return pushObjectById(state, staticRegistry(state), "getStaticId", "static", "statics");
}

int LUA_getStaticIdx(lua_State* state) {
    LogScope scope("(LUA) getStaticIdx");
    return pushObjectByIndex(state, staticRegistry(state), "getStaticIdx", "static", "statics");
}

int LUA_getNumStatics(lua_State* state) {
    LogScope scope("(LUA) getNumStatics");
    return pushObjectCount(state, staticRegistry(state), "getNumStatics", "statics");
}

// destroy(): out of the registry and, once the object goes, out of the physics world.
int LUA_staticDestroy(lua_State* state) {
    LogScope scope("(LUA) static:destroy");
    if (!methodCall(state, 1, "Expected 1 argument static:destroy()", "static ObjHolder is null"))
        return 0;
    // The local shared pointer keeps the object alive until the registry's destroy has returned.
    // An object that cannot be found has already been reported by popStatic.
    if (auto object = popStatic(state))
        staticRegistry(state)->destroy(object);
    return 0;
}

// getPosition() -> x, y, z
int LUA_staticGetPosition(lua_State* state) {
    LogScope scope("(LUA) static:getPosition");
    if (!methodCall(state, 1, "Expected 1 arguments static:getPosition()"))
        return 0;
    auto object = popStatic(state);
    if (!object)
        return 0;
    btVector3 position = object->getPosition();
    lua_pushnumber(state, position.x());
    lua_pushnumber(state, position.y());
    lua_pushnumber(state, position.z());
    return 3;
}

// getRotation() -> w, x, y, z
int LUA_staticGetRotation(lua_State* state) {
    LogScope scope("(LUA) static:getRotation");
    if (!methodCall(state, 1, "Expected 1 arguments static:getRotation()"))
        return 0;
    auto object = popStatic(state);
    if (!object)
        return 0;
    // Bullet's constructor takes w last, but scripts get it first, so a static as createStatic
    // makes it gives 1, 0, 0, 0.
    btQuaternion rotation = object->getBody()->getWorldTransform().getRotation();
    lua_pushnumber(state, rotation.w());
    lua_pushnumber(state, rotation.x());
    lua_pushnumber(state, rotation.y());
    lua_pushnumber(state, rotation.z());
    return 4;
}

int LUA_staticGetFriction(lua_State* state) {
    LogScope scope("(LUA) static:getFriction");
    if (!methodCall(state, 1, "Expected 1 arguments static:getFriction()"))
        return 0;
    auto object = popStatic(state);
    if (!object)
        return 0;
    // Read from the physics body, so scripts see the clamped value: after setFriction(25) this
    // gives 10.
    lua_pushnumber(state, object->getBody()->getFriction());
    return 1;
}

int LUA_staticGetRestitution(lua_State* state) {
    LogScope scope("(LUA) static:getRestitution");
    if (!methodCall(state, 1, "Expected 1 arguments static:getRestitution()"))
        return 0;
    auto object = popStatic(state);
    if (!object)
        return 0;
    lua_pushnumber(state, object->getBody()->getRestitution());
    return 1;
}

// setFriction(friction): clamped to 0..10, sent in the next update record.
int LUA_staticSetFriction(lua_State* state) {
    LogScope scope("(LUA) static:setFriction");
    float value = 0;
    auto object = objectAndSurfaceValue(state, "Expected 2 arguments static:setFriction(friction)", value);
    if (!object)
        return 0;
    // The body takes the value at once for the server's own simulation; the flag marks it as still
    // to be sent to the players.
    object->getBody()->setFriction(value);
    object->frictionChanged = true;
    return 0;
}

// setRestitution(restitution): clamped to 0..10, sent in the next update record.
int LUA_staticSetRestitution(lua_State* state) {
    LogScope scope("(LUA) static:setRestitution");
    float value = 0;
    auto object = objectAndSurfaceValue(state, "Expected 2 arguments static:setRestitution(restitution)", value);
    if (!object)
        return 0;
    object->getBody()->setRestitution(value);
    object->restitutionChanged = true;
    return 0;
}

// setMeshColor(meshName, r, g, b, a): the mesh of that exact name; packet 12 to every player.
int LUA_staticSetMeshColor(lua_State* state) {
    LogScope scope("(LUA) static:setMeshColor");
    if (!methodCall(state, 6, "Expected 6 arguments static:setMeshcolor(meshName,r,g,b,a)"))
        return 0;
    // With a null flag pointer lua_tonumberx gives 0 for a value that is no number, so such a
    // component counts as 0 and the call goes on. The colour and the mesh name are both read
    // before popStatic removes them from the stack.
    glm::vec4 colour(lua_tonumberx(state, 3, nullptr), lua_tonumberx(state, 4, nullptr),
                     lua_tonumberx(state, 5, nullptr), lua_tonumberx(state, 6, nullptr));
    std::string mesh;
    if (!readText(state, 2, mesh))
        return refuse(state, "Invalid mesh name passed");
    if (auto object = popStatic(state))
        broadcastPacket(state, object->setMeshColor(mesh, colour));
    return 0;
}

// setHighlight(r, g, b, a, thickness[, client]): for everyone, or for that player alone without
// changing the shared highlight. Packet 15.
int LUA_staticSetHighlight(lua_State* state) {
    LogScope scope("(LUA) static:setHighlight");
    int top = lua_gettop(state);
    // Six values are the object, four colour components and the thickness; a seventh is the
    // client.
    if (top != 6 && top != 7)
        return refuse(state, "Expected 6 or 7 arguments static:setHighlight(r,g,b,a,thickness[,client])");
    if (!staticRegistry(state))
        return refuse(state, "statics ObjHolder is null");
    std::shared_ptr<network::JoinedClient> client;
    if (!optionalClient(state, 7, "Invalid client passed to static:setHighlight", client))
        return 0;
    glm::vec4 colour(lua_tonumberx(state, 2, nullptr), lua_tonumberx(state, 3, nullptr),
                     lua_tonumberx(state, 4, nullptr), lua_tonumberx(state, 5, nullptr));
    auto thickness = static_cast<float>(lua_tonumberx(state, 6, nullptr));
    auto object = popStatic(state);
    if (!object)
        return 0;
    // Built from the arguments and not from the object's stored highlight, so it can go to one
    // client without touching what the others see.
    std::string packet = object->makeHighlightPacket(colour, thickness);
    if (client) {
        sendPacket(*client, packet);
        return 0;
    }
    object->setHighlight(colour, thickness);
    broadcastPacket(state, packet);
    return 0;
}

// clearHighlight([client]): no highlight for everyone, or that player back to the shared one.
int LUA_staticClearHighlight(lua_State* state) {
    LogScope scope("(LUA) static:clearHighlight");
    int top = lua_gettop(state);
    if (top != 1 && top != 2)
        return refuse(state, "Expected 1 or 2 arguments static:clearHighlight([client])");
    if (!staticRegistry(state))
        return refuse(state, "statics ObjHolder is null");
    std::shared_ptr<network::JoinedClient> client;
    if (!optionalClient(state, 2, "Invalid client passed to static:clearHighlight", client))
        return 0;
    auto object = popStatic(state);
    if (!object)
        return 0;
    // Zero colour and zero thickness stand for no highlight. Everyone gets them when no client is
    // named, and a named client gets them when the object has no model instance to ask for the
    // shared highlight.
    glm::vec4 colour(0.0f);
    float thickness = 0.0f;
    if (client) {
        if (object->modelInstance)
            object->modelInstance->getHighlight(colour, thickness);
        sendPacket(*client, object->makeHighlightPacket(colour, thickness));
        return 0;
    }
    object->setHighlight(colour, thickness);
    broadcastPacket(state, object->makeHighlightPacket(colour, thickness));
    return 0;
}

// setColliding(bool): a non-colliding object stays in the world and bodies pass through it.
int LUA_staticSetColliding(lua_State* state) {
    LogScope scope("(LUA) static:setColliding");
    if (!methodCall(state, 2, "Expected 2 arguments static:setColliding(bool)"))
        return 0;
    // Lua counts only nil and false as false, so setColliding(0) turns collisions on.
    bool colliding = lua_toboolean(state, 2);
    if (auto object = popStatic(state))
        object->setColliding(colliding);
    return 0;
}

// setHidden(bool): hidden for the players; it still collides.
int LUA_staticSetHidden(lua_State* state) {
    LogScope scope("(LUA) static:setHidden");
    if (!methodCall(state, 2, "Expected 2 arguments static:setHidden(bool)"))
        return 0;
    // Read before popStatic cuts the stack to the object. The number 0 is true here as well, so
    // setHidden(0) hides.
    bool hidden = lua_toboolean(state, 2);
    if (auto object = popStatic(state))
        object->setHiddenServer(hidden);
    return 0;
}

luaL_Reg* getStaticFunctions(lua_State* state) {
    static luaL_Reg const globals[] = {
        {"createStatic", LUA_createStatic},
        {"getStaticId", LUA_getStaticId},
        {"getStaticIdx", LUA_getStaticIdx},
        {"getNumStatics", LUA_getNumStatics},
        {nullptr, nullptr},
    };
    registerGlobals(state, globals);
    // Twelve methods and the empty entry that ends the list, so the size must grow with each
    // method added.
    return new luaL_Reg[13]{
        {"destroy", LUA_staticDestroy},
        {"getPosition", LUA_staticGetPosition},
        {"getRotation", LUA_staticGetRotation},
        {"getFriction", LUA_staticGetFriction},
        {"getRestitution", LUA_staticGetRestitution},
        {"setFriction", LUA_staticSetFriction},
        {"setRestitution", LUA_staticSetRestitution},
        {"setMeshColor", LUA_staticSetMeshColor},
        {"setHighlight", LUA_staticSetHighlight},
        {"clearHighlight", LUA_staticClearHighlight},
        {"setColliding", LUA_staticSetColliding},
        {"setHidden", LUA_staticSetHidden},
        {nullptr, nullptr},
    };
}

} // namespace qvl::lua
