#pragma once

#include <memory>
#include <string>

struct lua_State;

namespace qvl::simulation {
class Dynamic;
}

namespace qvl::lua {

// The methods of dynamic tables (metatable_dynamic, and through its copy metatable_item).
// Each checks its count first, reads its arguments, then takes the dynamic from argument 1;
// a wrong call logs one error line and returns no results, never raising.

// Shared by the method files.
// [-1, +0, -] Takes the dynamic from the top of the stack, which must be argument 1 alone:
// empty after "dynamics ObjHolder is null" while the server has no registry, or after
// popObject's own line and "Invalid dynamic object passed, was it deleted already?".
std::shared_ptr<simulation::Dynamic> popDynamicArgument(lua_State* state);
// [-n, +0, -] For a method without arguments: with exactly one value, popDynamicArgument;
// else the usage line is logged and the stack emptied.
std::shared_ptr<simulation::Dynamic> popOnlyDynamic(lua_State* state, char const* usage);
// [-0, +0, -] The number at `index` as a 32-bit float, a non-number read as 0; false when it
// is not finite (NaN or infinite as a double or as a float). Non-finite numbers spread through
// Bullet to every body a body touches, so no method passes one on.
bool finiteFloatAt(lua_State* state, int index, float& value);
// [-0, +0, -] The same for the three numbers from `index` on.
bool finiteVectorAt(lua_State* state, int index, float (&values)[3]);
// [-0, +0, -] The same, each number's size also at most `bound` (simulation::PhysicsLimits):
// finite but huge numbers overflow inside Bullet's next step just the same.
bool boundedVectorAt(lua_State* state, int index, float (&values)[3], float bound);
// The index of the mesh named exactly `meshName` on the model of the dynamic's type, for what
// lights and emitters fasten to; -1 for an empty name. False after "The dynamic's model has no
// mesh named " + meshName when no mesh below 255 has that name.
bool attachmentMeshIndex(simulation::Dynamic const& dynamic, std::string const& meshName, int& index);

// Body and motion (DynamicBodyMethods.cpp).
int LUA_dynamicDestroy(lua_State* state);
int LUA_dynamicGetVelocity(lua_State* state);
int LUA_dynamicGetPosition(lua_State* state);
int LUA_dynamicSetPosition(lua_State* state);
int LUA_dynamicSetVelocity(lua_State* state);
int LUA_dynamicSetAngularVelocity(lua_State* state);
int LUA_dynamicGetAngularVelocity(lua_State* state);
int LUA_dynamicSetAngularFactor(lua_State* state);
int LUA_dynamicActivate(lua_State* state);
int LUA_dynamicIsActive(lua_State* state);
int LUA_dynamicGetGravity(lua_State* state);
int LUA_dynamicSetGravity(lua_State* state);
int LUA_dynamicSetRestitution(lua_State* state);
int LUA_dynamicGetRestitution(lua_State* state);
int LUA_dynamicSetFriction(lua_State* state);
int LUA_dynamicGetFriction(lua_State* state);
int LUA_dynamicSetRotation(lua_State* state);
int LUA_dynamicGetRotation(lua_State* state);
int LUA_dynamicGetMass(lua_State* state);
int LUA_dynamicSetMassProps(lua_State* state);
int LUA_dynamicSetBuoyancy(lua_State* state);
int LUA_dynamicGetBuoyancy(lua_State* state);
int LUA_dynamicSetScale(lua_State* state);
int LUA_dynamicGetScale(lua_State* state);
int LUA_dynamicIsItem(lua_State* state);
int LUA_dynamicIsProjectile(lua_State* state);

// Meshes, animations, parts, highlight and name tag (DynamicLookMethods.cpp).
int LUA_dynamicSetMeshColor(lua_State* state);
int LUA_dynamicGetMeshAt(lua_State* state);
int LUA_dynamicPlayAnimation(lua_State* state);
int LUA_dynamicStopAnimation(lua_State* state);
int LUA_dynamicSetMeshDecal(lua_State* state);
int LUA_dynamicHideMesh(lua_State* state);
int LUA_dynamicUnhideMesh(lua_State* state);
int LUA_dynamicSetPart(lua_State* state);
int LUA_dynamicGetPart(lua_State* state);
int LUA_dynamicSetHighlight(lua_State* state);
int LUA_dynamicClearHighlight(lua_State* state);
int LUA_dynamicSetNameTag(lua_State* state);

// Controllers, cursor snap, sounds and bot input (DynamicControlMethods.cpp).
int LUA_dynamicGetNumControllers(lua_State* state);
int LUA_dynamicGetControllerIdx(lua_State* state);
int LUA_dynamicSnapToCursor(lua_State* state);
int LUA_dynamicUnsnap(lua_State* state);
int LUA_dynamicIsSnapped(lua_State* state);
int LUA_dynamicGetSnapClient(lua_State* state);
// playSound(name[, pitch, volume]) and startSoundLoop(name[, pitch, volume]) -> loop id: the
// sound follows the dynamic (defined with the other sound bindings in SoundLua.cpp).
int LUA_dynamicPlaySound(lua_State* state);
int LUA_dynamicStartSoundLoop(lua_State* state);
int LUA_dynamicSetBotInput(lua_State* state);
int LUA_dynamicClearBotInput(lua_State* state);

} // namespace qvl::lua
