/*
 * Gives server scripts the global functions that load dynamic types, create and look up dynamics,
 * and launch projectiles, plus the method table for the dynamics themselves. Each binding checks
 * its arguments, copies what it needs off the Lua stack, clears the stack and then works on the
 * server state that serverData returns. A type has to be loaded first: its id is its position in
 * the server's type list, and creation, projectiles, node and mesh queries and animations all
 * resolve that id through the same bounds check. New dynamics come from the server's registry,
 * which also answers the lookups by id, index and count.
 */
#include "lua/DynamicFunctions.h"

#include <cmath>
#include <memory>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "graphics/Animation.h"
#include "graphics/Model.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/RaycastFunctions.h"
#include "lua/RegistryLookups.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsLimits.h"

namespace qvl::lua {

namespace {

// Both widths are tested because the value is later stored as a float. For example, 1e300 is
// finite as a double but becomes infinite once narrowed, so it fails the second test.
bool finite(double value) { return std::isfinite(value) && std::isfinite(static_cast<float>(value)); }

// The type of a script's type id; empty when the id is outside the list.
std::shared_ptr<simulation::DynamicType> typeAt(server::ServerProgramData const& pd, long long id) {
    // The sign is tested before the cast to unsigned. With three types loaded, ids 0 to 2 pass,
    // while 3 and -1 both give an empty pointer, which callers have to check before using the
    // type.
    if (id < 0 || static_cast<unsigned long long>(id) >= pd.dynamicTypes.size())
        return nullptr;
    return pd.dynamicTypes[static_cast<size_t>(id)];
}

// The result is null both when no server is running and when the server has no registry, so the
// lookups that use this pass on a single pointer for either case.
simulation::ObjHolder<simulation::Dynamic>* dynamicsRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->dynamics : nullptr;
}

// Precondition: pd.dynamics is not null, since it is dereferenced here without a test. Both
// callers refuse the call earlier when the registry is absent.
void pushDynamic(server::ServerProgramData const& pd, lua_State* state,
                 std::shared_ptr<simulation::Dynamic> const& dynamic) {
    pushObject(state, *pd.dynamics, dynamic);
}

} // namespace

// Loads a model as a new type and returns its id. Everything is validated before the server's
// lists are touched, so a refused call adds no type. Names are not checked for duplicates;
// getDynamicType then finds the earlier type, and the later one has to be reached by the id
// returned here.
int LUA_newDynamicType(lua_State* state) {
    LogScope scope("(LUA) newDynamicType");
    if (lua_gettop(state) != 5)
        return refuse(state, "Expected 5 arguments newDynamicType(scriptName,modelFilePath,scaleX,scaleY,scaleZ)");
    // lua_tonumber gives 0 for a value that is not convertible, so a scale such as "abc" needs no
    // type test of its own: it is refused below by the test for components of 0 or less.
    double scale[3] = {lua_tonumber(state, 3), lua_tonumber(state, 4), lua_tonumber(state, 5)};
    // lua_tostring returns null for anything but a string or a number, and building a std::string
    // from null is undefined, so these two type tests must stay ahead of the copies below.
    if (lua_type(state, 2) != LUA_TSTRING && lua_type(state, 2) != LUA_TNUMBER)
        return refuse(state, "Invalid model file path passed");
    if (lua_type(state, 1) != LUA_TSTRING && lua_type(state, 1) != LUA_TNUMBER)
        return refuse(state, "Invalid script name passed");
    // A zero, negative or endless scale gives Bullet a shape it cannot collide with sensibly.
    for (double component : scale)
        if (!finite(component) || component <= 0)
            return refuse(state, "newDynamicType: every scale component has to be a finite number above 0");
    // The text is copied while the arguments are still on the stack. Lua owns the characters
    // behind lua_tostring and may free them once lua_settop has removed the values.
    std::string modelPath = lua_tostring(state, 2);
    std::string scriptName = lua_tostring(state, 1);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    if (!pd)
        return refuse(state, "newDynamicType: no server is running");

    auto type = std::make_shared<simulation::DynamicType>();
    // The id is the list's size before the push, so it equals the index the type is about to take:
    // with two types loaded the new one gets id 2. Removing or reordering entries in dynamicTypes
    // would make ids already held by scripts point at other types.
    auto id = static_cast<unsigned>(pd->dynamicTypes.size());
    type->serverSideLoad(modelPath, id, glm::vec3(scale[0], scale[1], scale[2]));
    type->scriptName = scriptName;
    // Both lists share ownership of the same type object, so a change made through one is seen
    // through the other.
    pd->dynamicTypes.push_back(type);
    pd->netTypes.push_back(type);
    info("Added new dynamic type: " + scriptName);
    lua_pushinteger(state, static_cast<lua_Integer>(id));
    return 1;
}

// Creates a dynamic of a loaded type at a position within the world's extent and returns it as a
// Lua object. The type id is resolved before create is called, so an unknown id leaves the
// registry unchanged.
int LUA_createDynamic(lua_State* state) {
    LogScope scope("(LUA) createDynamic");
    if (lua_gettop(state) != 4)
        return refuse(state, "Expected 4 arguments createDynamic(typeID, x, y, z)");
    long long typeId = int32At(state, 1);
    float position[3];
    if (!boundedVectorAt(state, 2, position, simulation::PhysicsLimits::worldExtent))
        return refuse(state, "Expected 4 arguments createDynamic(typeID, x, y, z)");
    lua_settop(state, 0);
    auto* pd = serverData(state);
    if (!pd || !pd->dynamics)
        return refuse(state, "dynamics ObjHolder is null");
    auto type = typeAt(*pd, typeId);
    if (!type)
        return refuse(state, "typeID out of range");
    // The quaternion is in x, y, z, w order, so 0, 0, 0, 1 is the identity: the dynamic starts
    // unrotated.
    auto dynamic = pd->dynamics->create(pd->world, type, btVector3(position[0], position[1], position[2]),
                                        btQuaternion(0, 0, 0, 1));
    pushDynamic(*pd, state, dynamic);
    return 1;
}

// getDynamicId(netId) -> the dynamic with that id
int LUA_getDynamicId(lua_State* state) {
    LogScope scope("(LUA) getDynamicId");
    return pushObjectById(state, dynamicsRegistry(state), "getDynamicId", "dynamic", "dynamics");
}

// dynamicExists(netId) -> whether a dynamic has that id; the id must be a Lua integer
int LUA_dynamicExists(lua_State* state) {
    LogScope scope("(LUA) dynamicExists");
    // lua_isinteger looks at the value's own type, so both 3.0 and the string "3" are refused
    // here, although Lua could convert either of them.
    if (lua_gettop(state) != 1 || !lua_isinteger(state, 1))
        return refuse(state, "Expected dynamicExists(netId)");
    lua_Integer id = lua_tointeger(state, 1);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    // The range is checked before the cast to 32 bits, which would otherwise wrap: 4294967296
    // would become 0 and report on a different dynamic. With no server or registry the answer is
    // false rather than a refusal.
    lua_pushboolean(state, pd && pd->dynamics && id >= 0 && id <= 0xffffffffll &&
                               pd->dynamics->find(static_cast<uint32_t>(id)) != nullptr);
    return 1;
}

// getDynamicIdx(index) -> the dynamic at that place of the registry, from 0
int LUA_getDynamicIdx(lua_State* state) {
    LogScope scope("(LUA) getDynamicIdx");
    return pushObjectByIndex(state, dynamicsRegistry(state), "getDynamicIdx", "dynamic", "dynamics");
}

// getNumDynamics() -> the number of dynamics (player bodies, items and projectiles too)
int LUA_getNumDynamics(lua_State* state) {
    LogScope scope("(LUA) getNumDynamics");
    return pushObjectCount(state, dynamicsRegistry(state), "getNumDynamics", "dynamics");
}

// getTypeNodePosition(typeID, nodeName) -> x, y, z of the node (any case) at the type's scale;
// nothing when the model has no such node
int LUA_getTypeNodePosition(lua_State* state) {
    LogScope scope("(LUA) getTypeNodePosition");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected 2 arguments getTypeNodePosition(typeID,nodeName)");
    std::string node;
    if (!readText(state, 2, node))
        return refuse(state, "Invalid node name passed");
    long long typeId = int32At(state, 1);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    // typeAt makes the same bounds check, but testing here first gives an id outside the list its
    // own message; the refusal below is then left for a type that has no model.
    if (!pd || typeId < 0 || static_cast<unsigned long long>(typeId) >= pd->dynamicTypes.size())
        return refuse(state, "typeID out of range");
    auto type = typeAt(*pd, typeId);
    if (!type || !type->model)
        return refuse(state, "Invalid typeID passed");
    glm::vec3 position;
    // A missing node is reported by returning no values, without a refusal, so a script can probe
    // a model for a node and test the first result for nil.
    if (!type->model->getNodePosition(node, position))
        return 0;
    lua_pushnumber(state, position.x);
    lua_pushnumber(state, position.y);
    lua_pushnumber(state, position.z);
    return 3;
}

// getTypeMeshBounds(typeID, meshName) -> minX, minY, minZ, maxX, maxY, maxZ of the mesh (any
// case) at the type's scale; nothing when the model has no such mesh
int LUA_getTypeMeshBounds(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) getTypeMeshBounds");
    // The checks are stricter here than in getTypeNodePosition: a numeric string as id or a number
    // as name is refused. As the second argument is known to be a string, the result of readText
    // below is not tested.
    if (lua_gettop(state) != 2 || !lua_isinteger(state, 1) || lua_type(state, 2) != LUA_TSTRING)
        return refuse(state, "Expected getTypeMeshBounds(typeID, meshName)");
    long long typeId = int32At(state, 1);
    std::string mesh;
    readText(state, 2, mesh);
    lua_settop(state, 0);
    // With no server the type stays empty, so that case and an id outside the list end in the same
    // refusal.
    auto type = served ? typeAt(*served, typeId) : nullptr;
    if (!type || !type->model)
        return refuse(state, "Invalid typeID passed");
    glm::vec3 min, max;
    if (!type->model->getMeshBounds(mesh, min, max))
        return 0;
    // Lua returns values in the order they were pushed, so this list fixes the order the script
    // receives: the three minimums, then the three maximums. The count returned below must match
    // its length.
    for (float value : {min.x, min.y, min.z, max.x, max.y, max.z})
        lua_pushnumber(state, value);
    return 6;
}

// getDynamicType(scriptName) -> the id of the first type of that name (case matters), or nil
int LUA_getDynamicType(lua_State* state) {
    LogScope scope("(LUA) getDynamicType");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 arguments getDynamicType(scriptName)");
    std::string name;
    if (!readText(state, 1, name))
        return refuse(state, "Invalid script name passed");
    lua_settop(state, 0);
    // With no server running the search is skipped, and the call ends like an unknown name: an
    // error in the log and nil for the script.
    if (auto* pd = serverData(state))
        for (auto const& type : pd->dynamicTypes)
            if (type->scriptName == name) {
                lua_pushinteger(state, static_cast<lua_Integer>(type->typeID));
                return 1;
            }
    error("Dynamic type not found: " + name);
    lua_pushnil(state);
    return 1;
}

// addAnimation(typeID, animationName, startFrame, endFrame, speed, fadeInMS, fadeOutMS): a named
// slice of the type's model, playable on its dynamics and sent to players who join later
int LUA_addAnimation(lua_State* state) {
    LogScope scope("(LUA) addAnimation");
    if (lua_gettop(state) != 7)
        return refuse(
            state,
            "Expected 7 arguments addAnimation(typeID,animationName,startFrame,endFrame,speed,fadeInMS,fadeOutMS)");
    graphics::Animation animation;
    // Frames and fade times pass through a 32-bit integer before becoming floats, while the speed
    // is read as a number and keeps its fraction, so 0.5 is a usable speed.
    animation.fadeOut = static_cast<float>(int32At(state, 7));
    animation.fadeIn = static_cast<float>(int32At(state, 6));
    animation.rate = static_cast<float>(lua_tonumber(state, 5));
    animation.end = static_cast<float>(int32At(state, 4));
    animation.start = static_cast<float>(int32At(state, 3));
    if (!readText(state, 2, animation.name))
        return refuse(state, "Invalid animation name passed");
    long long typeId = int32At(state, 1);
    lua_settop(state, 0);
    auto* pd = serverData(state);
    if (!pd || typeId < 0 || static_cast<unsigned long long>(typeId) >= pd->dynamicTypes.size())
        return refuse(state, "typeID out of range");
    auto type = typeAt(*pd, typeId);
    if (!type || !type->model)
        return refuse(state, "Invalid typeID passed");
    animation.id = -1;
    type->model->addAnimation(animation, -1);
    return 0;
}

// addProjectile(typeID, x, y, z, velX, velY, velZ[, tag[, shooter]]) -> the projectile: a
// dynamic that never sleeps, passes through other projectiles and its shooter, and is swept
// along its path every tick until it hits
int LUA_addProjectile(lua_State* state) {
    // All arguments, the shooter and the type are checked before create is called, so a refused
    // call does not leave a half-configured projectile in the world.
    LogScope scope("(LUA) addProjectile");
    std::string const usage = "addProjectile(typeID, x, y, z, velX, velY, velZ[, tag[, shooter]])";
    int top = lua_gettop(state);
    if (top < 7 || top > 9)
        return refuse(state, "Expected " + usage);
    float values[6];
    bool numbers = lua_type(state, 1) == LUA_TNUMBER;
    // Arguments 2 to 7 land in values[0] to values[5]: 2 to 4 are the position, held to the
    // world's extent, and 5 to 7 the velocity, held to the greatest speed. The loop stops at the
    // first bad argument, and numeric strings count as bad.
    for (int index = 2; numbers && index <= 7; index++)
        numbers =
            lua_type(state, index) == LUA_TNUMBER && finiteFloatAt(state, index, values[index - 2]) &&
            simulation::PhysicsLimits::within(values[index - 2], index <= 4 ? simulation::PhysicsLimits::worldExtent
                                                                            : simulation::PhysicsLimits::greatestSpeed);
    if (!numbers)
        return refuse(state, "Expected numbers for the type ID, position, and velocity in " + usage);
    std::string tag;
    // Nil is accepted as a tag so that a script can name a shooter in the ninth place without
    // giving a tag; the tag then stays empty.
    if (top >= 8 && !lua_isnil(state, 8)) {
        if (lua_type(state, 8) != LUA_TSTRING)
            return refuse(state, "Expected a string or nil for the tag in " + usage);
        readText(state, 8, tag);
    }
    auto* pd = serverData(state);
    if (!pd || !pd->dynamics)
        return refuse(state, "dynamics ObjHolder is null");
    std::shared_ptr<simulation::Dynamic> shooter;
    if (top == 9 && !lua_isnil(state, 9)) {
        lua_settop(state, 9);
        // The shooter is popped off the top of the stack, which leaves the type id in place at
        // index 1 to be read afterwards.
        shooter = popObject(state, *pd->dynamics);
        if (!shooter)
            return refuse(state, "Invalid shooter passed to " + usage + ", was it deleted already?");
    }
    long long typeId = int32At(state, 1);
    lua_settop(state, 0);
    auto type = typeAt(*pd, typeId);
    if (!type)
        return refuse(state, "typeID out of range in " + usage);
    auto projectile =
        pd->dynamics->create(pd->world, type, btVector3(values[0], values[1], values[2]), btQuaternion(0, 0, 0, 1));
    projectile->projectile = true;
    projectile->projectileTag = tag;
    // faceVelocity takes no argument, so the velocity has to be set before it is called.
    projectile->setVelocity(btVector3(values[3], values[4], values[5]));
    projectile->faceVelocity();
    btRigidBody* body = projectile->getBody();
    // In Bullet a later setActivationState does not replace this state; forceActivationState would
    // be needed to let the body sleep again.
    body->setActivationState(DISABLE_DEACTIVATION);
    // Projectiles pass through each other and through debris; they meet everything else.
    constexpr int projectileGroup = 64;
    // Bullet lets a pair collide when each body's group is in the other's mask. The mask clears
    // bits 8 and 64, so two projectiles fail the test (64 & ~72 is 0), while a body in group 1
    // passes this side of it (1 & ~72 is 1).
    constexpr int projectileMask = ~(8 | 64);
    // Bullet takes the group and mask when a body is added to the world, so the body, already
    // placed there by create, is removed and added again to apply the new filter.
    projectile->body->removeFromWorld();
    projectile->body->addTo(pd->world, projectileGroup, projectileMask);
    if (shooter && shooter->getBody()) {
        // This exempts one pair of bodies, which the group mask could not do without also
        // exempting other bodies in the shooter's group. A shooter without a body is skipped
        // entirely and is not recorded on the projectile.
        body->setIgnoreCollisionCheck(shooter->getBody(), true);
        projectile->shooter = shooter;
        projectile->shooterBody = shooter->getBody();
    }
    pushDynamic(*pd, state, projectile);
    return 1;
}

// Does two jobs in one call: it registers the global functions in the Lua state, then returns the
// methods for dynamic objects. The returned array is allocated with new[] on each call and belongs
// to the caller.
luaL_Reg* getDynamicFunctions(lua_State* state) {
    static luaL_Reg const globals[] = {
        {"createDynamic", LUA_createDynamic},
        {"getDynamicId", LUA_getDynamicId},
        {"dynamicExists", LUA_dynamicExists},
        {"getDynamicIdx", LUA_getDynamicIdx},
        {"getNumDynamics", LUA_getNumDynamics},
        {"newDynamicType", LUA_newDynamicType},
        {"getTypeNodePosition", LUA_getTypeNodePosition},
        {"getTypeMeshBounds", LUA_getTypeMeshBounds},
        {"getDynamicType", LUA_getDynamicType},
        {"addAnimation", LUA_addAnimation},
        {"raycast", LUA_raycast},
        {"addProjectile", LUA_addProjectile},
        {nullptr, nullptr},
    };
    registerGlobals(state, globals);
    // The size counts 48 methods and the closing null pair, which marks the end for code that
    // walks the array. Raise it with each method added: too small a size does not compile.
    return new luaL_Reg[49]{
        {"destroy", LUA_dynamicDestroy},
        {"getVelocity", LUA_dynamicGetVelocity},
        {"getPosition", LUA_dynamicGetPosition},
        {"setPosition", LUA_dynamicSetPosition},
        {"setVelocity", LUA_dynamicSetVelocity},
        {"setAngularVelocity", LUA_dynamicSetAngularVelocity},
        {"getAngularVelocity", LUA_dynamicGetAngularVelocity},
        {"setAngularFactor", LUA_dynamicSetAngularFactor},
        {"activate", LUA_dynamicActivate},
        {"isActive", LUA_dynamicIsActive},
        {"getGravity", LUA_dynamicGetGravity},
        {"setGravity", LUA_dynamicSetGravity},
        {"setRestitution", LUA_dynamicSetRestitution},
        {"getRestitution", LUA_dynamicGetRestitution},
        {"setFriction", LUA_dynamicSetFriction},
        {"getFriction", LUA_dynamicGetFriction},
        {"setRotation", LUA_dynamicSetRotation},
        {"getRotation", LUA_dynamicGetRotation},
        {"getMass", LUA_dynamicGetMass},
        {"setMassProps", LUA_dynamicSetMassProps},
        {"setMeshColor", LUA_dynamicSetMeshColor},
        {"getMeshAt", LUA_dynamicGetMeshAt},
        {"playAnimation", LUA_dynamicPlayAnimation},
        {"stopAnimation", LUA_dynamicStopAnimation},
        {"setMeshDecal", LUA_dynamicSetMeshDecal},
        {"hideMesh", LUA_dynamicHideMesh},
        {"unhideMesh", LUA_dynamicUnhideMesh},
        {"setPart", LUA_dynamicSetPart},
        {"getPart", LUA_dynamicGetPart},
        {"setHighlight", LUA_dynamicSetHighlight},
        {"clearHighlight", LUA_dynamicClearHighlight},
        {"setNameTag", LUA_dynamicSetNameTag},
        {"getNumControllers", LUA_dynamicGetNumControllers},
        {"getControllerIdx", LUA_dynamicGetControllerIdx},
        {"snapToCursor", LUA_dynamicSnapToCursor},
        {"unsnap", LUA_dynamicUnsnap},
        {"isSnapped", LUA_dynamicIsSnapped},
        {"getSnapClient", LUA_dynamicGetSnapClient},
        {"playSound", LUA_dynamicPlaySound},
        {"startSoundLoop", LUA_dynamicStartSoundLoop},
        {"setBuoyancy", LUA_dynamicSetBuoyancy},
        {"getBuoyancy", LUA_dynamicGetBuoyancy},
        {"setScale", LUA_dynamicSetScale},
        {"getScale", LUA_dynamicGetScale},
        {"isItem", LUA_dynamicIsItem},
        {"isProjectile", LUA_dynamicIsProjectile},
        {"setBotInput", LUA_dynamicSetBotInput},
        {"clearBotInput", LUA_dynamicClearBotInput},
        {nullptr, nullptr},
    };
}

} // namespace qvl::lua
