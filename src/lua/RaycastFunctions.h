#pragma once

#include <btBulletDynamicsCommon.h>

struct lua_State;

namespace qvl::lua {

// The ray global and the two helpers that turn a ray hit into script values (client methods
// that pick under a player's cursor share them).

// raycast(startX, startY, startZ, endX, endY, endZ[, dynamic to ignore]) -> nil when the ray
// meets nothing; else the object met (nil for the ground or terrain), hitX, hitY, hitZ,
// normalX, normalY, normalZ, distance. Coordinates that are not finite are a wrong call.
int LUA_raycast(lua_State* state);

// [-0, +1, m] Pushes the table of the object that owns `body` (a dynamic, static object, brick or
// vehicle), or nil; true when a table was pushed.
bool pushRaycastResult(lua_State* state, btCollisionObject const* body, int part);
// [-0, +(1|8), m] pushRaycastResult, then, for an object or the ground, the hit point, normal
// and distance from `start`. Returns the number of values pushed.
int pushRaycastHit(lua_State* state, btCollisionObject const* body, int part, btVector3 const& start,
                   btVector3 const& hitPoint, btVector3 const& hitNormal);

} // namespace qvl::lua
