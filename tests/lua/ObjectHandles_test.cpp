#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/LuaObjectCache.h"
#include "lua/ObjHolderLua.h"
#include "lua/QueuedFinalizers.h"
#include "lua/ScriptHost.h"
#include "lua/WeakPtrLua.h"
#include "simulation/DynamicTestSupport.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "support/LogCapture.h"

namespace qvl::lua {
namespace {

using simulation::Dynamic;
using simulation::Light;
using simulation::SimObjectType;

// Registries of dynamics and lights wired to a script host as the server does it, and a host
// function `popDynamic(t)` that reads its argument through the dynamics' registry and answers
// the id it found, or nil.
class ObjectHandles : public simulation::test::DynamicFixture {
protected:
    ObjectHandles() {
        current = this;
        serverDynamics->luaMetatable = "metatable_dynamic";
        serverDynamics->luaPtrMetatable = "metatable_dynamic_ptr";
        serverDynamics->luaState = L();
        lights.luaMetatable = "metatable_light";
        lights.luaPtrMetatable = "metatable_light_ptr";
        lights.luaState = L();
        makeKindMetatable<Dynamic>(L(), "metatable_dynamic", "metatable_dynamic_ptr", nullptr);
        makeKindMetatable<Light>(L(), "metatable_light", "metatable_light_ptr", nullptr);
        // Items' metatable is a copy of the dynamic one with the same __eq.
        luaL_newmetatable(L(), "metatable_item");
        lua_getglobal(L(), "metatable_dynamic");
        lua_getfield(L(), -1, "__eq");
        lua_setfield(L(), -3, "__eq");
        lua_pop(L(), 1);
        lua_pushvalue(L(), -1);
        lua_setfield(L(), -2, "__index");
        lua_setglobal(L(), "metatable_item");
        lua_register(L(), "popDynamic", [](lua_State* state) -> int {
            lua_settop(state, 1);
            auto dynamic = lua::popObject(state, *current->serverDynamics);
            if (lua_gettop(state) != 0)
                return luaL_error(state, "popLua left the stack at %d", lua_gettop(state));
            if (!dynamic) {
                lua_pushnil(state);
                return 1;
            }
            lua_pushinteger(state, dynamic->getID());
            return 1;
        });
    }
    ~ObjectHandles() override {
        serverDynamics->clear();
        lights.clear();
    }

    lua_State* L() { return host.state(); }
    void pushDynamic(std::shared_ptr<Dynamic> const& dynamic, char const* global) {
        lua::pushObject(L(), *serverDynamics, dynamic);
        lua_setglobal(L(), global);
    }
    std::string eval(std::string const& expression) {
        EXPECT_TRUE(host.runString("__result = tostring(" + expression + ")")) << log.dump();
        lua_getglobal(L(), "__result");
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?";
        lua_settop(L(), 0);
        return text;
    }

    static ObjectHandles* current;
    ScriptHost host;
    simulation::ObjHolder<Light> lights{SimObjectType::light, nullptr};
    qvl::test::LogCapture log;
};
ObjectHandles* ObjectHandles::current = nullptr;

TEST_F(ObjectHandles, PushCachesAndPopFindsTheObject) {
    auto dynamic = makeServerDynamic();
    pushDynamic(dynamic, "a");
    pushDynamic(dynamic, "b");
    EXPECT_EQ(eval("rawequal(a, b)"), "true");
    EXPECT_EQ(eval("a.type .. ' ' .. a.id"), "1 " + std::to_string(dynamic->getID()));
    EXPECT_EQ(eval("getmetatable(a) == metatable_dynamic"), "true");
    EXPECT_EQ(eval("popDynamic(a)"), std::to_string(dynamic->getID()));
    EXPECT_TRUE(host.runString("info(a)"));
    EXPECT_TRUE(log.has("[Dynamic " + std::to_string(dynamic->getID()) + "]"));

    // Another table naming the same kind and object compares equal, whatever its id says.
    EXPECT_EQ(eval("a == {type = 1, id = 99, ptr = a.ptr}"), "true");
    EXPECT_EQ(eval("a == setmetatable({type = 1, id = 99, ptr = a.ptr}, metatable_dynamic)"), "true");
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    auto item = serverDynamics->createDerived<simulation::Item>(world, serverType, btVector3(0, 5, 0),
                                                                btQuaternion(0, 0, 0, 1));
    lua::pushObject(L(), *serverDynamics, item);
    lua_setglobal(L(), "item");
    EXPECT_EQ(eval("getmetatable(item) == metatable_item"), "true");
    EXPECT_EQ(eval("getmetatable(item.ptr) == getmetatable(a.ptr)"), "true");
    EXPECT_EQ(eval("popDynamic(item)"), std::to_string(item->getID()));
}

TEST_F(ObjectHandles, StaleHandlesAndWrongValues) {
    auto dynamic = makeServerDynamic();
    auto light = lights.create(glm::vec3(0.0f), glm::vec3(1.0f), 1.0f, 0.0f, 0.0f);
    pushDynamic(dynamic, "d");
    lua::pushObject(L(), lights, light);
    lua_setglobal(L(), "l");
    uint32_t id = dynamic->getID();
    serverDynamics->destroy(dynamic);

    struct Case {
        char const* expression;
        std::string error;
    } cases[] = {
        {"popDynamic(d)", "SimObject with ID " + std::to_string(id) + " was deleted"},
        {"popDynamic(setmetatable({type = 1, id = 'x', ptr = d.ptr}, {}))", "SimObject was deleted, could not get ID"},
        {"popDynamic(l)", "SimObject type mismatch, invalid Lua cast"},
        {"popDynamic(5)", "No table for supposed SimObject"},
        {"popDynamic({type = 'x'})", "No type field for supposed SimObject"},
        {"popDynamic({type = 1, id = 0})", "No ptr field for supposed SimObject"},
        // Forged handles: a foreign userdata, and a light's userdata in a dynamic-typed table.
        {"popDynamic({type = 1, id = 0, ptr = io.stdout})", "No ptr field for supposed SimObject"},
        {"popDynamic({type = 1, id = 0, ptr = l.ptr})", "No ptr field for supposed SimObject"},
        {"popDynamic(setmetatable({type = 1, ptr = l.ptr}, {__index = function() error('read') end}))",
         "No ptr field for supposed SimObject"},
    };
    for (auto const& entry : cases) {
        log.clear();
        EXPECT_EQ(eval(entry.expression), "nil") << entry.expression;
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.error}) << entry.expression;
    }
    // The finaliser fetched from a handle's metatable and called on something else touches
    // nothing: another kind's live handle still finds its object.
    auto live = makeServerDynamic();
    pushDynamic(live, "alive");
    log.clear();
    EXPECT_TRUE(host.runString("local gc = getmetatable(l.ptr).__gc gc(io.stdout) gc({}) gc(alive.ptr) gc()"));
    EXPECT_EQ(eval("popDynamic(alive)"), std::to_string(live->getID()));
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // The table of the deleted object left the cache: the next push of a new object never
    // meets it, and it still names its kind and id.
    EXPECT_FALSE(pushCachedLuaObject(L(), SimObjectType::dynamic, id));
    EXPECT_EQ(eval("d.id"), std::to_string(id));
}

TEST_F(ObjectHandles, EqualityNeedsTheSameKindAndObject) {
    auto dynamic = makeServerDynamic();
    auto light = lights.create(glm::vec3(0.0f), glm::vec3(1.0f), 1.0f, 0.0f, 0.0f);
    pushDynamic(dynamic, "d");
    lua::pushObject(L(), lights, light);
    lua_setglobal(L(), "l");
    struct Case {
        char const* expression;
        char const* value;
    } cases[] = {
        {"d == setmetatable({type = 1, id = d.id, ptr = d.ptr}, metatable_dynamic)", "true"},
        {"d == setmetatable({type = 1, id = d.id, ptr = io.stdout}, metatable_dynamic)", "false"},
        {"d == setmetatable({type = 1, id = d.id, ptr = l.ptr}, metatable_dynamic)", "false"},
        {"d == setmetatable({type = 1, id = d.id}, metatable_dynamic)", "false"},
        {"d == l", "false"},
        {"l == setmetatable({type = 5, id = l.id, ptr = l.ptr}, metatable_light)", "true"},
        {"l == setmetatable({type = 5, ptr = d.ptr}, metatable_light)", "false"},
        // Two forged tables whose "ptr" is the same userdata of another kind, or no handle's at
        // all: read as this kind's, the two would hold one reference and compare equal.
        {"setmetatable({type = 1, ptr = l.ptr}, metatable_dynamic) == "
         "setmetatable({type = 1, ptr = l.ptr}, metatable_dynamic)",
         "false"},
        {"setmetatable({type = 1, ptr = io.stdout}, metatable_dynamic) == "
         "setmetatable({type = 1, ptr = io.stdout}, metatable_dynamic)",
         "false"},
        {"l == setmetatable({type = 1, id = l.id, ptr = l.ptr}, metatable_light)", "false"}, // another kind's type
    };
    for (auto const& entry : cases)
        EXPECT_EQ(eval(entry.expression), entry.value) << entry.expression;
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// A script that replaces a kind's global metatable changes the tables made afterwards; one that
// is not a table falls back to the registry's, and a __newindex on it never sees the fields.
TEST_F(ObjectHandles, MetatableChosenWhenTheTableIsMade) {
    auto first = makeServerDynamic();
    auto second = makeServerDynamic();
    auto third = makeServerDynamic();
    pushDynamic(first, "a");
    ASSERT_TRUE(host.runString("replaced = {__newindex = function() error('no') end} metatable_dynamic = replaced"));
    pushDynamic(second, "b");
    ASSERT_TRUE(host.runString("metatable_dynamic = 5"));
    pushDynamic(third, "c");
    EXPECT_EQ(eval("getmetatable(a) ~= replaced"), "true");
    EXPECT_EQ(eval("getmetatable(b) == replaced and rawget(b, 'id') ~= nil"), "true");
    EXPECT_EQ(eval("getmetatable(c) ~= nil and getmetatable(c) ~= replaced"), "true");
    EXPECT_EQ(eval("popDynamic(b)"), std::to_string(second->getID()));
}

// A __gc that a script gives a kind's metatable reaches the tables the host makes with it as a
// queued finalizer, which the tick runs under the budget; Lua would run it inside the collector,
// where a spin never ends.
TEST_F(ObjectHandles, AKindsFinalizerIsQueued) {
    auto dynamic = makeServerDynamic();
    ASSERT_TRUE(host.runString("metatable_dynamic.__gc = function(t) gone = t.id while true do end end"));
    lua::pushObject(L(), *serverDynamics, dynamic);
    lua_settop(L(), 0);
    forgetLuaObject(L(), SimObjectType::dynamic, dynamic->getID());
    ASSERT_TRUE(host.runString("collectgarbage() collectgarbage()"));
    EXPECT_EQ(QueuedFinalizers::waiting(L()), 1);
    host.limits().startTick();
    QueuedFinalizers::run(L());
    EXPECT_EQ(eval("gone"), std::to_string(dynamic->getID()));
    EXPECT_TRUE(log.contains("Error in the finalizer (__gc) of a script's table: [string")) << log.dump();
    EXPECT_TRUE(log.contains("stopped, the script ran longer than the 100 ms it may take")) << log.dump();
}

TEST_F(ObjectHandles, CacheOperations) {
    lua_State* state = L();
    EXPECT_FALSE(pushTypeCache(state, SimObjectType::rope, false));
    forgetLuaObject(state, SimObjectType::rope, 3);
    EXPECT_FALSE(pushTypeCache(state, SimObjectType::rope, false));
    EXPECT_EQ(lua_gettop(state), 0);
    lua_newtable(state);
    cacheLuaObject(state, SimObjectType::rope, 3);
    EXPECT_EQ(lua_gettop(state), 1);
    ASSERT_TRUE(pushCachedLuaObject(state, SimObjectType::rope, 3));
    EXPECT_TRUE(lua_rawequal(state, -1, -2));
    lua_settop(state, 0);
    forgetLuaObjects(state, SimObjectType::rope);
    EXPECT_FALSE(pushCachedLuaObject(state, SimObjectType::rope, 3));
    forgetLuaObject(nullptr, SimObjectType::rope, 3);
    forgetLuaObjects(nullptr, SimObjectType::rope);
    EXPECT_EQ(lua_gettop(state), 0);
}

} // namespace
} // namespace qvl::lua
