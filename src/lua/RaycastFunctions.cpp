/*
 * Casts a ray through the server's physics world for scripts and turns the body it meets into Lua
 * values. LUA_raycast checks the arguments, runs the ray and hands the outcome to pushRaycastHit,
 * which has pushRaycastResult push the owner's table or nil and then adds point, normal and
 * distance. The body's user index decides which registry the owner is looked up in.
 */
#include "lua/RaycastFunctions.h"
#include "lua/BrickHolderLua.h"

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

namespace {

using simulation::PhysicsBody;

// The owner has to be a T: a failed cast leaves an empty pointer and the answer is false. Success
// is judged by the stack's height, so a pushObject that adds nothing also counts as false.
template <typename T>
bool pushOwner(lua_State* state, simulation::ObjHolder<T>* registry, btCollisionObject const* body,
               simulation::BodyKind kind) {
    auto owner = std::dynamic_pointer_cast<T>(PhysicsBody::ownerOf(body, kind));
    if (!registry || !owner)
        return false;
    int before = lua_gettop(state);
    pushObject(state, *registry, owner);
    return lua_gettop(state) > before;
}

} // namespace

bool pushRaycastResult(lua_State* state, btCollisionObject const* body, int part) {
    auto* pd = serverData(state);
    bool pushed = false;
    if (body && pd) {
        switch (body->getUserIndex()) {
        case simulation::bodyKindDynamic:
            pushed = pushOwner(state, pd->dynamics, body, simulation::bodyKindDynamic);
            break;
        case simulation::bodyKindStatic:
            pushed = pushOwner(state, pd->statics, body, simulation::bodyKindStatic);
            break;
        case simulation::bodyKindBrick:
            if (bricks::Brick* brick = pd->bricks ? bricks::BrickHolder::brickHit(body, part) : nullptr) {
                int before = lua_gettop(state);
                pushObject(state, *pd->bricks, brick);
                pushed = lua_gettop(state) > before;
            }
            break;
        case simulation::bodyKindVehicle:
            pushed = pushOwner(state, pd->vehicles, body, simulation::bodyKindVehicle);
            break;
        default:
            break;
        }
    }
    // Exactly one value is left on the stack on either path; the counts 1 and 8 in pushRaycastHit
    // depend on it.
    if (!pushed)
        lua_pushnil(state);
    return pushed;
}

int pushRaycastHit(lua_State* state, btCollisionObject const* body, int part, btVector3 const& start,
                   btVector3 const& hitPoint, btVector3 const& hitNormal) {
    // Ground has no table, so its nil is followed by the seven numbers, while a miss or a body
    // without a usable owner gives a lone nil. A ray from (0, 0, 10) straight down to ground at z
    // = 0 gives nil, 0, 0, 0, the normal and 10. Without a body, hitPoint and hitNormal are not
    // read.
    if (!pushRaycastResult(state, body, part) && (!body || body->getUserIndex() != simulation::bodyKindGround))
        return 1;
    lua_pushnumber(state, hitPoint.x());
    lua_pushnumber(state, hitPoint.y());
    lua_pushnumber(state, hitPoint.z());
    lua_pushnumber(state, hitNormal.x());
    lua_pushnumber(state, hitNormal.y());
    lua_pushnumber(state, hitNormal.z());
    lua_pushnumber(state, static_cast<float>((hitPoint - start).length()));
    return 8;
}

int LUA_raycast(lua_State* state) {
    LogScope scope("(LUA) raycast");
    char const* usage = "Expected 6 or 7 arguments raycast(startX,startY,startZ,endX,endY,endZ[,dynamic to ignore])";
    int top = lua_gettop(state);
    if (top != 6 && top != 7)
        return refuse(state, usage);
    btRigidBody* ignored = nullptr;
    // An explicit nil ignores nothing, the same as leaving the argument out.
    if (top == 7 && lua_isnil(state, 7)) {
        lua_settop(state, 6);
    } else if (top == 7) {
        auto dynamic = popDynamicArgument(state);
        if (!dynamic) {
            lua_settop(state, 0);
            return 0;
        }
        ignored = dynamic->getBody();
    }
    float from[3], to[3];
    if (!finiteVectorAt(state, 1, from) || !finiteVectorAt(state, 4, to))
        return refuse(state, usage);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    if (!pd || !pd->world)
        return 0;
    btVector3 start(from[0], from[1], from[2]), end(to[0], to[1], to[2]);
    btVector3 hitPoint, hitNormal;
    int part = -1;
    btCollisionObject* body = pd->world->doRaycast(start, end, ignored, hitPoint, hitNormal, nullptr, part);
    return pushRaycastHit(state, body, part, start, hitPoint, hitNormal);
}

} // namespace qvl::lua
