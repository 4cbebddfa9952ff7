// The body and motion methods of dynamic tables: position, velocities, rotation, gravity,
// surface, mass, buoyancy and scale, the kind queries and destroy.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "graphics/Model.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptPackets.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/PhysicsLimits.h"

namespace qvl::lua {

using simulation::Dynamic;
using simulation::PhysicsLimits;

std::shared_ptr<Dynamic> popDynamicArgument(lua_State* state) {
    auto* pd = serverData(state);
    if (!pd || !pd->dynamics) {
        lua_settop(state, 0);
        error("dynamics ObjHolder is null");
        return nullptr;
    }
    auto dynamic = popObject(state, *pd->dynamics);
    if (!dynamic)
        error("Invalid dynamic object passed, was it deleted already?");
    return dynamic;
}

std::shared_ptr<Dynamic> popOnlyDynamic(lua_State* state, char const* usage) {
    if (lua_gettop(state) != 1) {
        refuse(state, usage);
        return nullptr;
    }
    return popDynamicArgument(state);
}

bool attachmentMeshIndex(simulation::Dynamic const& dynamic, std::string const& meshName, int& index) {
    index = -1;
    if (meshName.empty())
        return true;
    int found = dynamic.type && dynamic.type->model ? dynamic.type->model->getMeshIdx(meshName) : -1;
    if (found < 0 || found >= 255) {
        error("The dynamic's model has no mesh named " + meshName);
        return false;
    }
    index = found;
    return true;
}

bool finiteFloatAt(lua_State* state, int index, float& value) {
    double number = lua_tonumberx(state, index, nullptr);
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
        return false;
    value = static_cast<float>(number);
    return true;
}

bool finiteVectorAt(lua_State* state, int index, float (&values)[3]) {
    return finiteFloatAt(state, index, values[0]) && finiteFloatAt(state, index + 1, values[1]) &&
           finiteFloatAt(state, index + 2, values[2]);
}

bool boundedVectorAt(lua_State* state, int index, float (&values)[3], float bound) {
    return finiteVectorAt(state, index, values) && PhysicsLimits::within(values[0], bound) &&
           PhysicsLimits::within(values[1], bound) && PhysicsLimits::within(values[2], bound);
}

namespace {

// The dynamic of a method called with exactly `count` values whose other arguments have been
// read; empty after a logged refusal.
std::shared_ptr<Dynamic> takeDynamic(lua_State* state) {
    lua_settop(state, 1);
    return popDynamicArgument(state);
}

// A setter of three numbers, each of a size up to `bound`: the count and the numbers, then the
// dynamic.
std::shared_ptr<Dynamic> dynamicAndVector(lua_State* state, char const* usage, btVector3& out, float bound) {
    float values[3];
    if (lua_gettop(state) != 4 || !boundedVectorAt(state, 2, values, bound)) {
        refuse(state, usage);
        return nullptr;
    }
    out = btVector3(values[0], values[1], values[2]);
    return takeDynamic(state);
}

// A setter of one number: the count and the number (clamped to 0..10), then the dynamic.
std::shared_ptr<Dynamic> dynamicAndSurfaceValue(lua_State* state, char const* usage, float& out) {
    if (lua_gettop(state) != 2 || !finiteFloatAt(state, 2, out)) {
        refuse(state, usage);
        return nullptr;
    }
    out = std::clamp(out, 0.0f, 10.0f);
    return takeDynamic(state);
}

int pushVector(lua_State* state, btVector3 const& value) {
    lua_pushnumber(state, value.x());
    lua_pushnumber(state, value.y());
    lua_pushnumber(state, value.z());
    return 3;
}

} // namespace

// destroy()
int LUA_dynamicDestroy(lua_State* state) {
    LogScope scope("(LUA) dynamic:destroy");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:destroy()");
    if (!dynamic)
        return 0;
    auto* pd = serverData(state);
    // Every entry in every player's list goes: one left behind would keep the body alive as an
    // invisible collider that no script can reach.
    uint32_t id = dynamic->getID();
    for (auto const& player : pd->clients)
        std::erase_if(player->controlledDynamics,
                      [id](auto const& controlled) { return controlled && controlled->getID() == id; });
    if (dynamic->getKind() == 1) {
        auto item = std::static_pointer_cast<simulation::Item>(dynamic);
        if (auto owner = std::dynamic_pointer_cast<server::ClientData>(item->owner.lock()))
            owner->forgetItem(*item);
    }
    pd->dynamics->destroy(dynamic);
    return 0;
}

// getVelocity() -> x, y, z
int LUA_dynamicGetVelocity(lua_State* state) {
    LogScope scope("(LUA) dynamic:getVelocity");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getVelocity()");
    return dynamic ? pushVector(state, dynamic->getVelocity()) : 0;
}

// getPosition() -> x, y, z
int LUA_dynamicGetPosition(lua_State* state) {
    LogScope scope("(LUA) dynamic:getPosition");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getPosition()");
    return dynamic ? pushVector(state, dynamic->getPosition()) : 0;
}

// setPosition(x, y, z): only while the body is in the world; overrides a client's own state.
int LUA_dynamicSetPosition(lua_State* state) {
    LogScope scope("(LUA) dynamic:setPosition");
    btVector3 position;
    auto dynamic = dynamicAndVector(state, "Expected 4 arguments dynamic:setPosition(x,y,z)", position,
                                    PhysicsLimits::worldExtent);
    if (!dynamic || !dynamic->inWorld)
        return 0;
    dynamic->setPosition(position);
    dynamic->movedByScript = true;
    dynamic->activate();
    return 0;
}

// setVelocity(x, y, z): only while in the world; overrides a client's velocities.
int LUA_dynamicSetVelocity(lua_State* state) {
    LogScope scope("(LUA) dynamic:setVelocity");
    btVector3 velocity;
    auto dynamic = dynamicAndVector(state, "Expected 4 arguments dynamic:setVelocity(x,y,z)", velocity,
                                    PhysicsLimits::greatestSpeed);
    if (!dynamic || !dynamic->inWorld)
        return 0;
    dynamic->setVelocity(velocity);
    dynamic->pushedByScript = true;
    dynamic->activate();
    return 0;
}

// setAngularVelocity(x, y, z): only while in the world; overrides a client's own state.
int LUA_dynamicSetAngularVelocity(lua_State* state) {
    LogScope scope("(LUA) dynamic:setAngularVelocity");
    btVector3 velocity;
    auto dynamic = dynamicAndVector(state, "Expected 4 arguments dynamic:setAngularVelocity(x,y,z)", velocity,
                                    PhysicsLimits::greatestAngularSpeed);
    if (!dynamic || !dynamic->inWorld)
        return 0;
    dynamic->setAngularVelocity(velocity);
    dynamic->movedByScript = true;
    dynamic->activate();
    return 0;
}

// getAngularVelocity() -> x, y, z
int LUA_dynamicGetAngularVelocity(lua_State* state) {
    LogScope scope("(LUA) dynamic:getAngularVelocity");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getAngularVelocity()");
    return dynamic ? pushVector(state, dynamic->getAngularVelocity()) : 0;
}

// setAngularFactor(x, y, z): 1 turns freely about that axis, 0 not at all. A negative factor
// (the turn against the push) is refused like a large one: both make contacts add energy.
int LUA_dynamicSetAngularFactor(lua_State* state) {
    LogScope scope("(LUA) dynamic:setAngularFactor");
    btVector3 factor;
    auto dynamic = dynamicAndVector(state, "Expected 4 arguments dynamic:setAngularFactor(x,y,z)", factor,
                                    PhysicsLimits::greatestAngularFactor);
    if (!dynamic)
        return 0;
    if (factor.x() < 0 || factor.y() < 0 || factor.z() < 0)
        return refuse(state, "Expected 4 arguments dynamic:setAngularFactor(x,y,z)");
    dynamic->getBody()->setAngularFactor(factor);
    dynamic->activate();
    return 0;
}

// activate(): wakes the body while it is in the world.
int LUA_dynamicActivate(lua_State* state) {
    LogScope scope("(LUA) dynamic:activate");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:activate()");
    if (dynamic && dynamic->inWorld)
        dynamic->activate();
    return 0;
}

// isActive() -> false while the body sleeps or is not simulated
int LUA_dynamicIsActive(lua_State* state) {
    LogScope scope("(LUA) dynamic:isActive");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:isActive()");
    if (!dynamic)
        return 0;
    int activation = dynamic->getBody()->getActivationState();
    lua_pushboolean(state, activation != ISLAND_SLEEPING && activation != DISABLE_SIMULATION);
    return 1;
}

// getGravity() -> x, y, z
int LUA_dynamicGetGravity(lua_State* state) {
    LogScope scope("(LUA) dynamic:getGravity");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getGravity()");
    return dynamic ? pushVector(state, dynamic->getBody()->getGravity()) : 0;
}

// setGravity(x, y, z): this body's own gravity, sent to the players.
int LUA_dynamicSetGravity(lua_State* state) {
    LogScope scope("(LUA) dynamic:setGravity");
    btVector3 gravity;
    auto dynamic = dynamicAndVector(state, "Expected 4 arguments dynamic:setGravity(x,y,z)", gravity,
                                    PhysicsLimits::greatestGravity);
    if (!dynamic)
        return 0;
    dynamic->gravityChanged = true;
    dynamic->getBody()->setGravity(gravity);
    dynamic->activate();
    return 0;
}

// setRestitution(restitution): clamped to 0..10.
int LUA_dynamicSetRestitution(lua_State* state) {
    LogScope scope("(LUA) dynamic:setRestitution");
    float value = 0;
    auto dynamic = dynamicAndSurfaceValue(state, "Expected 2 arguments dynamic:setRestitution(restitution)", value);
    if (!dynamic)
        return 0;
    dynamic->getBody()->setRestitution(value);
    dynamic->restitutionChanged = true;
    return 0;
}

// getRestitution() -> number
int LUA_dynamicGetRestitution(lua_State* state) {
    LogScope scope("(LUA) dynamic:getRestitution");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getRestitution()");
    if (!dynamic)
        return 0;
    lua_pushnumber(state, dynamic->getBody()->getRestitution());
    return 1;
}

// setFriction(friction): clamped to 0..10.
int LUA_dynamicSetFriction(lua_State* state) {
    LogScope scope("(LUA) dynamic:setFriction");
    float value = 0;
    auto dynamic = dynamicAndSurfaceValue(state, "Expected 2 arguments dynamic:setFriction(friction)", value);
    if (!dynamic)
        return 0;
    dynamic->getBody()->setFriction(value);
    dynamic->frictionChanged = true;
    return 0;
}

// getFriction() -> number
int LUA_dynamicGetFriction(lua_State* state) {
    LogScope scope("(LUA) dynamic:getFriction");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getFriction()");
    if (!dynamic)
        return 0;
    lua_pushnumber(state, dynamic->getBody()->getFriction());
    return 1;
}

// setRotation(w, x, y, z) or setRotation(yaw, pitch, roll) in radians. The quaternion form
// overrides a client's own state; a zero quaternion, which names no rotation, is refused.
int LUA_dynamicSetRotation(lua_State* state) {
    LogScope scope("(LUA) dynamic:setRotation");
    char const* usage = "Expected 4 or 5 arguments dynamic:setRotation(w,x,y,z) or dynamic:setRotation(yaw,pitch,roll)";
    int top = lua_gettop(state);
    float values[4] = {0, 0, 0, 0};
    bool finite = top == 4 || top == 5;
    for (int index = 2; finite && index <= top; index++)
        finite = finiteFloatAt(state, index, values[index - 2]);
    if (!finite)
        return refuse(state, usage);
    btQuaternion rotation;
    if (top == 4) {
        // Bullet's yaw-pitch-roll: yaw about Y, pitch about X, roll about Z.
        rotation.setEuler(values[0], values[1], values[2]);
    } else {
        rotation = btQuaternion(values[1], values[2], values[3], values[0]);
        // The matrix is built with 2 / |q|², as Bullet does, so any non-zero length turns alike;
        // a zero one (or one whose square underflows) would fill the transform with NaN.
        if (!(rotation.length2() > 0.0f) || !std::isfinite(rotation.length2()))
            return refuse(state, usage);
    }
    auto dynamic = takeDynamic(state);
    if (!dynamic || !dynamic->inWorld)
        return 0;
    btMatrix3x3 basis;
    basis.setRotation(rotation);
    dynamic->getBody()->getWorldTransform().setBasis(basis);
    if (top == 5)
        dynamic->movedByScript = true;
    dynamic->activate();
    return 0;
}

// getRotation() -> w, x, y, z
int LUA_dynamicGetRotation(lua_State* state) {
    LogScope scope("(LUA) dynamic:getRotation");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getRotation()");
    if (!dynamic)
        return 0;
    btQuaternion rotation = dynamic->getRotation();
    lua_pushnumber(state, rotation.w());
    lua_pushnumber(state, rotation.x());
    lua_pushnumber(state, rotation.y());
    lua_pushnumber(state, rotation.z());
    return 4;
}

// getMass() -> number, 0 for a body that cannot move
int LUA_dynamicGetMass(lua_State* state) {
    LogScope scope("(LUA) dynamic:getMass");
    auto dynamic = popOnlyDynamic(state, "Expected 1 arguments dynamic:getMass()");
    if (!dynamic)
        return 0;
    float inverse = dynamic->getBody()->getInvMass();
    lua_pushnumber(state, inverse != 0.0f ? 1.0f / inverse : 0.0f);
    return 1;
}

// setMassProps(mass, centerX, centerY, centerZ): the mass and the local inertia per axis, each 0
// or within PhysicsLimits. A negative mass or inertia would make a body that gains speed from
// every contact, and a tiny one (1e-40) an infinite inverse that turns the next step's contacts
// into not-a-number.
int LUA_dynamicSetMassProps(lua_State* state) {
    LogScope scope("(LUA) dynamic:setMassProps");
    char const* usage = "Expected 5 arguments dynamic:setMassProps(mass,centerX,centerY,centerZ)";
    float mass = 0;
    float inertia[3];
    if (lua_gettop(state) != 5 || !finiteFloatAt(state, 2, mass) || !finiteVectorAt(state, 3, inertia))
        return refuse(state, usage);
    bool fits = PhysicsLimits::zeroOrIn(mass, PhysicsLimits::leastMass, PhysicsLimits::greatestMass);
    for (float axis : inertia)
        fits = fits && PhysicsLimits::zeroOrIn(axis, PhysicsLimits::leastInertia, PhysicsLimits::greatestInertia);
    if (!fits)
        return refuse(state, usage);
    auto dynamic = takeDynamic(state);
    if (!dynamic)
        return 0;
    dynamic->getBody()->setMassProps(mass, btVector3(inertia[0], inertia[1], inertia[2]));
    return 0;
}

// setBuoyancy(buoyancy): clamped to 0..10 and sent to every player (packet 25).
int LUA_dynamicSetBuoyancy(lua_State* state) {
    LogScope scope("(LUA) dynamic:setBuoyancy");
    float value = 0;
    if (lua_gettop(state) != 2 || !lua_isnumber(state, 2) || !finiteFloatAt(state, 2, value))
        return refuse(state, "Expected 2 arguments dynamic:setBuoyancy(buoyancy)");
    auto dynamic = takeDynamic(state);
    if (!dynamic)
        return 0;
    dynamic->buoyancy = std::clamp(value, 0.0f, 10.0f);
    broadcastPacket(state, dynamic->makeBuoyancyPacket());
    return 0;
}

// getBuoyancy() -> number
int LUA_dynamicGetBuoyancy(lua_State* state) {
    LogScope scope("(LUA) dynamic:getBuoyancy");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:getBuoyancy()");
    if (!dynamic)
        return 0;
    lua_pushnumber(state, dynamic->buoyancy);
    return 1;
}

// setScale(x, y, z) or setScale(size): each clamped to 0.2..5, the bottom kept in place; a
// change goes to every player (packet 57).
int LUA_dynamicSetScale(lua_State* state) {
    LogScope scope("(LUA) dynamic:setScale");
    int top = lua_gettop(state);
    bool fits = top == 2 || top == 4;
    for (int index = 2; fits && index <= top; index++)
        fits = lua_isnumber(state, index);
    if (!fits)
        return refuse(state, "Expected dynamic:setScale(x, y, z) or dynamic:setScale(size), each from 0.2 to 5");
    float scale[3] = {1, 1, 1};
    bool finite = top == 4 ? finiteVectorAt(state, 2, scale) : finiteFloatAt(state, 2, scale[0]);
    if (top == 2)
        scale[1] = scale[2] = scale[0];
    if (!finite)
        return refuse(state, "dynamic:setScale needs real numbers");
    auto dynamic = takeDynamic(state);
    if (!dynamic)
        return 0;
    glm::vec3 before = dynamic->scale;
    dynamic->setScale(glm::vec3(scale[0], scale[1], scale[2]), true);
    if (dynamic->scale != before)
        broadcastPacket(state, dynamic->makeScalePacket());
    return 0;
}

// getScale() -> x, y, z
int LUA_dynamicGetScale(lua_State* state) {
    LogScope scope("(LUA) dynamic:getScale");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:getScale()");
    if (!dynamic)
        return 0;
    return pushVector(state, btVector3(dynamic->scale.x, dynamic->scale.y, dynamic->scale.z));
}

// isItem() -> boolean
int LUA_dynamicIsItem(lua_State* state) {
    LogScope scope("(LUA) dynamic:isItem");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:isItem()");
    if (!dynamic)
        return 0;
    lua_pushboolean(state, dynamic->getKind() == 1);
    return 1;
}

// isProjectile() -> boolean
int LUA_dynamicIsProjectile(lua_State* state) {
    LogScope scope("(LUA) dynamic:isProjectile");
    auto dynamic = popOnlyDynamic(state, "Expected 1 argument dynamic:isProjectile()");
    if (!dynamic)
        return 0;
    lua_pushboolean(state, dynamic->projectile);
    return 1;
}

} // namespace qvl::lua
