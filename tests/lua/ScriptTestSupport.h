#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/ScriptHost.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"

namespace qvl::lua::test {

// A script host with a server-wide state attached, a timed-call clock the test moves, and every
// log line captured.
class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() { host.attachServer(&pd, nullptr); }

    lua_State* L() { return host.state(); }
    // Runs a chunk; a load or run failure fails the test.
    void run(std::string const& code) { EXPECT_TRUE(host.runString(code, "test")) << log.dump(); }
    // The value of a Lua expression as text (tostring), "nil" for nil.
    // No global is written or read on the way, so it works whatever a script did to _G.
    std::string eval(std::string const& expression) {
        lua_settop(L(), 0);
        std::string code = "return tostring(" + expression + ")";
        bool ok = luaL_loadstring(L(), code.c_str()) == LUA_OK && lua_pcall(L(), 0, 1, 0) == LUA_OK;
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?";
        lua_settop(L(), 0);
        EXPECT_TRUE(ok) << expression << ": " << text;
        return ok ? text : "?";
    }

    uint64_t now = 4294967296ull - 100; // just before a 32-bit millisecond counter would wrap
    server::ServerProgramData pd;
    ScriptHost host{[this] { return now; }};
    qvl::test::LogCapture log;
};

} // namespace qvl::lua::test
