#pragma once

#include <memory>

#include "lua/EventManager.h"
#include "lua/HostedServer.h"
#include "lua/LuaScheduler.h"
#include "lua/ScriptLimits.h"
#include "server/ScriptEvents.h"

struct lua_State;

namespace qvl::lua {

// The server's one Lua state and what every script finds in it, built in this order: the
// state, the standard libraries, the other globals (whose `error` and `debug` replace the
// library's), the world, file offer and navigation globals, the timed calls, the events, the
// client kind, requireAddOn and getAddOns, and the add-ons' own globals (AddOnSandbox); for a
// server then its own globals, object kinds and add-ons, at the steps of its start. Every one
// of them is registered from ServerScripting.cpp, in that order. The server loop owns the host
// (server/ScriptEvents.h is all it sees of it). Closing the state collects every script table.
// The state runs under ScriptLimits: a memory cap, a time budget for every call into it, and
// code loaded as text only.
class ScriptHost : public server::ScriptEvents {
public:
    // `clock`: the timed calls' millisecond clock; the steady clock when empty.
    explicit ScriptHost(LuaScheduler::Clock clock = {}, ScriptLimitSettings limitSettings = {});
    ~ScriptHost() override;
    ScriptHost(ScriptHost const&) = delete;
    ScriptHost& operator=(ScriptHost const&) = delete;

    lua_State* state() const override { return lua.get(); }
    void attachServer(server::ServerProgramData* state, ExecutableArguments* arguments) override {
        hosted = {state, arguments};
    }
    LuaScheduler& scheduler() { return *timedCalls; }
    EventManager& events() { return *eventManager; }
    ScriptLimits& limits() { return *scriptLimits; }

    // Loads and runs a chunk protected, with the time of a load; false, with the Lua message logged
    // after `what`, when it does not load or raises.
    bool runString(std::string const& code, std::string const& what = "script") override;
    // Loads the file as text and runs it protected with no arguments and the time of a load,
    // dropping its results. A
    // precompiled chunk is refused like a syntax error: Lua does not verify bytecode, so a
    // crafted one could break the state. False, with "Error loading " + path + ": " and Lua's
    // message logged, when it cannot be read, does not load or raises.
    bool runFile(std::string const& path) override;

    Result raiseValues(char const* event, std::vector<server::ScriptValue> values) override;
    void startTick() override;
    void runTimedCalls() override;
    void runConsoleStatement(std::string const& statement, size_t longestLogged) override;

    // The server's own script functions and kinds, in the order they are made
    // (ServerScripting.cpp): its globals right after this host, then the steps of the start.
    void registerServerFunctions(server::ServerProgramData& state, std::string const& trustedAddOns);
    void registerObjectKinds(server::ServerProgramData& state) override;
    void registerBricksAndLoadAddOns(server::ServerProgramData& state) override;
    void applySky(environment::SkySettings const& sky) override;
    SpawnerAnswer askVehicleSpawner(std::string const& function, server::FunctionNamer const& namer,
                                    glm::vec3 const& position, server::ServerProgramData const& state,
                                    bricks::Brick const* brick) override;

protected:
    void clearResults() override;
    bool resultIsNil(int index) override;
    std::optional<std::string> resultText(int index) override;
    bricks::Brick* resultBrick(int index, bricks::BrickHolder const& store) override;

private:
    struct CloseState {
        void operator()(lua_State* state) const;
    };
    // Before the state: its allocator, which must outlive it.
    std::unique_ptr<ScriptLimits> scriptLimits;
    // What the state's bindings find through its registry (lua/HostedServer.h); before the
    // state, whose finalisers may look it up as it closes.
    HostedServer hosted;
    std::unique_ptr<lua_State, CloseState> lua;
    std::unique_ptr<LuaScheduler> timedCalls;
    std::unique_ptr<EventManager> eventManager;
};

} // namespace qvl::lua
