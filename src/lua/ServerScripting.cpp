// The server's scripting, in the order it is built: every script function and object kind of a
// server is registered from this file, by the script host as it makes its state and then at
// the step of the server's start that each names.
#include "lua/ServerScripting.h"
#include "lua/BrickHolderLua.h"

#include "lua/ScriptHost.h"

#include <new>

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/AddOnLoader.h"
#include "lua/AddOnSandbox.h"
#include "lua/BrickFunctions.h"
#include "lua/ClientLua.h"
#include "lua/DecalFunctions.h"
#include "lua/DynamicFunctions.h"
#include "lua/EmitterLua.h"
#include "lua/FileOfferFunctions.h"
#include "lua/ItemLua.h"
#include "lua/LightLua.h"
#include "lua/NamedFunctions.h"
#include "lua/NavigationFunctions.h"
#include "lua/OtherFunctions.h"
#include "lua/RopeLua.h"
#include "lua/ScriptLimits.h"
#include "lua/SkyLua.h"
#include "lua/SoundLua.h"
#include "lua/StaticObjectMethods.h"
#include "lua/TerrainLua.h"
#include "lua/VehicleLua.h"
#include "lua/WeakPtrLua.h"
#include "lua/WorldFunctions.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

// The state and what every script finds in it. The other globals come right after the
// standard libraries, so that `error` and `debug` replace the library's: in this server a
// script's error(...) logs a line and returns.
ScriptHost::ScriptHost(LuaScheduler::Clock clock, ScriptLimitSettings limitSettings)
    : scriptLimits(std::make_unique<ScriptLimits>(limitSettings)), lua(scriptLimits->newState()) {
    if (!lua)
        throw std::bad_alloc();
    lua_State* L = lua.get();
    setHostedServer(L, &hosted);
    luaL_openlibs(L);
    restrictLibraries(L);
    registerOtherFunctions(L);
    registerWorldFunctions(L);
    registerFileOfferFunctions(L);
    registerNavigationFunctions(L);
    timedCalls = std::make_unique<LuaScheduler>(L, std::move(clock));
    eventManager = std::make_unique<EventManager>(L);
    registerClientFunctions(L);
    registerAddOnFunctions(L);
    AddOnSandbox::install(L);
    NamedFunctions::install(L);
}

namespace {

// The kind's metatable `registry->luaMetatable` (and its "_ptr" twin) with the kind's methods;
// `methods` (may be null) was allocated with new[] and is deleted here.
template <typename T>
void makeRegistryMetatable(lua_State* L, simulation::ObjHolder<T>* registry, luaL_Reg* methods) {
    makeKindMetatable<T>(L, registry->luaMetatable.c_str(), registry->luaPtrMetatable.c_str(), methods);
    delete[] methods;
}

} // namespace

// Then, for a server, its own globals.
void ScriptHost::registerServerFunctions(server::ServerProgramData& state, std::string const& trustedAddOns) {
    state.lua = this->state();
    state.scripts = this;
    AddOnSandbox::trust(state.lua, trustedAddOns);
    registerSoundFunctions(state.lua);
    registerSkyFunctions(state.lua);
    registerTerrainFunctions(state.lua);
    registerDecalFunctions(state.lua);
}

// Once the object registries exist: their kinds, each with its globals and methods.
void ScriptHost::registerObjectKinds(server::ServerProgramData& state) {
    lua_State* L = state.lua;
    makeRegistryMetatable(L, state.dynamics, getDynamicFunctions(L));
    registerItemFunctions(L);
    makeRegistryMetatable(L, state.statics, getStaticFunctions(L));
    makeRegistryMetatable(L, state.lights, getLightFunctions(L));
    makeRegistryMetatable(L, state.emitters, getEmitterFunctions(L));
    makeRegistryMetatable(L, state.vehicles, getVehicleFunctions(L));
    makeRegistryMetatable(L, state.ropes, getRopeFunctions(L));
}

// Once the brick store and the catalogues are there: the brick kind, then the add-ons run.
void ScriptHost::registerBricksAndLoadAddOns(server::ServerProgramData& state) {
    makeBrickMetatable(state.lua, *state.bricks, "metatable_brick", getBrickFunctions(state.lua));
    // The globals that take a function's name are all there now.
    NamedFunctions::install(state.lua);
    loadAddOns(state.lua);
}

std::unique_ptr<server::ScriptEvents> makeServerScripting(server::ServerProgramData& state,
                                                          std::string const& trustedAddOns) {
    auto host = std::make_unique<ScriptHost>();
    host->registerServerFunctions(state, trustedAddOns);
    return host;
}

} // namespace qvl::lua
