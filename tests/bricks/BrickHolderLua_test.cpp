/*
 * Checks how bricks cross between a BrickHolder and Lua scripts. The fixture fills a store with
 * thirteen bricks and opens a Lua state whose brick metatable has one method, getX. Tests push
 * bricks out as tables, run script text on them, and getX turns its table back into a brick
 * through popObject and the file-wide store pointer. Refused tables are judged by the logged
 * errors, and in one test also by the log scope open at that moment.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/CapturingNetwork.h"
#include "core/Logger.h"
#include "lua/BrickHolderLua.h"
#include "lua/LuaObjectCache.h"
#include "support/LogCapture.h"

namespace qvl::bricks {
namespace {

using test::makeBrick;

// A plain Lua C function captures nothing, so getX reaches the store through this pointer. It is
// set only while a fixture lives.
BrickHolder* scriptStore = nullptr;

// Records which log scope was open at each error, and whether every scope was left again.
class ErrorScopes {
public:
    // The hooks are copied before being replaced, so that the destructor can put them back and
    // errors can still be passed on.
    ErrorScopes() : savedError(error), savedAddScope(addScope), savedLeave(leave) {
        addScope = [this](std::string const& name) { open.push_back(name); };
        leave = [this]() { open.pop_back(); };
        error = [this](std::string const& text) {
            // An error raised outside any scope is recorded as an empty string, which keeps one
            // entry per error.
            atError.push_back(open.empty() ? "" : open.back());
            savedError(text);
        };
    }
    ~ErrorScopes() {
        error = savedError;
        addScope = savedAddScope;
        leave = savedLeave;
    }
    std::vector<std::string> open;
    std::vector<std::string> atError;

private:
    std::function<void(std::string const&)> savedError, savedAddScope;
    std::function<void()> savedLeave;
};

// getX(self): the brick's x, or nothing when self is not a live brick.
int LUA_getX(lua_State* state) {
    Brick* brick = lua::popObject(state, *scriptStore);
    // Returning no results makes the call compare equal to nil in the scripts.
    if (!brick)
        return 0;
    lua_pushinteger(state, brick->x);
    return 1;
}

class BrickScriptTest : public ::testing::Test {
protected:
    BrickScriptTest() : state(luaL_newstate()), store(nullptr, nullptr, &server) {
        luaL_openlibs(state);
        scriptStore = &store;
        auto* methods = new luaL_Reg[2]{{"getX", LUA_getX}, {nullptr, nullptr}};
        lua::makeBrickMetatable(state, store, "metatable_brick", methods);
        // Brick i stands at x = i, and the tests also count on its id being i: bricks[3] must show
        // id 3 and getX 3.
        for (int i = 0; i < 13; i++)
            bricks.push_back(store.add(makeBrick(i, 0, 0)));
    }
    ~BrickScriptTest() override {
        // Clearing also forgets the cached Lua tables, so it comes while the state is still open.
        store.clear();
        lua_close(state);
        scriptStore = nullptr;
    }

    void run(std::string const& code) {
        ASSERT_EQ(luaL_dostring(state, code.c_str()), LUA_OK) << lua_tostring(state, -1);
    }
    void setGlobalBrick(char const* name, Brick const* brick) {
        lua::pushObject(state, store, brick);
        lua_setglobal(state, name);
    }

    lua_State* state;
    // Declared before the store, which holds its address, so it is built first and destroyed last.
    test::CapturingServer server;
    BrickHolder store;
    std::vector<Brick*> bricks;
};

TEST_F(BrickScriptTest, OneBrickOneTableAndEqualTablesCompareEqual) {
    lua::pushObject(state, store, bricks[3]);
    lua::pushObject(state, store, bricks[3]);
    EXPECT_TRUE(lua_rawequal(state, -1, -2));
    lua_pop(state, 2);

    setGlobalBrick("a", bricks[3]);
    setGlobalBrick("other", bricks[4]);
    // Table b is built by hand with a's id, so it is a different table for the same brick. The ==
    // can then hold only through the metatable's comparison, and getX must work from the id alone.
    run("b = setmetatable({id = a.id, type = 4}, metatable_brick)\n"
        "assert(rawequal(a, b) == false)\n"
        "assert(a == b)\n"
        "assert(a ~= other)\n"
        "assert(a.type == 4 and a.id == 3)\n"
        "assert(a:getX() == 3 and b:getX() == 3)");
}

TEST_F(BrickScriptTest, TableOfARemovedBrickReportsTheRemoval) {
    // The global keeps the table alive past the removal, as a script's own variable would.
    setGlobalBrick("old", bricks[12]);
    store.remove(bricks[12], false);
    EXPECT_FALSE(lua::pushCachedLuaObject(state, simulation::SimObjectType::brick, 12));

    test::LogCapture log;
    {
        // Made after the log capture and gone before it, so the saved error hook it calls is the
        // capturing one and the hooks are restored in reverse order.
        ErrorScopes scopes;
        run("assert(old:getX() == nil)");
        EXPECT_EQ(scopes.atError, std::vector<std::string>({"BrickHolder::popLua"}));
        EXPECT_TRUE(scopes.open.empty());
    }
    ASSERT_EQ(log.errors(), std::vector<std::string>({"Brick with ID 12 was removed"}));

    // Clearing forgets every cached table; later bricks get new ones.
    setGlobalBrick("kept", bricks[0]);
    store.clear();
    EXPECT_FALSE(lua::pushCachedLuaObject(state, simulation::SimObjectType::brick, 0));
    log.clear();
    run("assert(kept:getX() == nil)");
    EXPECT_EQ(log.errors(), std::vector<std::string>({"Brick with ID 0 was removed"}));
}

TEST_F(BrickScriptTest, AnythingButABrickTableIsRefused) {
    struct Case {
        char const* name;
        char const* value;
    };
    Case const cases[] = {
        {"a number", "return 5"},
        {"nil", "return nil"},
        {"a dynamic's table", "return {type = 1, id = 5}"},
        {"a fractional id", "return {type = 4, id = 5.5}"},
        {"an id as text", "return {type = 4, id = '5'}"},
        {"no id", "return {type = 4}"},
        {"no type", "return {id = 5}"},
        {"a negative id", "return {type = 4, id = -1}"},
        // Past 32 bits the id would wrap onto brick 5.
        {"an id past 32 bits", "return {type = 4, id = 4294967296 + 5}"},
        {"fields only through __index", "return setmetatable({}, {__index = {type = 4, id = 5}})"},
    };
    for (Case const& c : cases) {
        test::LogCapture log;
        // A marker under the tested value: popObject must take exactly one value even when it
        // refuses it, leaving this on top.
        lua_pushstring(state, "below");
        ASSERT_EQ(luaL_dostring(state, c.value), LUA_OK) << c.name;
        int top = lua_gettop(state);
        EXPECT_EQ(lua::popObject(state, store), nullptr) << c.name;
        EXPECT_EQ(lua_gettop(state), top - 1) << c.name;
        EXPECT_STREQ(lua_tostring(state, -1), "below") << c.name;
        lua_pop(state, 1);
        EXPECT_EQ(log.errors(), std::vector<std::string>({"Expected a brick"})) << c.name;
    }

    // The accepted counterpart of the cases above: whole-number id, right type, and no metatable
    // needed.
    ASSERT_EQ(luaL_dostring(state, "return {type = 4, id = 5}"), LUA_OK);
    EXPECT_EQ(lua::popObject(state, store), bricks[5]);
    EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(BrickScriptTest, ReplacedGlobalDoesNotBreakNewTables) {
    // Scripts can overwrite the global, so new tables must get their metatable from somewhere
    // else.
    run("metatable_brick = 7");
    setGlobalBrick("fresh", bricks[1]);
    run("assert(fresh:getX() == 1)");
}

} // namespace
} // namespace qvl::bricks
